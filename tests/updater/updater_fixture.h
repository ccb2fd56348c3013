#pragma once

// A program folder with the client's old files and language files, an OA server offering an
// update, and the updater's window driven by clicks as the user drives it.

#include "platform/update_journal.h"
#include "support/fake_web_server.h"
#include "support/update_signer.h"
#include "support/wait.h"
#include "updater/lang_string.h"
#include "updater/qn_update_dlg.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace updatertest {

inline const char kIniPath[] = "/vantrel/api/update/FILE_NAME/update.ini";

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

struct ProgramFolder {
    QTemporaryDir dir;
    QString path = dir.path() + QStringLiteral("/prog/");

    ProgramFolder() {
        QDir().mkpath(path + "Language");
        for (const char* name : {"Multi_eng.ini", "Multi_chs.ini"})
            QFile::copy(QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/") + name, path + "Language/" + name);
        writeBytes(path + "setting.ini", "[Setting]\r\nLanguage=English\r\n");
        SelectLanguageFile(path);
        // Programs copied here find the platform library beside them, as in an installed folder.
        QFile::copy(QStringLiteral(VANTREL_PLATFORM_LIBRARY), path + QFileInfo(VANTREL_PLATFORM_LIBRARY).fileName());
    }
    // Names of the update's leftovers that must never stay after a run.
    QStringList leftovers() const {
        QStringList found = QDir(path).entryList({"*.upg", "*.part", "*.old", "update.journal"}, QDir::Files);
        return found;
    }
};

// The administrator's side of a signed update: the installation in programFolder trusts signer's
// key, and ini is served with its signature beside it.
inline void trustKey(const QString& programFolder, const testsupport::UpdateSigner& signer) {
    writeBytes(programFolder + "setting.ini",
               "[Setting]\r\nLanguage=English\r\nUpdatePublicKey=" + signer.publicKey().toLatin1() + "\r\n");
}

inline void serveSigned(testsupport::FakeWebServer& web, const testsupport::UpdateSigner& signer,
                        const QByteArray& ini) {
    web.serve(kIniPath, 200, ini.toStdString());
    web.serve(std::string(kIniPath) + ".sig", 200, signer.sign(ini).toStdString(), "application/octet-stream");
}

// The window as the updater's start builds it, pointed at web.
struct Window {
    CQnUpdateDlg dlg;
    QStringList boxes;
    QSignalSpy finished{&dlg, &CQnUpdateDlg::runFinished};

    Window(const ProgramFolder& folder, const testsupport::FakeWebServer& web) : dlg(folder.path) {
        dlg.SetProgramName(QStringLiteral("vantrelPro"));
        dlg.SetVersion(QStringLiteral("20160101"));
        EXPECT_TRUE(dlg.SetVersionFileUrl(web.url(QString::fromLatin1(kIniPath))));
        dlg.SetProgramToStart(QStringLiteral("vantrelPro"), QString());
        dlg.SetStopWaitMs(300);
        dlg.SetMessageBox([this](const QString& text) { boxes << text; });
        dlg.OnInitDialog();
        dlg.show();
    }
    // Clicks OK and waits for the run to end.
    bool run() {
        const int before = finished.count();
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        return testsupport::waitUntil([&] { return finished.count() > before; }, 30000);
    }
};

} // namespace updatertest
