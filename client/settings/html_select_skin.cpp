#include "settings/html_select_skin.h"

#include "core/app_messages.h"
#include "platform/messages.h"

#include <QApplication>
#include <QJsonArray>

void SkinChoice::OnSkinChosen(int skin) {
    m_skin = skin;
    if (skin <= 0)
        return;
    if (m_mainWindow)
        platform::postMessage(m_mainWindow, WM_APP_EVENT, NOTIFY_SKIN_CHOSEN, reinterpret_cast<intptr_t>(this));
}

CHtmlSelectSkin::CHtmlSelectSkin(ViewContext context, QWidget* parent, SkinChooser* chooser)
    : CKemHtmlView(std::move(context), parent), m_chooser(chooser) {
    AddExternal(QStringLiteral("OnSelectSkin"), [this](const QJsonArray& args) {
        OnSelectSkin(args.at(0).toString());
        return QJsonValue();
    });
    // The page itself holds the focus, inside the view: the view loses it when it leaves them both.
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        const auto inside = [this](QWidget* w) { return w && (w == this || isAncestorOf(w)); };
        if (inside(old) && !inside(now) && m_chooser)
            m_chooser->OnViewFocusLost();
    });
}

void CHtmlSelectSkin::OnInitialUpdate() {
    SetContextMenuMode(0);
    NavigateResource(kPageId);
}

void CHtmlSelectSkin::OnSelectSkin(const QString& text) {
    // Read as a C library would: leading digits count, anything else is 0.
    QString digits;
    const QString t = text.trimmed();
    for (int i = 0; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i)
        digits += t[i];
    const int skin = digits.toInt();
    if (m_chooser)
        m_chooser->OnSkinChosen(skin);
}
