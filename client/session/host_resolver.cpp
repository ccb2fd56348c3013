#include "session/host_resolver.h"

#include <QHostInfo>
#include <QObject>

namespace {

class SystemHostResolver : public HostResolver {
public:
    int Lookup(const QString& host, Done done) override {
        // The context object ends the callbacks when the resolver goes.
        return QHostInfo::lookupHost(host, &m_context, [done = std::move(done)](const QHostInfo& info) {
            QHostAddress found;
            for (const QHostAddress& a : info.addresses()) {
                if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                    found = a;
                    break;
                }
            }
            done(found);
        });
    }
    void Cancel(int id) override { QHostInfo::abortHostLookup(id); }

private:
    QObject m_context;
};

} // namespace

std::unique_ptr<HostResolver> MakeSystemHostResolver() {
    return std::make_unique<SystemHostResolver>();
}
