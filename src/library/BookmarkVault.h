#pragma once

#include "library/BinaryPlist.h"
#include "library/LibraryFileOperations.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// A bookmark for a source file could not be made.
class BookmarkVaultError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reader and writer of one book's "bookmarks.plist": a binary property
// list {version, entries: [{originalPath, bookmark}]} holding a bookmark for
// every source file with the path it had when the bookmark was made.
//
// A bookmark here is the file's path and identity (device, inode), plus the
// mount point of its volume and its path below it, so that a disk mounted
// again somewhere else is found (and reported stale). Starting and stopping
// access do nothing on this platform.
class BookmarkVault {
public:
    struct ResolvedSource {
        QUrl url;
        bool wasStale = false;
        bool isReachable = false;
        bool operator==(const ResolvedSource& other) const = default;
    };
    // Stored URL -> resolution, one per stored path, in file order (a later
    // entry with the same path replaces the earlier result).
    using Resolutions = std::vector<std::pair<QUrl, ResolvedSource>>;

    struct Entry {
        QString originalPath;
        QByteArray bookmark;
        bool operator==(const Entry& other) const = default;
    };
    struct Persisted {
        int64_t version = 1;
        QList<Entry> entries;
        bool operator==(const Persisted& other) const = default;

        QByteArray encode() const;
        // Nothing when the bytes are no such property list (root without
        // "version" or "entries", an entry without both keys, wrong kinds).
        static std::optional<Persisted> decode(const QByteArray& bytes);
    };

    // `fileOperations` null: the default ones. A vault that is not
    // `writable` (the library lock is held elsewhere) changes no file.
    BookmarkVault(QString fileURL, bool securityScoped, LibraryFileOperations* fileOperations = nullptr,
                  bool writable = true);

    const QString& fileURL() const { return m_file; }
    bool securityScoped() const { return m_securityScoped; }

    // Merges bookmarks for the URLs not stored yet. A file that exists but
    // cannot be read is moved to "bookmarks.plist.corrupt" first. Throws
    // BookmarkVaultError, LibraryFileError or LibraryPersistenceError (readOnly).
    void addSources(const QList<QUrl>& urls);
    // Replaces the entries whose stored path is a key; returns how many. Throws
    // when the rewrite fails.
    int relinkSources(const QMap<QString, QUrl>& mapping);
    QStringList storedOriginalPaths() const;
    // Resolves every entry, refreshing stale ones that are reachable (written back).
    Resolutions resolveAll() const;
    QList<QUrl> startAccessingAll() const;

    // The bookmark data of an existing local file; nothing (with a reason) otherwise.
    static std::optional<QByteArray> makeBookmark(const QUrl& url, QString* error = nullptr);
    struct Resolution {
        QUrl url;
        bool isStale = false;
    };
    // Where the bookmarked file is now; nothing when it cannot be found.
    static std::optional<Resolution> resolveBookmark(const QByteArray& bookmark);

    // The whole file, when it reads and decodes.
    std::optional<Persisted> read() const;

private:
    void write(const Persisted& persisted) const;
    LibraryFileOperations& files() const;

    QString m_file;
    bool m_securityScoped = false;
    LibraryFileOperations* m_fileOperations = nullptr;
    bool m_writable = true;
};
