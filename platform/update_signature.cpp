/*
 * Decides whether a fetched update description may be acted on. authenticateDescription takes one
 * of two paths: without a key it looks only at the scheme of the address, and with one it fetches
 * the signature from the address signatureUrl builds and hands it to signatureMatches with the
 * body. That check calls OpenSSL through function pointers looked up at run time and shared
 * through crypto(). A step that fails ends in a refusal.
 */
#include "platform/update_signature.h"

#include "platform/late_library.h"

#include <QUrl>
#include <QtDebug>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace platform::update {

namespace {

// A signature is 64 bytes; anything larger is not one.
constexpr qint64 kMaxSignatureBytes = 1024;

// OpenSSL's functions for the check, from libcrypto opened at the first check: only updates
// need it, and linking it would load and relocate it at every start.
struct Crypto {
    LateLibrary library{QStringLiteral("crypto"), 3};
    // decltype takes the pointer's type from OpenSSL's headers without calling the function, so
    // naming it here creates no link dependency on libcrypto.
    decltype(&d2i_PUBKEY) readPublicKey = nullptr;
    decltype(&EVP_PKEY_free) freeKey = nullptr;
    decltype(&EVP_PKEY_get_id) keyType = nullptr;
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_DigestVerifyInit) verifyInit = nullptr;
    decltype(&EVP_DigestVerify) verify = nullptr;

    Crypto() {
        library.Resolve("d2i_PUBKEY", readPublicKey);
        library.Resolve("EVP_PKEY_free", freeKey);
        library.Resolve("EVP_PKEY_get_id", keyType);
        library.Resolve("EVP_MD_CTX_new", newContext);
        library.Resolve("EVP_MD_CTX_free", freeContext);
        library.Resolve("EVP_DigestVerifyInit", verifyInit);
        library.Resolve("EVP_DigestVerify", verify);
        if (!library.Ok())
            qWarning("update signatures cannot be checked: %s", qPrintable(library.Error()));
    }
};

// Null when libcrypto is missing: then no signature matches.
const Crypto* crypto() {
    // Built once, on the first call, and never deleted, so the function pointers stay usable until
    // the process ends. A failed load is kept as well: later calls return null without trying
    // again.
    static const Crypto* const loaded = new Crypto;
    return loaded->library.Ok() ? loaded : nullptr;
}

} // namespace

QString signatureUrl(const QString& descriptionUrl) {
    QUrl url(descriptionUrl);
    // The path is taken and set back in encoded form, so escapes survive: "/a%20b.json?v=1"
    // becomes "/a%20b.json.sig?v=1".
    url.setPath(url.path(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

bool signatureMatches(const QByteArray& data, const QByteArray& signature, const QString& publicKey) {
    const QByteArray der =
        QByteArray::fromBase64(publicKey.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Empty when the key text is empty or holds a character that is not base64.
    if (der.isEmpty())
        return false;
    const Crypto* c = crypto();
    if (!c)
        return false;
    // d2i_PUBKEY moves the pointer it is given past what it read, so it gets a copy and der keeps
    // the bytes.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(c->readPublicKey(nullptr, &p, long(der.size())),
                                                                  c->freeKey);
    // Only an Ed25519 key: another kind would make the signature mean something else.
    if (!key || c->keyType(key.get()) != EVP_PKEY_ED25519)
        return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(c->newContext(), c->freeContext);
    // The digest is null because Ed25519 does its own hashing; OpenSSL refuses one named here.
    if (!ctx || c->verifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match: 0 is a mismatch and a negative value an error, so testing for non-zero
    // would accept errors.
    return c->verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()), size_t(signature.size()),
                     reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) == 1;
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
