#pragma once

// Whether an update description fetched from the network may be acted on. With a public key
// configured it must carry a detached Ed25519 signature, fetched beside it as "<name>.sig" (the
// 64 bytes that `openssl pkeyutl -sign -rawin` writes); without one, only a description that came
// over https with a verified certificate is taken. Anything else is refused, because whoever can
// change the description chooses the program the user runs next.

#include "platform/http.h"

#include <QByteArray>
#include <QString>

namespace platform::update {

// The signature's address: the description's path followed by ".sig", its query kept.
QString signatureUrl(const QString& descriptionUrl);

// True when signature is a valid Ed25519 signature of data under publicKey, the base64 text of
// the key's DER form (the line between the armour lines of `openssl pkey -pubout`). A key that
// is not such a key verifies nothing.
bool signatureMatches(const QByteArray& data, const QByteArray& signature, const QString& publicKey);

struct Authenticity {
    bool taken = false;
    // Why it was refused (for the log), empty when taken.
    QString reason;
};

// Decides on body, the description just fetched from url. With a public key the signature is
// fetched with options (no redirects followed) and checked; without one the address must be https
// (the request that brought body verified the certificate).
Authenticity authenticateDescription(const QString& url, const QByteArray& body, const QString& publicKey,
                                     http::Options options);

} // namespace platform::update
