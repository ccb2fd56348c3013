#pragma once

// A private PulseAudio server for audio tests: a null sink "vantrel_out" (default output, its
// monitor recordable) and a sine source "vantrel_mic" (default input), reached through its own
// socket so the machine's sound (if any) is never touched.
//
// Qt Multimedia connects to PulseAudio once per process, at its first use: call
// UseInThisProcess() before anything touches audio, and give child processes Environment().
// Tests that need no audio server run in a process whose PULSE_SERVER points nowhere
// (NoServerEnvironment()).

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace testsupport {

class PulseServer {
public:
    explicit PulseServer(int sineHz = 440);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Whether the server answers; why it does not, in Error().
    bool IsRunning() const { return m_running; }
    QString Error() const { return m_error; }

    QString Address() const; // "unix:<socket>"
    // PULSE_SERVER, XDG_RUNTIME_DIR and HOME pointing at this server only.
    QProcessEnvironment Environment() const;
    void UseInThisProcess() const;

    // Records `ms` of what is played into the null sink, as 16-bit mono samples at `rate`.
    QByteArray RecordOutput(int ms, int rate = 8000) const;
    // Listens to what is played for as long as the returned process runs, from the moment the
    // server sends it sound (null when it sends none in 10 s): the server then plays a stream at
    // once and at a listener's short latency, as while RecordOutput records.
    std::unique_ptr<QProcess> Listen() const;

    // Holds the server still, or lets it go on: what it would answer meanwhile waits. Safe to
    // call from any thread, also from a message handler.
    void Hold(bool held) const;

    // A process-wide server for tests of one executable, started on first call and already
    // applied to this process (null when pulseaudio is missing or fails).
    static PulseServer* Shared();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_daemon;
    bool m_running = false;
    QString m_error;
};

// An environment in which no audio server exists.
QProcessEnvironment NoServerEnvironment();

} // namespace testsupport
