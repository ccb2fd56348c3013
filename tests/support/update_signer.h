#pragma once

// An administrator's update key for tests and the demo server: a fresh Ed25519 key pair whose
// public half is written as "UpdatePublicKey" takes and whose private half signs update.ini as
// `openssl pkeyutl -sign -rawin` does.

#include <QByteArray>
#include <QString>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace testsupport {

class UpdateSigner {
public:
    UpdateSigner();
    ~UpdateSigner();
    UpdateSigner(const UpdateSigner&) = delete;
    UpdateSigner& operator=(const UpdateSigner&) = delete;

    // The base64 DER public key, as setting.ini's "UpdatePublicKey" holds it.
    QString publicKey() const;
    // The 64-byte detached signature of data.
    QByteArray sign(const QByteArray& data) const;

private:
    EVP_PKEY* m_key = nullptr;
};

} // namespace testsupport
