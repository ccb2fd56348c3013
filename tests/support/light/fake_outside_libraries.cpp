/*
 * Keeps one locked list of calls and two tables of answers keyed by interface and slot, and
 * renders recorded calls as text for comparison. Each operation of a fake ends in Call, which
 * records first, then looks up an answer, and runs a handler after unlocking. The video stack
 * builds its fakes once, hands out their addresses by index and logs its own two operations in the
 * same list.
 */
#include "support/light/fake_outside_libraries.h"

#include <algorithm>

FakeArg FakeArg::Text(const char16_t* t) {
    FakeArg arg{kText, reinterpret_cast<intptr_t>(t), {}};
    // Copied during the call, so the entry stays readable after the caller's buffer is gone. The
    // address remains beside it because a null text and an empty one both give an empty QString;
    // ToString prints them as 0 and "".
    arg.text = t ? QString::fromUtf16(t) : QString();
    return arg;
}

QString FakeCall::ToString() const {
    QStringList parts;
    for (const FakeArg& arg : args) {
        switch (arg.kind) {
        case FakeArg::kValue:
            parts << QString::number(arg.value);
            break;
        case FakeArg::kPointer:
            parts << (arg.value ? QStringLiteral("*") : QStringLiteral("0"));
            break;
        case FakeArg::kText:
            parts << (arg.value ? QLatin1Char('"') + arg.text + QLatin1Char('"') : QStringLiteral("0"));
            break;
        }
    }
    // The joined arguments go in last, so a %1 inside a logged text is not taken for a
    // placeholder.
    return QStringLiteral("%1.%2(%3)").arg(iface).arg(slot).arg(parts.join(QLatin1Char(',')));
}

// The lookup key has no arguments: every Engine.23 call shares one script, whatever its channel,
// and a handler must look at the arguments to tell calls apart.
intptr_t FakeCallLog::Call(const char* iface, int slot, std::initializer_list<FakeArg> args) {
    FakeCall call{QString::fromLatin1(iface), slot, std::vector<FakeArg>(args)};
    const QString op = call.iface + QLatin1Char('.') + QString::number(slot);
    Handler handler;
    intptr_t result = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Recorded before it is answered, so a handler that reads the log finds its own call
        // there, and calls it causes come after it.
        m_calls.push_back(call);
        if (auto it = m_handlers.find(op); it != m_handlers.end())
            handler = it->second;
        else if (auto r = m_results.find(op); r != m_results.end())
            result = r->second;
    }
    // Outside the lock: a handler may call back into the library, which may call the fake again.
    return handler ? handler(call) : result;
}

void FakeCallLog::SetResult(const QString& op, intptr_t result) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Call looks at handlers first, so one left here would hide the new result.
    m_handlers.erase(op);
    m_results[op] = result;
}

void FakeCallLog::SetHandler(const QString& op, Handler handler) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_handlers[op] = std::move(handler);
}

void FakeCallLog::ClearScript(const QString& op) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_handlers.erase(op);
    m_results.erase(op);
}

QStringList FakeCallLog::Log() const {
    // Takes no lock itself: LogOf locks m_lock, and a std::mutex must not be locked twice by one
    // thread.
    return LogOf({});
}

QStringList FakeCallLog::LogOf(const QStringList& prefixes) const {
    std::lock_guard<std::mutex> lock(m_lock);
    QStringList log;
    for (const FakeCall& call : m_calls) {
        const QString text = call.ToString();
        if (prefixes.isEmpty() ||
            std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return text.startsWith(p); }))
            log << text;
    }
    return log;
}

std::vector<FakeCall> FakeCallLog::Calls() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

void FakeCallLog::ClearLog() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.clear();
}

FakeVideoStack::FakeVideoStack() {
    // Interfaces are created up front so a test can script them before the library fetches them.
    void** s = m_interfaces;
    // The order here must match the m_owned numbers used below, since a void pointer cannot reveal
    // a mismatch.
    m_owned = {
        std::make_shared<FakeStackEngine>(this),       std::make_shared<FakeStackCodecs>(this),
        std::make_shared<FakeStackVideoDevices>(this), std::make_shared<FakeStackFilePlayer>(this),
        std::make_shared<FakeStackSampleIO>(this),     std::make_shared<FakeStackRegion>(this),
        std::make_shared<FakeStackAudioDevices>(this), std::make_shared<FakeStackRecorder>(this),
        std::make_shared<FakeStackSnapshot>(this),     std::make_shared<FakeStackCaptions>(this),
        std::make_shared<FakeStackVideoWall>(this),    std::make_shared<FakeStackDisplay>(this),
    };
    // Cast to the concrete fake first, as that is the type stored, then to the interface, whose
    // address Interface later casts back from void.
    s[tarnwick::kEngine] = static_cast<StackEngine*>(static_cast<FakeStackEngine*>(m_owned[0].get()));
    s[tarnwick::kCodecs] = static_cast<StackCodecs*>(static_cast<FakeStackCodecs*>(m_owned[1].get()));
    s[tarnwick::kVideoDevices] = static_cast<StackVideoDevices*>(static_cast<FakeStackVideoDevices*>(m_owned[2].get()));
    s[tarnwick::kFilePlayer] = static_cast<StackFilePlayer*>(static_cast<FakeStackFilePlayer*>(m_owned[3].get()));
    s[tarnwick::kSampleIO] = static_cast<StackSampleIO*>(static_cast<FakeStackSampleIO*>(m_owned[4].get()));
    s[tarnwick::kRegion] = static_cast<StackRegion*>(static_cast<FakeStackRegion*>(m_owned[5].get()));
    s[tarnwick::kAudioDevices] = static_cast<StackAudioDevices*>(static_cast<FakeStackAudioDevices*>(m_owned[6].get()));
    s[tarnwick::kRecorder] = static_cast<StackRecorder*>(static_cast<FakeStackRecorder*>(m_owned[7].get()));
    s[tarnwick::kSnapshot] = static_cast<StackSnapshot*>(static_cast<FakeStackSnapshot*>(m_owned[8].get()));
    s[tarnwick::kCaptions] = static_cast<StackCaptions*>(static_cast<FakeStackCaptions*>(m_owned[9].get()));
    s[tarnwick::kVideoWall] = static_cast<StackVideoWall*>(static_cast<FakeStackVideoWall*>(m_owned[10].get()));
    s[tarnwick::kDisplay] = static_cast<StackDisplay*>(static_cast<FakeStackDisplay*>(m_owned[11].get()));
    // Both kinds of channel draw on one counter: a capture channel gets 1 and a render channel
    // created next gets 2.
    auto channel = [this](const FakeCall& call) -> intptr_t {
        *call.Out<int>(0) = m_nextChannel++;
        return 0;
    };
    SetHandler(QStringLiteral("Engine.7"), channel);
    SetHandler(QStringLiteral("Engine.8"), channel);
}

FakeVideoStack::~FakeVideoStack() = default;

// Deletes nothing. The scripted answer for Stack.0 is ignored, though a handler set for it still
// runs.
int FakeVideoStack::Destroy(VideoStack** self, int zero) {
    Call("Stack", 0, {FakeArg::Value(zero)});
    m_destroyed = true;
    if (self)
        *self = nullptr;
    return 0;
}

// Logged before the checks, so refused fetches show up too. The return value comes from the
// checks, not from a script for Stack.1.
int FakeVideoStack::GetInterface(int index, void** object, VideoStack*) {
    Call("Stack", 1, {FakeArg::Value(index)});
    if (!object)
        return 1;
    if (index < 0 || index >= tarnwick::kStackInterfaceCount || index == m_failIndex) {
        *object = nullptr;
        return 1;
    }
    *object = m_interfaces[index];
    return 0;
}
