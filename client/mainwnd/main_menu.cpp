#include "mainwnd/main_menu.h"

#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "skin/menu_resource.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <iterator>

namespace mainmenu {

namespace {

const char* const kLanguageMenuName = "vantrelLanguageMenu";
const char* const kNotFound = "Not found";

QString findIni(const QString& path, const QString& defaultText, int bufferSize) {
    QStringList lines;
    CQNUtility::LoadIniLines(path, lines);
    return CQNUtility::FindIniValue(lines, QStringLiteral("Setting"), QStringLiteral("Language"), defaultText,
                                    bufferSize);
}

} // namespace

const MenuLabel kMainMenuLabels[13] = {
    {32773, "打开主面板", "MENU_VANTRELPRO"},
    {32875, "坤衡云平台在线帮助", "MENU_OA_HELP"},
    {32823, "备份数据说明", "MENU_BACK_DATA"},
    {32777, "在线升级软件", "MENU_UPDATE"},
    {13702, "消息管理器", "MENU_SMS"},
    {13701, "群发消息", "MENU_FANOUT"},
    {32775, "系统设置", "MENU_SETUP"},
    {32815, "切换用户", "MENU_CHANGE_USER"},
    {11900, "重新连接IM", "MENU_LINK_IM"},
    {11800, "重新连接OA", "MENU_LINK_OA"},
    {32800, "重新登录", "MENU_RELOGIN"},
    {32811, "关于ZAV PC客户端", "MENU_ABOUT"},
    {32798, "退出", "MENU_EXIT"},
};

std::unique_ptr<QMenu> BuildMainMenuResource() {
    auto menu = std::make_unique<QMenu>();
    QMenu* popup = menu->addMenu(QStringLiteral("Main"));
    // Separators after these items, as the resource groups them.
    const int groupEnds[] = {32773, 32777, 32775, 32800};
    for (const MenuLabel& item : kMainMenuLabels) {
        AddMenuCommand(popup, item.command, QString::fromUtf8(item.resourceText));
        if (std::find(std::begin(groupEnds), std::end(groupEnds), item.command) != std::end(groupEnds))
            popup->addSeparator();
    }
    return menu;
}

void RegisterMainMenuResource() {
    RegisterMenuResource(IDR_MAIN_MENU, &BuildMainMenuResource);
}

QStringList LanguageNames(const QString& programFolder) {
    QStringList names;
    const QDir folder(programFolder + QStringLiteral("Language"));
    // Only plain files: a folder named like a language file is not one.
    for (const QFileInfo& info : folder.entryInfoList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name)) {
        const QString name = findIni(info.filePath(), QString(), 100);
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

QString CurrentLanguageName() {
    return findIni(CQNUtility::GetSettingIniPath(), QStringLiteral("English"), 1000);
}

QMenu* LanguageSubmenu(QMenu* menu) {
    if (!menu)
        return nullptr;
    for (QAction* action : menu->actions()) {
        if (action->menu() && action->menu()->objectName() == QLatin1String(kLanguageMenuName))
            return action->menu();
    }
    return nullptr;
}

bool PrepareMainMenu(QMenu* menu, const QString& programFolder, const QString& currentLanguage,
                     QStringList& languageNames) {
    if (!menu || menu->actions().isEmpty() || MenuCommandId(menu->actions().first()) != 32773)
        return false;

    for (QAction* action : menu->actions()) {
        const int command = MenuCommandId(action);
        for (const MenuLabel& item : kMainMenuLabels) {
            if (item.command != command)
                continue;
            const QString fallback =
                command == 32875 ? QString::fromUtf8("聿川OA在线帮助") : QString::fromLatin1(kNotFound);
            action->setText(CQNUtility::GetLangString(QString::fromLatin1(item.key), fallback));
        }
    }

    // The tray may show the same menu object again: the old submenu goes before a new one is made.
    if (QMenu* old = LanguageSubmenu(menu)) {
        menu->removeAction(old->menuAction());
        delete old;
    }

    languageNames.clear();
    auto* languages = new QMenu(menu);
    languages->setObjectName(QLatin1String(kLanguageMenuName));
    languages->setTitle(CQNUtility::GetLangString(QStringLiteral("MAIN_BTN_LANGUAGE"), QString::fromLatin1(kNotFound)));
    for (const QString& name : LanguageNames(programFolder)) {
        const int command = ID_LANGUAGE_FIRST + int(languageNames.size());
        if (command > ID_LANGUAGE_LAST)
            break; // beyond the range the main window routes to the language choice
        QAction* item = AddMenuCommand(languages, command, name);
        item->setCheckable(true);
        item->setChecked(name == currentLanguage);
        languageNames.append(name);
    }

    QAction* before = nullptr;
    for (QAction* action : menu->actions()) {
        if (MenuCommandId(action) == 13702) {
            before = action;
            break;
        }
    }
    menu->insertMenu(before, languages);
    return true;
}

QPoint BottomAlignedPosition(const QPoint& anchor, const QSize& menuSize) {
    return QPoint(anchor.x(), anchor.y() - menuSize.height());
}

QMenu* ShowMainMenu(QWidget* owner, const QPoint& anchor, const QString& programFolder, QStringList& languageNames,
                    std::function<void(int command)> chosen) {
    std::unique_ptr<QMenu> loaded = LoadMenuResource(IDR_MAIN_MENU);
    QMenu* popup = FirstPopup(loaded.get());
    if (!popup)
        return nullptr;
    // The pop-up outlives the loaded menu bar of the resource: it takes the owner as parent.
    popup->setParent(owner, popup->windowFlags());
    loaded.reset();
    PrepareMainMenu(popup, programFolder, CurrentLanguageName(), languageNames);
    // The command runs once the menu has finished handling the click or key: a command that opens
    // a modal box spins an event loop, and that loop may delete the menu (closed, deleteLater) while
    // the menu's own handler is still on the stack.
    QObject* const context = owner ? static_cast<QObject*>(owner) : QCoreApplication::instance();
    QObject::connect(popup, &QMenu::triggered, context, [context, chosen = std::move(chosen)](QAction* action) {
        const int command = MenuCommandId(action);
        if (command && chosen)
            QMetaObject::invokeMethod(
                context, [chosen, command] { chosen(command); }, Qt::QueuedConnection);
    });
    QObject::connect(popup, &QMenu::aboutToHide, popup, &QObject::deleteLater);
    popup->popup(BottomAlignedPosition(anchor, popup->sizeHint()));
    return popup;
}

} // namespace mainmenu
