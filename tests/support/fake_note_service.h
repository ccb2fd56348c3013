#pragma once

// The OA server's desktop-note service on a fake web server: the notes of one user in memory,
// answered as the service answers (JSON, every value a string). Besides the client's requests
// (get_multi, get_one, set_color_by_id, set_flag_by_id_str, one note by id) it takes the OA
// page's own "add" and "update" posts, which NotePageScript() below makes; the page then tells the
// client through window.external.OA_SMS(..., "NOTES") as the OA page does.

#include "fake_web_server.h"

#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace testsupport {

struct StoredNote {
    QString content;
    int color = 0;
    int showFlag = 0;
    QString key;
};

class FakeNoteService {
public:
    // keepOnDesktop: a note the page adds is stored with SHOW_FLAG 2, so that it opens again at
    // every sign-in (the demo server's choice; the client sends 0 for a new note). log hears the
    // path of every request.
    explicit FakeNoteService(FakeWebServer& web, bool keepOnDesktop = false,
                             std::function<void(const std::string& method, const std::string& path)> log = {});

    QMap<int, StoredNote> notes() const;
    void put(int id, const StoredNote& note);
    // While set, the page's saves are refused (code "0").
    void refuseSaves(bool refuse);

private:
    // The server's routes share it: they keep answering when the service object is gone.
    struct State {
        std::mutex mutex;
        QMap<int, StoredNote> notes;
        int nextId = 101;
        bool refuse = false;
        bool keepOnDesktop = false;
        QString answer(const httplib::Request& request);
        QString addOrUpdate(const httplib::Request& request, bool add);
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The OA page's note functions for a fake main page: vantrel_js("add_note", key, content, colour,
// flag) and ("update_note", id, content, colour, flag) post to the service and report its answer
// as the page's "NOTES" command; every call is kept in window.jsCalls.
QString NotePageScript();

} // namespace testsupport
