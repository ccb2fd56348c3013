// Feeds any bytes as the note service's JSON reply: to the reply reader itself, and as the
// answer of the list and of one note to the note synchronisation, which opens windows for
// what it read and builds the flag reset request from the ids.

#include "core/note_record.h"
#include "app/note_sync.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace {

class NoWindows : public NoteWindowHost {
public:
    void CreateNoteWindow() override {}
    void CreateNoteWindowFromRecord(const CNoteRecord& record) override { (void)record.m_content.size(); }
    void ShowDesktopNote(int, const QString&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 100000)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (bool withId : {true, false}) {
        std::vector<CNoteRecord> notes;
        NoteSync::ParseReply(bytes, notes, withId);
    }

    // The HTTP layer hands the reply on as text decoded from UTF-8.
    const QString reply = QString::fromUtf8(bytes);
    NoWindows windows;
    NoteSync sync(
        windows, OaServerSource::Fixed(QStringLiteral("http://127.0.0.1:1")),
        [&reply](const QString& url, QString& body) {
            // The flag reset's answer is not read; every other request gets the reply.
            body = url.contains(QLatin1String("set_flag_by_id_str")) ? QString() : reply;
            return 1;
        },
        [](CNoteRecord& note) { note.m_noPlacement = 1; });
    sync.SyncDesktopNotes();
    sync.OnNoteFetch(3, QStringLiteral("5"));
    return 0;
}
