#pragma once

// What the chat windows ask of the application: the main window, the directory's records, the
// folders and the direct-transfer threads (the signed-in user, the log, the socket, the user's
// database, the settings and what the windows share are objects of their own the windows are made
// with). A window is made with the host its creator was given; the application is the host, tests
// give a fake.

#include <QString>
#include <cstdint>

class CGroupRecord;
class CUserRecord;
class FileRecvThreadLink;
class FileSendThreadLink;
class MainWindowLink;
class QImage;
class QWidget;

class ChatHost {
public:
    virtual ~ChatHost() = default;

    // The main window (told of new events and history); null while there is none.
    virtual MainWindowLink* GetMainWindow() const = 0;

    // The directory: the record of a user or a group (null when there is none).
    virtual CUserRecord* FindUserRecord(int uid) const = 0;
    virtual CGroupRecord* FindGroupRecord(int groupId) const = 0;

    // Where the client writes (with a trailing "/"), the user's documents, the upload limit.
    virtual QString DataFolder() const = 0;
    virtual QString DocumentsFolder() const = 0;
    virtual int64_t MaxUploadSize() const = 0;

    // The picture of a peer who has none of their own: 0 a man's, 1 a woman's.
    virtual QImage DefaultAvatar(int kind) const = 0;

    // The direct-transfer threads while they run, else null.
    virtual FileSendThreadLink* PSendThread() const = 0;
    virtual FileRecvThreadLink* PRecvThread() const = 0;

    // The settings dialog on one of its pages: modal, returns when closed.
    virtual void ShowSetupDialog(QWidget* parent, int initialPage) = 0;
};
