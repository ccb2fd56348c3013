// The library as a host loads it: one export that registers the three factories.

#include "confext/palvoro.h"

#include <QLibrary>
#include <QStringList>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Stands in for the host's loader and notes each registration as "name|text", in order of arrival.
class RecordingLoader final : public IXMainLoader {
public:
    ~RecordingLoader() {
        // Gives back the references taken in RegisterFactory; this runs before the test's library
        // object goes, as that was declared first.
        for (IClassFactory* factory : factories)
            if (factory)
                factory->Release();
    }
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return platform::com::E_NOINTERFACE;
    }
    // The loader lives on the test's stack, so the count is a constant and controls nothing.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT RegisterFactory(const char16_t* name, const char16_t* text, IClassFactory* factory) override {
        registrations << QString::fromUtf16(name) + QLatin1Char('|') + QString::fromUtf16(text);
        if (factory)
            factory->AddRef();
        // A null factory is stored too, so that positions here match those in registrations.
        factories.push_back(factory);
        return 0;
    }
    QStringList registrations;
    std::vector<IClassFactory*> factories;
};

TEST(Entry, RegistersThreeFactoriesInOrderAndAnswers42) {
    QLibrary library(QStringLiteral(VANTREL_BIN_DIR "/") + QLatin1String(palvoro::kLibraryName));
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    auto entry = reinterpret_cast<palvoro::EntryFunction>(library.resolve(palvoro::kEntryName));
    ASSERT_NE(entry, nullptr);

    RecordingLoader loader;
    EXPECT_EQ(entry(&loader), 42);
    EXPECT_EQ(loader.registrations, QStringList({"video.videoprocess|1", "video.capture|1", "video.render|1"}));
    ASSERT_EQ(loader.factories.size(), 3u);

    // The components come out of their factories with the interface the process object asks for.
    const IID wanted[] = {IID_IXApplication, IID_IXSampleCapture, IID_IXSampleRender};
    // Starts at 1, so the process object at index 0 is not created here; its entry in wanted only
    // keeps the indexes aligned.
    for (size_t i = 1; i < 3; ++i) {
        ASSERT_NE(loader.factories[i], nullptr);
        IUnknown* object = nullptr;
        ASSERT_EQ(loader.factories[i]->CreateInstance(nullptr, platform::com::IID_IUnknown,
                                                      reinterpret_cast<void**>(&object)),
                  0);
        IUnknown* part = nullptr;
        // The object is created as IUnknown and asked for its interface separately, which adds a
        // second reference to release.
        EXPECT_EQ(object->QueryInterface(wanted[i], reinterpret_cast<void**>(&part)), 0);
        if (part)
            part->Release();
        object->Release();
    }
}

TEST(Entry, OnlyTheEntryIsExported) {
    QLibrary library(QStringLiteral(VANTREL_BIN_DIR "/") + QLatin1String(palvoro::kLibraryName));
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    EXPECT_NE(library.resolve(palvoro::kEntryName), nullptr);
    // The mangled name of CCaptureManager::ApplyDesc(bool), an internal method. It would resolve
    // if the library exported its symbols by default.
    EXPECT_EQ(library.resolve("_ZN15CCaptureManager9ApplyDescEb"), nullptr);
}

} // namespace
