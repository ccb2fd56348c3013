#include "shell/dlg_select_skin.h"

#include "core/app_messages.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "shell/app.h"
#include "shell/main_window_link.h"

#include <QLabel>

CDlgSelectSkin::CDlgSelectSkin(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("CDlgSelectSkin"));
    setProperty("selectedSkin", 0);
    resize(kWidth, kHeight);
    // The view takes the place of the template's static control, as every page of a dialog does.
    auto* place = new QLabel(this);
    place->setGeometry(rect());
    platform::SetDlgItemId(place, kViewPlaceId);
    m_view = new CHtmlSelectSkin(this, this);
    m_view->CreateFromStatic(kViewPlaceId, this);
}

CDlgSelectSkin::~CDlgSelectSkin() {
    // The view's focus watch must not reach a half-destroyed pop-up.
    if (m_view)
        m_view->SetChooser(nullptr);
}

void CDlgSelectSkin::SetSelectedSkin(int skin) {
    m_skin = skin;
    // The main window reads the choice back from the pop-up by this property.
    setProperty("selectedSkin", skin);
    if (skin <= 0)
        return;
    CvantrelProApp* app = GetApp();
    if (MainWindowLink* main = app ? app->GetMainWindow() : nullptr)
        platform::postMessage(main->EventTarget(), WM_APP_EVENT, kSkinChosenEvent,
                              reinterpret_cast<intptr_t>(static_cast<QObject*>(this)));
}

void CDlgSelectSkin::OnViewFocusLost() {
    hide();
}
