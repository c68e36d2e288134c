/*
 * Reads, replaces and deletes a small text file holding one access key, with no copy kept in
 * memory, so each call sees the file as it is at that moment. Reading and saving both narrow the
 * file to its owner, and saving goes through a temporary file in the same folder. Failures reach
 * the caller as a return value and, for saving and removing, also as a log line that names the
 * reason but not the key.
 */
#include "lookup/TmdbKeyStore.h"

#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
const QString logArea = QStringLiteral("Lookup");
// Qt may report the owner's rights under the User flags too, so key() lets both pairs pass before
// it narrows a file.
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Far larger than any key; a bigger file is not read.
constexpr qint64 largestKeyFile = 4096;
} // namespace

TmdbKeyStore::TmdbKeyStore(QString dataFolder) : m_dataFolder(std::move(dataFolder))
{
}

// The folder is worked out anew on each call; without a given folder it follows the application's
// data location.
QString TmdbKeyStore::folder() const
{
    if (!m_dataFolder.isEmpty())
        return m_dataFolder;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString TmdbKeyStore::filePath() const
{
    return QDir(folder()).filePath(QString::fromLatin1(fileName));
}

std::optional<QString> TmdbKeyStore::key() const
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file that others may read is narrowed before its key is used.
    if ((file.permissions() & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) != 0)
        file.setPermissions(ownerOnly);
    // The size is tested before readAll(), so an oversized file is not loaded into memory; it
    // counts as no key.
    if (file.size() > largestKeyFile)
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool TmdbKeyStore::save(const QString& key, QString* error)
{
    const QString trimmed = key.trimmed();
    // Blank input means removal, so the file is not left holding only a line break.
    if (trimmed.isEmpty())
        return remove(error);
    // The folder must exist before the temporary file is made in it; sharing the folder also keeps
    // rename() within one file system, where it can work.
    const QString dir = folder();
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("The data folder cannot be created");
        Log::error(logArea, QStringLiteral("Failed to save TMDB access key: the data folder cannot be created"));
        return false;
    }
    // A temporary file is made with mode 0600 from the start.
    QTemporaryFile temporary(QDir(dir).filePath(QString::fromLatin1(fileName) + QStringLiteral(".XXXXXX")));
    // The final line break is stripped again by trimmed() in key().
    const QByteArray bytes = trimmed.toUtf8() + '\n';
    // The steps stop at the first failure, and a short write counts as one, so a partly written
    // file is not renamed over the old key.
    bool written = temporary.open() && temporary.setPermissions(ownerOnly) && temporary.write(bytes) == bytes.size()
        && temporary.flush();
    QString reason = temporary.errorString();
    if (written) {
        temporary.close();
        // rename(2) replaces the old file in one step.
        written =
            ::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(filePath()).constData())
            == 0;
        if (!written)
            reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    // On this path auto-removal is still on, so the temporary file is deleted when the function
    // returns.
    if (!written) {
        if (error)
            *error = reason;
        Log::error(logArea, QStringLiteral("Failed to save TMDB access key: %1").arg(reason));
        return false;
    }
    // After the rename the temporary name no longer belongs to this object, so its destructor must
    // not delete by it.
    temporary.setAutoRemove(false);
    QFile::setPermissions(filePath(), ownerOnly);
    Log::info(logArea, QStringLiteral("Saved TMDB access key"));
    return true;
}

bool TmdbKeyStore::remove(QString* error)
{
    QFile file(filePath());
    // Nothing to delete is success, since the wanted state already holds.
    if (!file.exists())
        return true;
    if (!file.remove()) {
        if (error)
            *error = file.errorString();
        Log::error(logArea, QStringLiteral("Failed to remove TMDB access key: %1").arg(file.errorString()));
        return false;
    }
    Log::info(logArea, QStringLiteral("Removed TMDB access key"));
    return true;
}

// save() and key() do not apply this test, so a caller that needs the form checks it itself. The
// whole text must match: 31 digits, or 32 with a capital A, are refused.
bool TmdbKeyStore::isWellFormed(const QString& key)
{
    // Anchored on the whole text: a "$" alone would let a final line break through.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    return form.match(key).hasMatch();
}
