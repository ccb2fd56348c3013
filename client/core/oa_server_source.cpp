#include "core/oa_server_source.h"

#include "core/settings_store.h"

OaServerSource::OaServerSource(const SettingsStore& settings)
    : m_read([&settings] { return settings.Live().GetOAServerUrl(); }) {}

OaServerSource OaServerSource::Fixed(const QString& url) {
    return OaServerSource([url] { return url; });
}

QString OaServerSource::Url() const {
    QString url = m_read();
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}
