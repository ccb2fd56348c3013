#include "tools/help_dialog.h"

#include "core/log_file.h"
#include "core/open_with_shell.h"
#include "core/qn_utility_folders.h"
#include "skin/cust_dialog.h"

#include <QFileInfo>
#include <QKeyEvent>

uint32_t HelpContext(uint32_t lParam, int helpId) {
    if (lParam != 0)
        return lParam;
    return helpId != 0 ? uint32_t(helpId) + HelpDialog::kHelpIdBase : 0;
}

std::function<void(uint32_t context)>& HelpFileOpener() {
    static std::function<void(uint32_t)> opener = [](uint32_t) {
        // The desktop's viewers know no help contexts: the file opens at its start.
        const QString path = CQNUtility::GetModuleFolder() + QStringLiteral("help.chm");
        if (!QFileInfo(path).isFile()) {
            CLogFile().Write(QStringLiteral("No help file at %1").arg(path), 3);
            return;
        }
        OpenFileWithShell(path);
    };
    return opener;
}

namespace {

bool askForHelp(uint32_t lParam, int helpId) {
    const uint32_t context = HelpContext(lParam, helpId);
    if (context == 0)
        return false;
    if (const auto& open = HelpFileOpener())
        open(context);
    return true;
}

} // namespace

HelpDialog::HelpDialog(int templateId, QWidget* parent) : QDialog(parent), m_nIDHelp(templateId) {}

bool HelpDialog::OnCommandHelp(uint32_t lParam) {
    return askForHelp(lParam, m_nIDHelp);
}

void HelpDialog::reject() {
    done(IDCANCEL);
}

void HelpDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier && OnCommandHelp(0))
        return;
    QDialog::keyPressEvent(event);
}

CHelpPage::CHelpPage(QWidget* parent) : QWidget(parent) {}

bool CHelpPage::OnCommandHelp(uint32_t lParam) {
    return askForHelp(lParam, m_nIDHelp);
}

void CHelpPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier && OnCommandHelp(0))
        return;
    QWidget::keyPressEvent(event);
}
