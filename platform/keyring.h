#pragma once

// Secrets kept in the desktop keyring instead of our own files. Calls are asynchronous (the
// keyring service answers over D-Bus); callbacks run on the caller's thread. No call spins a
// nested event loop.

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace platform {

class Keyring {
public:
    // ok is false when no keyring answered or the entry could not be written.
    using WriteDone = std::function<void(bool ok, const QString& error)>;
    // secret is empty when there is no entry or no keyring.
    using ReadDone = std::function<void(std::optional<QString> secret, const QString& error)>;

    virtual ~Keyring() = default;
    virtual void store(const QString& key, const QString& secret, WriteDone done = {}) = 0;
    virtual void read(const QString& key, ReadDone done) = 0;
    virtual void remove(const QString& key, WriteDone done = {}) = 0;
};

// The desktop keyring (Secret Service or KWallet), under the service name "vantrelPro".
std::unique_ptr<Keyring> createDesktopKeyring();

// Process-wide keyring used by the client; tests install an in-memory one.
Keyring& keyring();
void setKeyring(std::unique_ptr<Keyring> k);

// In-memory keyring: for tests, and to simulate a desktop without a keyring (available=false).
class MemoryKeyring : public Keyring {
public:
    explicit MemoryKeyring(bool available = true) : m_available(available) {}
    void store(const QString& key, const QString& secret, WriteDone done = {}) override;
    void read(const QString& key, ReadDone done) override;
    void remove(const QString& key, WriteDone done = {}) override;

    std::map<QString, QString> entries;

private:
    bool m_available;
};

} // namespace platform
