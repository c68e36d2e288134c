/*
 * Stores a local file's path with its device and inode as compact JSON, and reads that back in two
 * ways. resolve looks at the disk and tells whether the same file is still at the path. remembered
 * only decodes what was stored, so it also answers for a file that is gone. Both refuse data whose
 * kind differs or whose path is empty. Size and times are extras that a valid bookmark may lack.
 */
#include "platform/SecurityScopedBookmark.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <sys/stat.h>

namespace {

// Written into each bookmark and compared on reading: changing it makes every bookmark stored
// before unreadable.
constexpr const char* kind = "tolvane.bookmark";

struct Identity {
    qint64 device = 0;
    qint64 inode = 0;
};

std::optional<Identity> identityOf(const QString& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link is identified by the file it points to, and a
    // dangling link counts as no file.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return Identity{static_cast<qint64>(st.st_dev), static_cast<qint64>(st.st_ino)};
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

std::optional<QByteArray> SecurityScopedBookmark::create(const QUrl& url, QString* error)
{
    if (!url.isLocalFile()) {
        setError(error, QStringLiteral("The URL is not a local file URL."));
        return std::nullopt;
    }
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    const auto identity = identityOf(path);
    if (!identity) {
        setError(error, QStringLiteral("The file \u201C%1\u201D couldn\u2019t be opened because there is no such file.")
                            .arg(QFileInfo(path).fileName()));
        return std::nullopt;
    }
    QJsonObject o;
    o.insert(QStringLiteral("kind"), QString::fromLatin1(kind));
    o.insert(QStringLiteral("path"), path);
    // Numbers are stored as text because a JSON number held as a double is exact only up to 2^53,
    // about 9e15, while nanoseconds since 1970 are around 1.7e18.
    o.insert(QStringLiteral("device"), QString::number(identity->device));
    o.insert(QStringLiteral("inode"), QString::number(identity->inode));
    // When the content identity cannot be had, the bookmark is still made, without these two
    // fields.
    if (const auto content = FileContentIdentity::of(path)) {
        o.insert(QStringLiteral("size"), QString::number(content->size));
        o.insert(QStringLiteral("modifiedNs"), QString::number(content->modifiedNs));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<SecurityScopedBookmark::Resolved> SecurityScopedBookmark::resolve(const QByteArray& data, QString* error)
{
    // Data that is not JSON gives an empty object, so it fails the path check below.
    const QJsonObject o = QJsonDocument::fromJson(data).object();
    const QString path = o.value(QStringLiteral("path")).toString();
    if (o.value(QStringLiteral("kind")).toString() != QLatin1String(kind) || path.isEmpty()) {
        setError(error, QStringLiteral("The bookmark data isn\u2019t in the correct format."));
        return std::nullopt;
    }
    const auto identity = identityOf(path);
    if (!identity) {
        setError(error, QStringLiteral("The file \u201C%1\u201D couldn\u2019t be found.").arg(QFileInfo(path).fileName()));
        return std::nullopt;
    }
    // A file edited in place keeps its inode and counts as the same. One replaced by a rename, say
    // inode 500 by 612, still resolves, but with the flag set. A moved file is not searched for.
    const bool same = o.value(QStringLiteral("device")).toString() == QString::number(identity->device)
        && o.value(QStringLiteral("inode")).toString() == QString::number(identity->inode);
    return Resolved{QUrl::fromLocalFile(path), !same};
}

std::optional<SecurityScopedBookmark::Remembered> SecurityScopedBookmark::remembered(const QByteArray& data)
{
    const QJsonObject o = QJsonDocument::fromJson(data).object();
    Remembered r;
    r.path = o.value(QStringLiteral("path")).toString();
    if (o.value(QStringLiteral("kind")).toString() != QLatin1String(kind) || r.path.isEmpty())
        return std::nullopt;
    bool ok[4] = {};
    // Device and inode are required: a missing field reads as empty text, which does not parse,
    // and the whole bookmark is refused.
    r.identity.device = o.value(QStringLiteral("device")).toString().toULongLong(&ok[0]);
    r.identity.inode = o.value(QStringLiteral("inode")).toString().toULongLong(&ok[1]);
    if (!ok[0] || !ok[1])
        return std::nullopt;
    r.identity.size = o.value(QStringLiteral("size")).toString().toLongLong(&ok[2]);
    r.identity.modifiedNs = o.value(QStringLiteral("modifiedNs")).toString().toLongLong(&ok[3]);
    // Size and modification time count only as a pair: with a size of 1200 but no time, hasContent
    // is false and the size goes back to 0.
    r.hasContent = ok[2] && ok[3];
    if (!r.hasContent)
        r.identity.size = r.identity.modifiedNs = 0;
    // Kept for a build's outputs: what a rewrite in place changes.
    bool known = false;
    // create does not write this field or edgeDigest, so both read as 0 from its bookmarks. They
    // are also zeroed without the size and time pair.
    r.identity.changedNs = o.value(QStringLiteral("changedNs")).toString().toLongLong(&known);
    if (!known || !r.hasContent)
        r.identity.changedNs = 0;
    r.identity.edgeDigest = o.value(QStringLiteral("edgeDigest")).toString().toULongLong(&known);
    if (!known || !r.hasContent)
        r.identity.edgeDigest = 0;
    return r;
}
