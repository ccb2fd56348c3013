#pragma once

// A small key/value store in place of the system registry: string and 32-bit values by root,
// key path ("Software\Microsoft\...") and value name, kept in one JSON file of the user's config
// folder. Key paths and value names compare without regard to case, as the registry's do.
// Every change is written to a temporary file and renamed into place.

#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

enum class RegistryRoot { LocalMachine, CurrentUser };

class Registry {
public:
    // The store at the given file; an empty path means the default, read afresh on every call:
    // $XDG_CONFIG_HOME/ZAV_PC/registry.json.
    explicit Registry(QString file = QString());

    std::optional<QString> readString(RegistryRoot root, const QString& key, const QString& name) const;
    std::optional<uint32_t> readDword(RegistryRoot root, const QString& key, const QString& name) const;
    bool writeString(RegistryRoot root, const QString& key, const QString& name, const QString& value);
    bool writeDword(RegistryRoot root, const QString& key, const QString& name, uint32_t value);
    // True when the value is gone afterwards (also when it never existed).
    bool deleteValue(RegistryRoot root, const QString& key, const QString& name);

    QString filePath() const;

private:
    QString m_file;
};

} // namespace platform
