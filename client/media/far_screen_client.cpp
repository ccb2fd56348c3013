/*
 * Shows the other side's screen in a window of its own. Connect tries the offered addresses in
 * turn and keeps the first viewer that connects, which draws into a canvas inside a scroll area.
 * m_viewer holds that viewer until Disconnect, another Connect or the destructor ends it. When no
 * address works, a label above the canvas says so. Closing the window posts a message to the
 * parent and then disconnects.
 */
#include "media/far_screen_client.h"

#include "core/app_messages.h"
#include "core/qn_utility_language.h"
#include "platform/ui.h"

#include <QCloseEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

CFarScreenClient::CFarScreenClient(ViewerFactory makeViewer, QWidget* parent)
    : platform::MessageReceiver<QDialog>(parent), m_makeViewer(std::move(makeViewer)) {
    Q_ASSERT(m_makeViewer);
    // Its own window beside the chat window, never one of its panels.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("远程协助"));
    resize(774, 536);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_failure = new QLabel(this);
    m_failure->setTextFormat(Qt::PlainText);
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->hide();
    m_scroll = new QScrollArea(this);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_canvas = new QWidget;
    m_scroll->setWidget(m_canvas);
    layout->addWidget(m_failure);
    layout->addWidget(m_scroll, 1);
}

// This body runs before Qt deletes the child widgets, so the viewer is disconnected while its
// canvas still exists.
CFarScreenClient::~CFarScreenClient() {
    if (m_viewer)
        m_viewer->Disconnect();
}

bool CFarScreenClient::Connect(const QString& addresses, uint32_t port, int level, const QString& token) {
    if (m_viewer)
        m_viewer->Disconnect();
    m_viewer.reset();
    m_failure->hide();
    if (m_makeViewer && port > 0 && port <= 0xFFFF) {
        // A run of separators counts as one: "a, b;c" gives three entries. Empty text gives none
        // and ends in the failure text.
        const QStringList list = addresses.split(QRegularExpression(QStringLiteral("[,|;\\s]+")), Qt::SkipEmptyParts);
        for (const QString& address : list) {
            // Each address gets a fresh viewer; one that fails is destroyed before the next is
            // tried.
            std::unique_ptr<ScreenViewer> viewer = m_makeViewer();
            if (viewer)
                viewer->SetOffer(level, token);
            if (viewer && viewer->Connect(address, static_cast<uint16_t>(port), m_canvas)) {
                m_viewer = std::move(viewer);
                return true;
            }
        }
    }
    // The chat window is not told; the failure stays in this window until it is closed.
    m_failure->setText(CQNUtility::GetLangString(QStringLiteral("REMOTE_SCREEN_FAILED"), QStringLiteral("Not found")));
    m_failure->show();
    return false;
}

void CFarScreenClient::ShowAndConnect(const QString& addresses, uint32_t port, int level, const QString& token) {
    show();
    Connect(addresses, port, level, token);
}

void CFarScreenClient::Disconnect() {
    if (m_viewer) {
        m_viewer->Disconnect();
        m_viewer.reset();
    }
    hide();
}

// isHidden looks at the label's own flag, so the text can be read even while the window itself is
// hidden.
QString CFarScreenClient::FailureText() const {
    return m_failure->isHidden() ? QString() : m_failure->text();
}

void CFarScreenClient::closeEvent(QCloseEvent* event) {
    // The message is only queued, so the parent handles it after this window has disconnected and
    // hidden itself.
    if (QWidget* parent = parentWidget())
        platform::postMessage(parent, WM_APP_EVENT, static_cast<uintptr_t>(kRemoteScreenClosed),
                              reinterpret_cast<intptr_t>(this));
    Disconnect();
    event->accept();
}
