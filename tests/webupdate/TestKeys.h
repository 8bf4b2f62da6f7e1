#pragma once

// Ed25519 key pairs made fresh for a test, to sign test installers.
#include <QByteArray>
#include <QCryptographicHash>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

class TestKey {
public:
    TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

    // The raw public key, base64.
    QByteArray publicKey() const {
        unsigned char raw[32];
        size_t len = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &len);
        return QByteArray(reinterpret_cast<const char*>(raw), qsizetype(len)).toBase64();
    }

    // The DER SubjectPublicKeyInfo, base64.
    QByteArray publicKeyDer() const {
        unsigned char* der = nullptr;
        const int len = i2d_PUBKEY(key_.get(), &der);
        QByteArray out(reinterpret_cast<const char*>(der), len);
        OPENSSL_free(der);
        return out.toBase64();
    }

    QByteArray sign(const QByteArray& data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(data.data()),
                       size_t(data.size()));
        return QByteArray(reinterpret_cast<const char*>(sig), qsizetype(len)).toBase64();
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// The text a release signature covers, written out as the README gives it.
inline QByteArray manifest(const QByteArray& stamp, const QByteArray& filename,
                           const QByteArray& version, const QByteArray& installer) {
    return "QVMobil release\nFileStamp=" + stamp + "\nFilename=" + filename +
           "\nVersion=" + version + "\nSize=" + QByteArray::number(installer.size()) +
           "\nSHA256=" + QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex() +
           "\n";
}

// A version file describing these installer bytes, with the given signature
// (none when empty).
inline QByteArray versionFile(const QByteArray& stamp, const QByteArray& filename,
                              const QByteArray& installer, const QByteArray& signature,
                              const QByteArray& version = "2.0.0.1") {
    QByteArray v = "[info]\r\nVersion=" + version + "\r\nFileStamp=" + stamp + "\r\n";
    if (!filename.isEmpty())
        v += "Filename=" + filename + "\r\n";
    v += "Size=" + QByteArray::number(installer.size()) +
         "\r\nSHA256=" + QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex() +
         "\r\n";
    if (!signature.isEmpty())
        v += "Signature=" + signature + "\r\n";
    return v;
}

// The version file of a release of these bytes, signed by key.
inline QByteArray signedVersionFile(const TestKey& key, const QByteArray& stamp,
                                    const QByteArray& filename, const QByteArray& installer) {
    return versionFile(stamp, filename, installer,
                       key.sign(manifest(stamp, filename, "2.0.0.1", installer)));
}
