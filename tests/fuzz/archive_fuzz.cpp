// Feeds any bytes to the readers of the archive form the Windows clients share: the settings
// file, login.qn, the cached directory records and the archive reader under them. No read may
// pass the data, and whatever was read whole is written and read back to the same fields.

#include "core/record_arrays.h"
#include "platform/archive.h"
#include "session/login_user.h"
#include "core/setup_data.h"

#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

void readSettings(const QByteArray& bytes) {
    CSetupData setup;
    platform::ArchiveReader reader(bytes);
    if (!setup.Serialize(reader))
        return;
    // Saving stamps the current version, so every field is written and read back.
    setup.m_version = CSetupData().m_version;
    platform::ArchiveWriter writer;
    setup.Serialize(writer);
    CSetupData again;
    platform::ArchiveReader back(writer.data());
    check(again.Serialize(back) && back.atEnd(), "a written settings record does not read back whole");
    check(again.m_userName == setup.m_userName && again.m_oaServer == setup.m_oaServer &&
              again.m_imServer == setup.m_imServer && again.m_fontName == setup.m_fontName &&
              again.m_quickReplies == setup.m_quickReplies && again.m_historyFolder == setup.m_historyFolder &&
              again.m_autoReplyText == setup.m_autoReplyText && again.m_mainRect == setup.m_mainRect &&
              again.m_serverPort == setup.m_serverPort && again.m_trayClickClears == setup.m_trayClickClears,
          "a settings record reads back different");
}

void readAccounts(const QByteArray& bytes) {
    CLoginUserArray accounts;
    if (!accounts.Deserialize(bytes))
        return;
    CLoginUserArray again;
    check(again.Deserialize(accounts.Serialize()), "written accounts do not read back");
    check(again.size() == accounts.size(), "written accounts read back a different count");
    for (qsizetype i = 0; i < accounts.size(); ++i)
        check(again[i].m_userName == accounts[i].m_userName && again[i].m_uid == accounts[i].m_uid,
              "an account reads back different");
}

void readRecords(const QByteArray& bytes) {
    CUserRecordArray users;
    platform::ArchiveReader userReader(bytes);
    users.Serialize(userReader);
    users.DeleteAll();
    CDepartmentRecordArray departments;
    platform::ArchiveReader departmentReader(bytes);
    departments.Serialize(departmentReader);
    departments.DeleteAll();
}

// Texts one after another until the first failure, which must stick.
void readTexts(const QByteArray& bytes) {
    platform::ArchiveReader reader(bytes);
    QString text;
    while (reader.text(text)) {
    }
    uint8_t byte = 0;
    check(!reader.ok() && !reader.u8(byte), "a failed read did not stick");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 100000)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    readSettings(bytes);
    readAccounts(bytes);
    readRecords(bytes);
    readTexts(bytes);
    return 0;
}
