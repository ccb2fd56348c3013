/*
 * Asks a stored function for the path at each save; a fixed path is wrapped in such a function
 * too.
 */
#include "core/settings_store.h"

#include <utility>

SettingsStore::SettingsStore(std::function<QString()> path) : m_path(std::move(path)) {}

SettingsStore::SettingsStore(const QString& path) : m_path([path] { return path; }) {}

QString SettingsStore::Path() const {
    return m_path ? m_path() : QString();
}

int SettingsStore::Save() {
    const QString path = Path();
    if (path.isEmpty())
        return 0;
    return m_stored.Save(path);
}
