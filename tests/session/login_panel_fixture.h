#pragma once

// A login or progress panel inside a host widget that stands in for the main window, with a
// throw-away program folder, an application object, a keyring whose answers can be held back,
// recorded message boxes and a recorded window move.

#include "core/app_messages.h"
#include "core/qn_utility_language.h"
#include "platform/keyring.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "session/client_login.h"
#include "app/app.h"
#include "support/child_process.h"
#include "support/temp_program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace testsupport {

// A keyring that answers reads only when told to (answers from a desktop keyring come later).
class HeldKeyring : public platform::Keyring {
public:
    bool holdReads = false;
    std::map<QString, QString> entries;
    std::deque<std::pair<QString, ReadDone>> pending;

    void store(const QString& key, const QString& secret, WriteDone done = {}) override {
        entries[key] = secret;
        if (done)
            done(true, QString());
    }
    void remove(const QString& key, WriteDone done = {}) override {
        entries.erase(key);
        if (done)
            done(true, QString());
    }
    void read(const QString& key, ReadDone done) override {
        if (holdReads) {
            pending.emplace_back(key, std::move(done));
            return;
        }
        answer(key, done);
    }
    void answerAll() {
        while (!pending.empty()) {
            auto [key, done] = std::move(pending.front());
            pending.pop_front();
            answer(key, done);
        }
    }

private:
    void answer(const QString& key, const ReadDone& done) {
        auto it = entries.find(key);
        if (it == entries.end())
            done(std::nullopt, QStringLiteral("Entry not found"));
        else
            done(it->second, QString());
    }
};

// The main window's place: keeps every numbered message it gets.
class HostWindow : public platform::MessageReceiver<QWidget> {
public:
    struct Seen {
        uint32_t msg;
        uintptr_t wParam;
    };
    std::vector<Seen> seen;
    intptr_t onMessage(platform::Message& m) override {
        seen.push_back({m.msg, m.wParam});
        return 0;
    }
    int count(uint32_t msg, uintptr_t wParam = 0) const {
        int n = 0;
        for (const Seen& s : seen)
            n += s.msg == msg && s.wParam == wParam;
        return n;
    }
};

class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // A child client shares its parent's runtime folder, where the sign-in locks are.
        if (qEnvironmentVariableIsEmpty(kChildRoleVariable))
            qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        // The panels' texts come from the shipped language file (Chinese unless told otherwise).
        g_arrIniLines.clear();
        g_strLangFile =
            QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/") +
            (qEnvironmentVariable("VANTREL_TEST_LANGUAGE") == QLatin1String("eng") ? QStringLiteral("Multi_eng.ini")
                                                                                   : QStringLiteral("Multi_chs.ini"));
        auto k = std::make_unique<HeldKeyring>();
        keys = k.get();
        platform::setKeyring(std::move(k));
        folder = std::make_unique<TempProgramFolder>();
        app = std::make_unique<CvantrelProApp>();
        oldMove = SystemMoveRunner();
        SystemMoveRunner() = [this](QWidget* w) { moved.push_back(w); };
    }
    void TearDown() override {
        delete host;
        app.reset();
        folder.reset();
        platform::setKeyring(nullptr);
        SystemMoveRunner() = oldMove;
        SetupDialogRunner() = nullptr;
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        g_arrIniLines.clear();
        g_strLangFile.clear();
    }

    // Settings a user would have after the first start: one OA address.
    void typicalSettings() {
        app->m_setup.m_oaServer = QStringLiteral("http://10.0.0.5:8080/");
        app->m_setup.m_autoLoginArmed = 1;
    }

    CClientLogin* buildLogin(int width = 270, int height = 480) {
        host = new HostWindow;
        host->resize(width, height);
        login = new CClientLogin(*app, app->GetClientData(), app->UserDb(), app->Settings(), app->m_signInLock, host);
        login->m_showMessage = [this](const QString& text) {
            boxes << text;
            return boxAnswer;
        };
        login->setGeometry(0, 0, width, height);
        host->show();
        login->show();
        QCoreApplication::processEvents();
        return login;
    }

    QString settingsPath() const { return folder->programFolder() + QStringLiteral("VantrelSetupFile.QN"); }

    QTemporaryDir runtime;
    QByteArray oldRuntime;
    HeldKeyring* keys = nullptr;
    std::unique_ptr<TempProgramFolder> folder;
    std::unique_ptr<CvantrelProApp> app;
    HostWindow* host = nullptr;
    CClientLogin* login = nullptr;
    QStringList boxes;
    int boxAnswer = 1;
    std::vector<QWidget*> moved;
    std::function<void(QWidget*)> oldMove;
};

} // namespace testsupport
