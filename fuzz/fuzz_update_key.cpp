// The update key and signature decoding: a public key in either form (raw 32
// bytes or DER SubjectPublicKeyInfo, base64), a base64 signature and a message.
// Input: key line, signature line, then the message.
#include "webupdate/Signature.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype first = input.indexOf('\n');
    const qsizetype second = first < 0 ? -1 : input.indexOf('\n', first + 1);
    const QByteArray key = first < 0 ? input : input.left(first);
    const QByteArray signature =
        first < 0 ? QByteArray() : input.mid(first + 1, second < 0 ? -1 : second - first - 1);
    const QByteArray message = second < 0 ? QByteArray() : input.mid(second + 1);

    const bool usable = publicKeyUsable(key);
    QString why;
    const bool valid = verifySignature(message, signature, key, &why);
    if (valid && (!usable || !why.isEmpty()))
        std::abort();
    if (!valid && why.isEmpty())
        std::abort(); // every refusal gives its reason
    return 0;
}
