#pragma once

// The signals a desktop session or a terminal ends a program with (SIGTERM at logout and shutdown,
// SIGHUP when its terminal goes, SIGINT for Ctrl+C), turned into a call on the thread that made the
// watch, from its event loop: the program then ends the way its own Exit does (history written,
// the server told, its local files removed) instead of dying where it stood.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace platform {

class TerminationSignals : public QObject {
public:
    // One watch at a time; while it lives the three signals call `ending` with the signal's number,
    // once per signal received. The signals' earlier dispositions come back when it goes.
    explicit TerminationSignals(std::function<void(int signal)> ending, QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the signals could not be caught (another watch lives, or no pipe could be made).
    bool IsWatching() const { return m_notifier != nullptr; }

private:
    void onReadable();

    std::function<void(int)> m_ending;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace platform
