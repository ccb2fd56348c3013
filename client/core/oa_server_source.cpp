/*
 * Answers each call from the settings store if there is one, otherwise from the values Fixed kept;
 * a null m_settings marks the fixed kind.
 */
#include "core/oa_server_source.h"

#include "core/settings_store.h"

OaServerSource OaServerSource::Fixed(const QString& url, bool utf8) {
    OaServerSource source;
    source.m_url = url;
    source.m_utf8 = utf8;
    return source;
}

QString OaServerSource::Url() const {
    QString url = m_settings ? m_settings->Live().GetOAServerUrl() : m_url;
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

bool OaServerSource::Utf8() const {
    return m_settings ? m_settings->Live().m_serverUtf8 != 0 : m_utf8;
}
