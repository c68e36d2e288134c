#include "book/ChapterCoverDigest.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace {

struct Remembered {
    // Holds the bytes' shared data, so their address cannot be reused by
    // other bytes while the entry lives.
    QByteArray bytes;
    QByteArray digest;
};

struct Memo {
    QMutex lock;
    QHash<QUuid, Remembered> entries;
    std::atomic<quint64> computed {0};
};

Memo& memo()
{
    static Memo m;
    return m;
}

bool sameData(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && a.constData() == b.constData();
}

} // namespace

namespace ChapterCoverDigest {

QByteArray compute(const QByteArray& bytes)
{
    ++memo().computed;
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray of(const QUuid& chapterID, const QByteArray& bytes)
{
    Memo& m = memo();
    {
        QMutexLocker guard(&m.lock);
        const auto it = m.entries.constFind(chapterID);
        if (it != m.entries.cend() && sameData(it->bytes, bytes))
            return it->digest;
    }
    const QByteArray digest = compute(bytes);
    QMutexLocker guard(&m.lock);
    // Chapters of books closed long ago are let go now and then.
    if (m.entries.size() >= 4096 && !m.entries.contains(chapterID))
        m.entries.clear();
    m.entries.insert(chapterID, Remembered {bytes, digest});
    return digest;
}

quint64 computations()
{
    return memo().computed.load();
}

} // namespace ChapterCoverDigest
