/*
 * Checks an Ed25519 signature with OpenSSL. The base64 signature and key are decoded strictly, and
 * the key is built from either 32 raw bytes or a DER SubjectPublicKeyInfo that must hold an
 * Ed25519 key. The message is then verified in one pass, and each failure returns false with its
 * own translated reason.
 */
#include "webupdate/Signature.h"

#include "core/Translate.h"

#include <QByteArray>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <optional>

namespace {
constexpr qsizetype kRawKeySize = 32;
constexpr qsizetype kSignatureSize = 64;

// These deleters free the OpenSSL key and the digest context on every return path.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

bool fail(QString* why, const QString& text) {
    if (why)
        *why = text;
    return false;
}

// Surrounding whitespace is dropped; any other character outside base64 makes the decoding fail
// instead of being skipped.
std::optional<QByteArray> strictBase64(QByteArrayView text) {
    const auto r = QByteArray::fromBase64Encoding(text.trimmed().toByteArray(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return std::nullopt;
    return *r;
}

Pkey publicKeyFrom(const QByteArray& der) {
    if (der.size() == kRawKeySize) {
        return Pkey(EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(der.constData()),
            size_t(der.size())));
    }
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    Pkey key(d2i_PUBKEY(nullptr, &p, long(der.size())));
    // A DER key of another algorithm is dropped, so only Ed25519 keys are returned.
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}
} // namespace

bool publicKeyUsable(QByteArrayView publicKeyBase64) {
    const auto keyBytes = strictBase64(publicKeyBase64);
    return keyBytes && !keyBytes->isEmpty() && publicKeyFrom(*keyBytes);
}

bool verifySignature(QByteArrayView message, QByteArrayView signatureBase64,
                     QByteArrayView publicKeyBase64, QString* why) {
    // A blank signature gets its own reason before the size check; 64 bytes is the Ed25519
    // signature length.
    if (signatureBase64.trimmed().isEmpty())
        return fail(why, Tr("The version file carries no signature."));
    const auto signature = strictBase64(signatureBase64);
    if (!signature || signature->size() != kSignatureSize)
        return fail(why, Tr("The signature is malformed."));
    const auto keyBytes = strictBase64(publicKeyBase64);
    if (!keyBytes || keyBytes->isEmpty())
        return fail(why, Tr("No usable public key is configured."));
    const Pkey key = publicKeyFrom(*keyBytes);
    if (!key)
        return fail(why, Tr("No usable public key is configured."));

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, hence the null digest type and the one-shot
    // EVP_DigestVerify over the whole message.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return fail(why, Tr("The signature check could not be set up."));
    const int r = EVP_DigestVerify(
        ctx.get(), reinterpret_cast<const unsigned char*>(signature->constData()),
        size_t(signature->size()), reinterpret_cast<const unsigned char*>(message.data()),
        size_t(message.size()));
    if (r != 1)
        return fail(why, Tr("The signature does not match the release."));
    return true;
}
