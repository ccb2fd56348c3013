#pragma once

// The settings of a run: the live record every part reads and changes, and the stored copy that
// goes to the settings file. Changes meant for this run only (a redirect, a quick-reply edit the
// settings dialog was cancelled on) go to the live record; a change meant to last goes to the
// stored copy too, and Save writes the stored copy. The application holds one for the whole run
// and hands it to what reads the settings when that is made; a test gives one of its own.

#include "core/setup_data.h"

#include <QString>
#include <functional>

class SettingsStore {
public:
    // The file is asked for at each save: the folder it lies in may be chosen after the store is
    // made. An empty path writes nothing.
    explicit SettingsStore(std::function<QString()> path);
    explicit SettingsStore(const QString& path);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    CSetupData& Live() { return m_live; }
    const CSetupData& Live() const { return m_live; }
    CSetupData& Stored() { return m_stored; }
    const CSetupData& Stored() const { return m_stored; }

    // The settings file.
    QString Path() const;
    // Writes the stored copy (not the live record); 1 when written.
    int Save();

private:
    std::function<QString()> m_path;
    CSetupData m_live;
    CSetupData m_stored;
};
