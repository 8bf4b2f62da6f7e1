#pragma once

#include <QByteArrayView>
#include <QString>

// Checks that a message carries the maker's Ed25519 signature. The signature
// and the public key are base64; the key is either the raw 32 bytes or its
// DER SubjectPublicKeyInfo (what "openssl pkey -pubout -outform DER" writes).
// False with the reason in *why for a missing, malformed or wrong signature
// or an unusable key.
bool verifySignature(QByteArrayView message, QByteArrayView signatureBase64,
                     QByteArrayView publicKeyBase64, QString* why = nullptr);

// True when the text is a public key in one of the two forms above.
bool publicKeyUsable(QByteArrayView publicKeyBase64);
