// What the office tools are made with: the application's answers that are more than a member read.

#include "app/app.h"

#include "app/main_page.h"
#include "chat/sms_tool_dlg.h"
#include "core/main_window_link.h"
#include "core/qn_utility_drawing.h"
#include "tools/dlg_card.h"
#include "tools/dlg_note.h"

// Searches the eight slots for the id and returns that slot's picture by value; an unknown id
// gives a null image. QImage shares its pixels, so the copy is cheap and stays valid after
// ShutDown empties the slots.
QImage CvantrelProApp::SharedImage(int id) const {
    for (int i = 0; i < 8; ++i)
        if (kSharedImageIds[i] == id)
            return SharedImageAt(i);
    return QImage();
}

// Decodes a picture on its first request and keeps it. The reference points into m_images, so its
// content changes when ShutDown clears the slot; an index outside 0 to 7 gets a static null image
// instead.
const QImage& CvantrelProApp::SharedImageAt(int index) const {
    static const QImage none;
    if (index < 0 || index >= 8)
        return none;
    // A picture put in place by other means is kept as it is.
    if (!m_imageRead[size_t(index)] && m_images[index].isNull())
        CQNUtility::LoadImageResource(kSharedImageIds[index], QStringLiteral("PNG"), m_images[index]);
    // Set even when the load gave nothing, so a failed picture is tried once. ShutDown sets these
    // flags too, which keeps a late request from decoding again.
    m_imageRead[size_t(index)] = true;
    return m_images[index];
}

bool CvantrelProApp::HasMainPage() const {
    return m_mainPage != nullptr;
}

// False means there is no page: the call is dropped, not queued, and done is never run.
bool CvantrelProApp::CallMainPage(const QStringList& args, std::function<void(int, const QVariant&)> done) {
    if (!m_mainPage)
        return false;
    m_mainPage->CallVantrelJs(args, std::move(done));
    return true;
}

// The lambdas read the application when called, so a card sees the current user and folder; they
// hold a bare this, so the application must outlive the card.
CardServices CvantrelProApp::CardContext() {
    return {m_directory.GetOrgData(),
            *m_log,
            [this] { return int32_t(m_clientInfo.GetUid()); },
            OaServerSource(m_settings),
            [this] { return m_dataFolder; },
            [this](int id) { return SharedImage(id); },
            [this](const QStringList& args, std::function<void(int, const QVariant&)> done) {
                return CallMainPage(args, std::move(done));
            },
            [this] { return HasMailPrivilege(); }};
}

std::unique_ptr<IUserCard> CvantrelProApp::MakeUserCard() {
    return std::make_unique<CDlgCard>(CardContext());
}

NoteServices CvantrelProApp::NoteContext() {
    NoteServices s = NoteServices::Standard(OaServerSource(m_settings), Views());
    s.hasPage = [this] { return HasMainPage(); };
    s.callPage = [this](const QStringList& args) { return CallMainPage(args, {}); };
    s.mainWindow = [this]() -> QObject* { return m_mainWnd ? m_mainWnd->EventTarget() : nullptr; };
    // With the database closed the note's place is dropped without a message.
    s.savePlace = [this](const CNoteRecord& note) {
        if (IsDatabaseOpen())
            SaveNotePlace(note);
    };
    return s;
}

SmsToolServices CvantrelProApp::SmsToolContext() {
    return {[this] { return m_clientInfo.IsSessionReady() != 0; }, [this] { return int32_t(m_clientInfo.GetUid()); },
            [this] { return int32_t(m_directory.UnitId()); },
            [this] { return m_directory.GetDepartments().GetUnitName(); }, [this] { return &GetDatabase(); },
            // Taken again for every user: the database is opened by the first export that finds it
            // closed.
            [this] {
                HistoryExportContext context;
                context.db = &GetDatabase();
                context.ownName = m_clientInfo.GetUserName();
                context.historyFolder = m_setup.m_historyFolder;
                context.dataFolder = m_dataFolder;
                context.oaServer = m_setup.GetOAServerUrl();
                return context;
            },
            [this] { return m_setup.m_fileFolder; }, HistorySourceOf(*this, Services(), m_settings, Views())};
}

// Without a main page the answer is no, so it can change once the page exists.
bool CvantrelProApp::HasMailPrivilege() const {
    return m_mainPage && m_mainPage->HasMailPrivilege();
}
