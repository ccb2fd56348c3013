#pragma once

// What the session and the conversation windows use of the signed-in user's run: the user's own
// record, the log, the session socket and the user's database. The application holds each for
// the run and makes this value of references once; a class that uses only one or two of them is
// given those alone.

class CClientInfo;
class CClientSocket;
class CLogFile;
class UserDatabase;

struct SessionServices {
    CClientInfo& user;
    CLogFile& log;
    CClientSocket& socket;
    UserDatabase& database;
};
