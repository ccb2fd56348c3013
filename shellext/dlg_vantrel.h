#pragma once

// The hand-over window: asks every running client who is signed in, then hands the path list to
// the one that answered, lets the user choose when several did, or starts the client with the
// list when none did. It works hidden unless it must ask the user, and frees itself when done.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>

class CMyListBox;

namespace platform {
class LocalEndpointServer;
namespace com {
class ModuleLock;
}
} // namespace platform

// One answering client.
struct CVantrelWndInfo {
    QString m_strName;
    QString m_strUserId;
    // The client's endpoint: where the hand-over goes.
    QString m_client;
    int m_nOnline = 0;
    QString m_strAvatar;
};

// Reads a client's answer "<id>_<online>_<name>_<avatar>"; none when it holds no "_". A name may
// itself hold "_": the avatar path is empty or absolute, so the name ends at a trailing "_" or at
// the last "_/".
std::optional<CVantrelWndInfo> ParseClientAnswer(const QString& text);

// What the window needs to know of its surroundings; the defaults are the real ones.
struct DlgVantrelOptions {
    // The per-user endpoint folder when empty.
    QString endpointFolder;
    // Where the client program lies (and the language files): the library's folder, as the
    // library module fills it in.
    QString programFolder;
    // How long each client gets to answer the query.
    int answerWaitMs = 2000;
    // How long a second hand-over waits for the first one to finish asking.
    int lockWaitMs = 30000;
};

class CDlgVantrel : public QDialog {
public:
    static constexpr int IDD = 202;
    static constexpr int IDC_LIST = 201;
    // The caption the window publishes; clients answer to it.
    static const QString kCaption;
    // The title of the clients' main windows.
    static const QString kClientTitle;

    CDlgVantrel(platform::com::ModuleLock* module, DlgVantrelOptions options);
    ~CDlgVantrel() override;

    // The "|"-terminated paths to hand over.
    QString m_strPathList;

    // Builds the (hidden) window and starts its work.
    void Create();
    bool OnInitDialog();
    void FindClients();
    // A message to the window's endpoint; the answer of the client being asked is added to the
    // list. Returns the default result.
    int OnCopyData(uint32_t dwData, const QString& text);
    void OnListDblClk();

    const QList<CVantrelWndInfo>& Clients() const { return m_arrWndInfo; }
    CMyListBox* List() const { return m_list; }

    // Shows text in a box of its own that keeps the module loaded until it is closed.
    static void ShowMessage(platform::com::ModuleLock* module, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void acquireLock();
    void publishAndAsk();
    void askNext();
    void finishAsking();
    void startClient();
    void handOver(const QString& client);
    void finish();

    platform::com::ModuleLock* m_module;
    DlgVantrelOptions m_options;
    CMyListBox* m_list = nullptr;
    QList<CVantrelWndInfo> m_arrWndInfo;
    QStringList m_candidates;
    int m_nAsked = -1;
    bool m_answered = false;
    QTimer m_answerTimer;
    QTimer m_lockTimer;
    int m_lockWaited = 0;
    int m_lockFd = -1;
    std::unique_ptr<platform::LocalEndpointServer> m_endpoint;
    bool m_finished = false;
};
