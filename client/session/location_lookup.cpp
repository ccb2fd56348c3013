#include "session/location_lookup.h"

#include <QPointer>
#include <QThreadPool>
#include <algorithm>

// Takes the workers' answers on the UI thread; an answer for a lookup that is gone is dropped.
struct LocationLookup::Receiver : platform::MessageObject {
    struct Answer {
        QString key;
        QString address;
    };
    static constexpr uint32_t kAnswered = 1;
    LocationLookup* owner = nullptr;
    intptr_t onMessage(platform::Message& m) override {
        if (m.msg == kAnswered)
            if (const Answer* a = m.valueAs<Answer>())
                owner->OnEnded(a->key, a->address);
        return 0;
    }
};

LocationLookup::LocationLookup(std::function<int64_t()> steadyMs, Found found, Find find)
    : m_steadyMs(std::move(steadyMs)), m_found(std::move(found)), m_find(std::move(find)),
      m_receiver(std::make_unique<Receiver>()), m_pool(std::make_unique<QThreadPool>()) {
    m_receiver->owner = this;
    m_pool->setMaxThreadCount(std::max(1, m_limits.threads));
}

LocationLookup::~LocationLookup() {
    m_pool->clear();
    m_receiver.reset();
    m_pool->waitForDone(5000);
}

LocationLookup::Answer LocationLookup::Ask(int peer, const QString& key, QString* address) {
    const int64_t now = m_steadyMs();
    if (const auto known = m_places.constFind(key); known != m_places.cend()) {
        if (!known->address.isEmpty() || now - known->at < m_limits.retryMs) {
            if (address)
                *address = known->address;
            return Answer::Known;
        }
    }
    if (auto asking = m_asking.find(key); asking != m_asking.end()) {
        if (!asking->contains(peer))
            asking->append(peer);
        return Answer::Asked;
    }
    if (m_budgets.size() > 256)
        m_budgets.removeIf([&](const auto& b) { return now - b.value().since >= m_limits.windowMs; });
    Budget& budget = m_budgets[peer];
    if (budget.lookups == 0 || now - budget.since >= m_limits.windowMs)
        budget = Budget{now, 0};
    if (budget.lookups >= m_limits.perPeer || m_asking.size() >= m_limits.waiting)
        return Answer::Refused;
    ++budget.lookups;
    ++m_started;
    m_asking.insert(key, {peer});
    const QPointer<QObject> receiver(m_receiver.get());
    m_pool->start([receiver, find = m_find, key] {
        Receiver::Answer answer{key, find ? find(key) : QString()};
        platform::postMessage(receiver, Receiver::kAnswered, 0, 0, platform::makePayload(std::move(answer)));
    });
    return Answer::Asked;
}

void LocationLookup::OnEnded(const QString& key, const QString& address) {
    ++m_ended;
    if (m_places.size() >= m_limits.remembered)
        m_places.clear();
    m_places.insert(key, Place{address, m_steadyMs()});
    const QList<int> peers = m_asking.take(key);
    for (const int peer : peers)
        if (m_found)
            m_found(peer);
}
