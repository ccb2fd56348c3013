#pragma once

// Stopped audio sinks, kept a minute before they go. Qt's PulseAudio sink asks the server to drain
// its stream whenever it runs dry and does not take the request back when it stops: the answer can
// reach the sink after its stop, in the sound library's thread, and a sink deleted by then crashed
// the process. A sink stopped a minute ago is past every late answer, so a minute bounds what is
// kept however many sinks come and go. Header only: each library that keeps sinks has its own
// holder.

// By the module's path: the code that includes platform headers has no Qt Multimedia include folder.
#include <QDeadlineTimer>
#include <QtMultimedia/QAudioSink>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class KeptAudioSinks {
public:
    // Takes a stopped sink without a parent: nothing else deletes it. Its thread may be gone by
    // the time it expires; those expired go at a later keep, on the keeping thread and outside the
    // lock. Qt's sink runs that thread's events as it is deleted: keep only while nothing else of
    // the caller runs.
    static void Keep(QAudioSink* sink) {
        std::vector<std::unique_ptr<QAudioSink>> expired;
        {
            KeptAudioSinks& kept = Instance();
            std::lock_guard lock(kept.m_lock);
            for (auto it = kept.m_sinks.begin(); it != kept.m_sinks.end();) {
                if (it->kept.hasExpired()) {
                    expired.push_back(std::move(it->sink));
                    it = kept.m_sinks.erase(it);
                } else {
                    ++it;
                }
            }
            kept.m_sinks.push_back(Kept{std::unique_ptr<QAudioSink>(sink), QDeadlineTimer(kKeptMs)});
        }
    }

private:
    // Never destroyed: what is kept when the process ends stays, as the sound library's thread may
    // still answer it.
    static KeptAudioSinks& Instance() {
        static auto* kept = new KeptAudioSinks;
        return *kept;
    }

    static constexpr int kKeptMs = 60000;
    struct Kept {
        std::unique_ptr<QAudioSink> sink;
        QDeadlineTimer kept;
    };
    std::mutex m_lock;
    std::vector<Kept> m_sinks;
};

} // namespace platform
