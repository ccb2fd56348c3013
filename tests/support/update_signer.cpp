/*
 * Creates an Ed25519 key pair that lives as long as the object, exports its public half as text
 * and signs data with the private half. A failure to create the key or to sign throws.
 */
#include "support/update_signer.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdexcept>

namespace testsupport {

UpdateSigner::UpdateSigner() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (!m_key)
        throw std::runtime_error("update signer: no Ed25519 key");
}

UpdateSigner::~UpdateSigner() {
    EVP_PKEY_free(m_key);
}

QString UpdateSigner::publicKey() const {
    unsigned char* der = nullptr;
    // With a null pointer OpenSSL allocates the output itself, hence the OPENSSL_free below.
    const int length = i2d_PUBKEY(m_key, &der);
    const QByteArray bytes(reinterpret_cast<const char*>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray UpdateSigner::sign(const QByteArray& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    // Ed25519 takes no separate digest, so its type stays null and the data is signed in one call.
    const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key) == 1 &&
                    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                   reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("update signer: signing failed");
    signature.resize(qsizetype(length));
    return signature;
}

} // namespace testsupport
