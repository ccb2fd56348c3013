/*
 * Turns a line in Qt's debug log into a trigger that stops the sound server. The constructor
 * resets the shared state, switches the log category on and installs noteDrain; Arm() allows one
 * hold, noteDrain carries it out on the logging thread, and WaitHeld() learns of it through the
 * condition variable. The flags armed and held change only under the lock.
 */
#include "support/sink_drain_hold.h"

#include "support/pulse_server.h"

#include <QLoggingCategory>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace testsupport {

namespace {

// The message handler takes no context: the one watch's state is here. Never destroyed: the
// sound library's thread may log while the process ends.
struct State {
    std::mutex lock;
    std::condition_variable changed;
    const PulseServer* server = nullptr;
    bool armed = false;
    bool held = false;
    QtMessageHandler passOn = nullptr;
};

State& state() {
    static auto* kept = new State;
    return *kept;
}

// On the sound library's thread, before the sink sends its drain.
void noteDrain(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    State& s = state();
    if (text.contains(QLatin1String("Draining stream at end of buffer"))) {
        {
            std::lock_guard lock(s.lock);
            // The exchange uses up the arming, so one Arm() gives at most one hold and later drain
            // lines pass without effect.
            if (std::exchange(s.armed, false)) {
                // The server is stopped before held is set, so a waiter that sees true knows the
                // server is already still.
                s.server->Hold(true);
                s.held = true;
            }
        }
        s.changed.notify_all();
        return;
    }
    if (type != QtDebugMsg && s.passOn)
        s.passOn(type, context, text);
}

} // namespace

SinkDrainHold::SinkDrainHold(const PulseServer& server) {
    State& s = state();
    {
        std::lock_guard lock(s.lock);
        s.server = &server;
        s.armed = false;
        s.held = false;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia.pulseaudio.output.debug=true"));
    s.passOn = qInstallMessageHandler(noteDrain);
}

SinkDrainHold::~SinkDrainHold() {
    State& s = state();
    qInstallMessageHandler(s.passOn);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia.pulseaudio.output.debug=false"));
    // A handler call already under way may still be waiting for this lock; once disarmed, it will
    // not stop the server.
    std::lock_guard lock(s.lock);
    s.armed = false;
}

void SinkDrainHold::Arm() {
    State& s = state();
    std::lock_guard lock(s.lock);
    // Clears the result of an earlier round, which would otherwise satisfy the next WaitHeld() at
    // once.
    s.held = false;
    s.armed = true;
}

bool SinkDrainHold::WaitHeld(int timeoutMs) {
    State& s = state();
    std::unique_lock lock(s.lock);
    // The predicate also covers a hold that came before the wait began. Disarming under the same
    // lock after a timeout keeps a late drain line from stopping a server that nobody would
    // release.
    const bool held = s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&s] { return s.held; });
    s.armed = false;
    return held;
}

} // namespace testsupport
