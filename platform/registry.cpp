/*
 * Keeps values in a JSON object of two levels: a lower-cased root and key path leads to an object,
 * in which a lower-cased name leads to a string or number. Nothing is cached between calls. A read
 * loads and parses the whole file, while a write or delete loads it, changes one entry and saves
 * it all again, holding the mutex from load to save.
 */
#include "platform/registry.h"

#include "platform/atomic_file.h"
#include "platform/xdg_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

namespace platform {
namespace {

// One lock for every store of the process: read-modify-write of the file must not interleave.
std::mutex g_registryMutex;

// CurrentUser with "Software\App" gives "hkey_current_user\software\app", so the same path under
// the two roots stays two entries.
QString entryKey(RegistryRoot root, const QString& key) {
    const QString prefix = root == RegistryRoot::LocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE\\")
                                                              : QStringLiteral("HKEY_CURRENT_USER\\");
    return (prefix + key).toLower();
}

QJsonObject load(const QString& file) {
    QFile f(file);
    // A file that cannot be opened reads as an empty store, which lets the first write create it.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

bool save(const QString& file, const QJsonObject& root) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    return writeFileAtomically(file, QJsonDocument(root).toJson(QJsonDocument::Indented), 0600);
}

std::optional<QJsonValue> readValue(const QString& file, RegistryRoot root, const QString& key, const QString& name) {
    std::lock_guard lock(g_registryMutex);
    // An absent key yields an undefined value, whose toObject() is empty, so a missing key and a
    // missing name both end as nullopt.
    const QJsonObject values = load(file).value(entryKey(root, key)).toObject();
    const auto it = values.find(name.toLower());
    if (it == values.end())
        return std::nullopt;
    return it.value();
}

bool writeValue(const QString& file, RegistryRoot root, const QString& key, const QString& name,
                const QJsonValue& value) {
    std::lock_guard lock(g_registryMutex);
    QJsonObject all = load(file);
    QJsonObject values = all.value(entryKey(root, key)).toObject();
    values.insert(name.toLower(), value);
    // The inner object is a copy, so it must be put back before saving.
    all.insert(entryKey(root, key), values);
    return save(file, all);
}

} // namespace

Registry::Registry(QString file) : m_file(std::move(file)) {}

QString Registry::filePath() const {
    return m_file.isEmpty() ? xdgConfigHome() + QStringLiteral("/ZAV_PC/registry.json") : m_file;
}

std::optional<QString> Registry::readString(RegistryRoot root, const QString& key, const QString& name) const {
    const auto v = readValue(filePath(), root, key, name);
    if (!v || !v->isString())
        return std::nullopt;
    return v->toString();
}

std::optional<uint32_t> Registry::readDword(RegistryRoot root, const QString& key, const QString& name) const {
    const auto v = readValue(filePath(), root, key, name);
    // JSON keeps numbers as doubles; a string under this name gives nullopt and is not converted.
    if (!v || !v->isDouble())
        return std::nullopt;
    return static_cast<uint32_t>(v->toInteger());
}

bool Registry::writeString(RegistryRoot root, const QString& key, const QString& name, const QString& value) {
    return writeValue(filePath(), root, key, name, QJsonValue(value));
}

bool Registry::writeDword(RegistryRoot root, const QString& key, const QString& name, uint32_t value) {
    // Widened to 64 bits so that 0xFFFFFFFF is stored as 4294967295 and not as -1.
    return writeValue(filePath(), root, key, name, QJsonValue(static_cast<qint64>(value)));
}

bool Registry::deleteValue(RegistryRoot root, const QString& key, const QString& name) {
    std::lock_guard lock(g_registryMutex);
    const QString file = filePath();
    QJsonObject all = load(file);
    const QString k = entryKey(root, key);
    QJsonObject values = all.value(k).toObject();
    if (!values.contains(name.toLower()))
        return true;
    values.remove(name.toLower());
    // A key that loses its last value is dropped too, so no empty objects pile up in the file.
    if (values.isEmpty())
        all.remove(k);
    else
        all.insert(k, values);
    return save(file, all);
}

} // namespace platform
