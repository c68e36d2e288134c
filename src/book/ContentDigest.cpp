#include "book/ContentDigest.h"

#include <QCryptographicHash>

#include <cstring>

std::int64_t contentFingerprint(const QByteArray& bytes)
{
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    std::int64_t value = 0;
    // Keeps the first 8 of the digest's 32 bytes in the machine's own byte order.
    std::memcpy(&value, digest.constData(), sizeof value);
    return value;
}
