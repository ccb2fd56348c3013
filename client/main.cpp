#include "app/app.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_version.h"
#include "mainwnd/vantrel_pro_dlg.h"
#include "media/audio_backend.h"
#include "media/conference_host_objects.h"
#include "platform/font_config_load.h"
#include "platform/heap_arenas.h"
#include "webview/browser_engine.h"
#include "webwindow/web_page_dlg.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

int main(int argc, char* argv[]) {
    platform::limitHeapArenas();
    KeepConferenceHostObjects();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vantrelPro %s\n", qPrintable(CQNUtility::GetVersionString()));
            return 0;
        }
    }
    // The browser engine's sandbox refuses to run as root; only then is it turned off.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        platform::setEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX", "1");
    ChooseBrowserRendering();
    // After the changes to the environment, which would otherwise wait for the load.
    platform::startFontConfigLoad();
    // Only before the application object: the browser library, loaded later with the first page,
    // composes its pages in contexts shared with the application's.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantrelPro"));
    CQNUtility::UseChineseFallbackFace();
    // The main loop runs inside InitInstance; the application's own loop is never entered.
    QApplication::setQuitOnLastWindowClosed(false);
    CvantrelProApp theApp(
        [](CvantrelProApp& app) -> std::unique_ptr<QWidget> { return std::make_unique<CVantrelProDlg>(app); });
    SetBrowserProfileFolder(CQNUtility::GetDataFolder() + QStringLiteral("WebProfile"));
    // The web-page windows any part of the program opens are made with the application's parts.
    CQNUtility::SetWebPageWindowFactory(WebPageDlgMaker(WebPageServicesOf(theApp)));
    // Alert sounds through the audio library, loaded with the first of them.
    platform::setSoundPlayer(MakeAlertSoundPlayer());
    if (theApp.InitInstance(QApplication::arguments()) != 0)
        return 1;
    return theApp.ExitInstance();
}
