// The file managers' entries run this beside the extension library: it loads the library and
// drives it as a shell drives a context-menu handler, on the files it is given, then waits until
// the library has finished its hand-over.
//
//   VantrelExtLauncher <file>...            hand the files to a running client
//   VantrelExtLauncher --register [user]    write the file managers' entries (user: the user's own)
//   VantrelExtLauncher --unregister [user]  remove them

#include "shellext/file_drop.h"
#include "shellext/shell_interfaces.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QTimer>
#include <cstdio>

using namespace shellext;
using namespace platform::com;

namespace {

constexpr int kUnloadPollMs = 50;

template <class T> T* queryInterface(IUnknown* object, const IID& iid) {
    void* out = nullptr;
    return object && Succeeded(object->QueryInterface(iid, &out)) ? static_cast<T*>(out) : nullptr;
}

// Creates the handler, gives it the files and runs its one command; false when any step fails.
bool invokeUpload(DllGetClassObjectFn getClassObject, const QStringList& files) {
    void* out = nullptr;
    if (Failed(getClassObject(CLSID_VantrelShlExt, IID_IClassFactory, &out)))
        return false;
    auto* factory = static_cast<IClassFactory*>(out);
    out = nullptr;
    const HRESULT created = factory->CreateInstance(nullptr, IID_IShellExtInit, &out);
    factory->Release();
    if (Failed(created))
        return false;
    auto* init = static_cast<IShellExtInit*>(out);
    auto* drop = new FileDrop(files);
    drop->AddRef();
    bool ok = Succeeded(init->Initialize(nullptr, drop, nullptr));
    drop->Release();
    IContextMenu* menu = ok ? queryInterface<IContextMenu>(init, IID_IContextMenu) : nullptr;
    init->Release();
    if (!menu)
        return false;
    ShellMenu items;
    const uint32_t firstId = 1;
    ok = Succeeded(menu->QueryContextMenu(&items, 0, firstId, 0x7FFF, 0)) && !items.items.empty();
    if (ok) {
        CMINVOKECOMMANDINFO info;
        info.lpVerb = nullptr; // command offset 0: the item just added
        ok = Succeeded(menu->InvokeCommand(&info));
    }
    menu->Release();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QStringList args = QCoreApplication::arguments().mid(1);

    QLibrary library(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromLatin1(kLibraryFileName));
    if (!library.load()) {
        std::fprintf(stderr, "%s\n", qPrintable(library.errorString()));
        return 2;
    }
    auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(library.resolve("DllCanUnloadNow"));
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(library.resolve("DllGetClassObject"));
    auto install = reinterpret_cast<DllInstallFn>(library.resolve("DllInstall"));
    if (!canUnloadNow || !getClassObject || !install) {
        std::fprintf(stderr, "%s lacks its exports\n", kLibraryFileName);
        return 2;
    }

    if (!args.isEmpty() &&
        (args.first() == QLatin1String("--register") || args.first() == QLatin1String("--unregister"))) {
        const bool registering = args.first() == QLatin1String("--register");
        const QString scope = args.value(1);
        const HRESULT hr =
            install(registering, scope.isEmpty() ? nullptr : reinterpret_cast<const char16_t*>(scope.utf16()));
        if (Failed(hr))
            std::fprintf(stderr, "%s failed: 0x%08X\n", registering ? "registering" : "unregistering", unsigned(hr));
        return Failed(hr) ? 1 : 0;
    }

    // A Nautilus script is given names relative to the folder it runs in.
    QStringList files;
    for (const QString& arg : args)
        files << QFileInfo(arg).absoluteFilePath();
    if (files.isEmpty())
        return 0;
    if (!invokeUpload(getClassObject, files))
        return 1;
    // The hand-over runs on in the library; it may be unloaded once it is done.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (canUnloadNow() == S_OK)
            app.quit();
    });
    poll.start(kUnloadPollMs);
    return app.exec();
}
