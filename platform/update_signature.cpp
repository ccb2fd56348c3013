#include "platform/update_signature.h"

#include <QUrl>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace platform::update {

namespace {

// A signature is 64 bytes; anything larger is not one.
constexpr qint64 kMaxSignatureBytes = 1024;

} // namespace

QString signatureUrl(const QString& descriptionUrl) {
    QUrl url(descriptionUrl);
    url.setPath(url.path(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

bool signatureMatches(const QByteArray& data, const QByteArray& signature, const QString& publicKey) {
    const QByteArray der =
        QByteArray::fromBase64(publicKey.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (der.isEmpty())
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, long(der.size())),
                                                                  EVP_PKEY_free);
    // Only an Ed25519 key: another kind would make the signature mean something else.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                            size_t(data.size())) == 1;
}

Authenticity authenticateDescription(const QString& url, const QByteArray& body, const QString& publicKey,
                                     http::Options options) {
    if (publicKey.trimmed().isEmpty()) {
        if (QUrl(url).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
            return {true, {}};
        return {false, QStringLiteral("no update key is set and %1 is not an https address").arg(url)};
    }
    options.maxRedirects = 0;
    options.maxBodyBytes = kMaxSignatureBytes;
    const QString sigUrl = signatureUrl(url);
    const http::Response reply = http::get(sigUrl, options);
    if (!reply.ok() || reply.status != 200)
        return {false, QStringLiteral("no signature at %1 (%2)")
                           .arg(sigUrl, reply.ok() ? QString::number(reply.status) : reply.errorText)};
    if (!signatureMatches(body, reply.body, publicKey))
        return {false, QStringLiteral("the signature at %1 does not match the update key").arg(sigUrl)};
    return {true, {}};
}

} // namespace platform::update
