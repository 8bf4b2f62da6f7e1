// The server's version file and the update decision: its reader, the manifest
// its signature covers, the check of Size and SHA256 and the stamps.
#include "webupdate/Signature.h"
#include "webupdate/UpdateCheck.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <openssl/evp.h>

namespace {
// A key of the fuzzer's own, so signed version files reach the checks that
// follow the signature.
struct FuzzKey {
    FuzzKey() {
        const unsigned char seed[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                        12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                        23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
        key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
        unsigned char raw[32];
        size_t len = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &len);
        publicKey = QByteArray(reinterpret_cast<const char*>(raw), qsizetype(len)).toBase64();
    }
    QByteArray sign(const QByteArray& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                       size_t(message.size()));
        return QByteArray(reinterpret_cast<const char*>(sig), qsizetype(len)).toBase64();
    }
    EVP_PKEY* key;
    QByteArray publicKey;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzKey fuzzKey;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    VersionFileInfo info = parseVersionFile(bytes);

    // As the server sent it: only a signature by this key would pass, and the
    // input holds none the fuzzer could know.
    if (verifyRelease(info, fuzzKey.publicKey))
        std::abort();

    // Signed: passes exactly when Size and SHA256 describe an installer.
    info.signature = fuzzKey.sign(releaseManifest(info));
    const std::optional<SignedRelease> release = verifyRelease(info, fuzzKey.publicKey);
    if (release && (release->size <= 0 || release->sha256.size() != 32 ||
                    release->fileStamp != info.fileStamp || release->filename != info.filename))
        std::abort();
    VersionFileInfo restamped = info;
    restamped.fileStamp += QLatin1Char('0');
    if (verifyRelease(restamped, fuzzKey.publicKey))
        std::abort(); // the stamp is part of what is signed

    const QString local = QStringLiteral("202403151030");
    try {
        const UpdateDecision d = decideUpdate(info.fileStamp, local);
        if ((d == UpdateDecision::NoInformation) == IsAllDigits(info.fileStamp))
            std::abort();
    } catch (const StampError&) {
        if (!IsAllDigits(info.fileStamp))
            std::abort(); // only a stamp of digits gets as far as its date
    }
    (void)installerExtension(info.filename);
    return 0;
}
