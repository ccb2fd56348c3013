#pragma once

// Looks host names up without blocking the caller. The session window uses it for the
// messaging server's name, once per login start (and again only while no answer has come);
// tests give their own.

#include <QHostAddress>
#include <QString>
#include <functional>
#include <memory>

class HostResolver {
public:
    // Called with the address found, or a null address when the name cannot be resolved.
    using Done = std::function<void(const QHostAddress&)>;

    virtual ~HostResolver() = default;
    // Starts a lookup. `done` runs later on the caller's thread, once, unless the lookup is
    // cancelled or the resolver destroyed first. Returns an id for Cancel.
    virtual int Lookup(const QString& host, Done done) = 0;
    virtual void Cancel(int id) = 0;
};

// The system's resolver; the answer is the first IPv4 address found (the sockets are IPv4).
std::unique_ptr<HostResolver> MakeSystemHostResolver();
