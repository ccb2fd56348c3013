/*
 * Stores, reads and removes secrets by key, through QtKeychain jobs or in a plain map. Each
 * desktop call starts one job that reports through its finished signal, while the in-memory
 * variant runs the callback before the call returns. The process shares one global keyring, made
 * at first use unless another was installed before.
 */
#include "platform/keyring.h"

#include <mutex>
#include <qt6keychain/keychain.h>

namespace platform {
namespace {

const QString kService = QStringLiteral("vantrelPro");

class DesktopKeyring : public Keyring {
public:
    void store(const QString& key, const QString& secret, WriteDone done) override {
        auto* job = new QKeychain::WritePasswordJob(kService);
        job->setAutoDelete(true);
        job->setKey(key);
        job->setTextData(secret);
        QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* j) {
            if (done)
                done(j->error() == QKeychain::NoError, j->errorString());
        });
        job->start();
    }
    // Unlike in store and remove, done is called without a check, so it must hold a function. A
    // missing entry and a failing keyring both give an empty optional; only the error text
    // differs.
    void read(const QString& key, ReadDone done) override {
        auto* job = new QKeychain::ReadPasswordJob(kService);
        job->setAutoDelete(true);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* j) {
            auto* r = static_cast<QKeychain::ReadPasswordJob*>(j);
            if (r->error() == QKeychain::NoError)
                done(r->textData(), QString());
            else
                done(std::nullopt, r->errorString());
        });
        job->start();
    }
    void remove(const QString& key, WriteDone done) override {
        auto* job = new QKeychain::DeletePasswordJob(kService);
        job->setAutoDelete(true);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* j) {
            // Removing an entry that does not exist counts as success. The error text may be
            // filled even then, so callers go by ok.
            if (done)
                done(j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound, j->errorString());
        });
        job->start();
    }
};

// Guards the creation and exchange of g_keyring, not the calls made on the keyring afterwards.
std::mutex g_mutex;
std::unique_ptr<Keyring> g_keyring;

} // namespace

std::unique_ptr<Keyring> createDesktopKeyring() { return std::make_unique<DesktopKeyring>(); }

Keyring& keyring() {
    std::lock_guard lock(g_mutex);
    if (!g_keyring)
        g_keyring = createDesktopKeyring();
    return *g_keyring;
}

// Destroys the keyring installed before, so references obtained earlier from keyring() end here.
// After a null, the next keyring() makes the desktop one.
void setKeyring(std::unique_ptr<Keyring> k) {
    std::lock_guard lock(g_mutex);
    g_keyring = std::move(k);
}

void MemoryKeyring::store(const QString& key, const QString& secret, WriteDone done) {
    if (m_available)
        entries[key] = secret;
    if (done)
        done(m_available, m_available ? QString() : QStringLiteral("No keyring service"));
}

void MemoryKeyring::read(const QString& key, ReadDone done) {
    if (!m_available) {
        done(std::nullopt, QStringLiteral("No keyring service"));
        return;
    }
    auto it = entries.find(key);
    if (it == entries.end())
        done(std::nullopt, QStringLiteral("Entry not found"));
    else
        done(it->second, QString());
}

void MemoryKeyring::remove(const QString& key, WriteDone done) {
    if (m_available)
        entries.erase(key);
    if (done)
        done(m_available, QString());
}

} // namespace platform
