#pragma once

// Every build from the export window works on copies of the book's source
// files. SandboxFileManager makes those copies in a per-build work folder
// ("TolvaneExport-<UUID>", mode 0700, copies 0600) inside the application's
// private work folder, tells a vanished source from an unreadable one, and
// removes the folder when the build is over. A folder is owned by the
// running instance that made it (a lock file beside it), so the sweep at quit
// removes only leftovers no running instance owns.
//
// A source is identified by its device and inode: one file reached twice
// (two tracks, a link) is copied once, while two different files of equal
// name and size are both copied.

#include "platform/CancellationToken.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <string>

class SandboxCopyError : public std::exception {
public:
    enum class Reason {
        unknown,          // the file was there and readable, and the copy still failed
        notFound,         // the source does not exist
        permissionDenied, // the source exists but cannot be read
        noSpace,          // the work folder's disk is full
    };
    SandboxCopyError(QString filename, Reason reason, QString underlying = {});
    const QString& filename() const { return m_filename; }
    Reason reason() const { return m_reason; }
    const QString& underlying() const { return m_underlying; }
    // The localised text shown for the failure.
    QString errorDescription() const;
    const char* what() const noexcept override;

private:
    QString m_filename;
    Reason m_reason;
    QString m_underlying;
    mutable std::string m_what;
};

// The copy was cancelled; nothing half-written is left behind.
class SandboxCopyCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The copy of the sources was cancelled."; }
};

class SandboxFileManager {
public:
    static constexpr const char* folderPrefix = "TolvaneExport-";
    static constexpr qint64 chunkSize = 8 * 1024 * 1024;

    // `workRoot`: where the per-build folders go; empty: the application's
    // private work folder (its cache folder's "Export").
    explicit SandboxFileManager(QString workRoot = {});

    static QString defaultWorkRoot();
    const QString& workRoot() const { return m_workRoot; }

    // Creates a new private per-build folder owned by this instance; throws
    // FileOperationError when it cannot be made.
    QString createTempDirectory() const;

    // One copy per source, in the order of `sources`. Throws SandboxCopyError
    // or SandboxCopyCancelled; copies already made stay (the caller removes the folder).
    QList<QUrl> copySources(const QList<QUrl>& sources, const QString& tempDir,
                            const CancellationToken* token = nullptr) const;

    // The names of the files that do not exist or cannot be read, in input order.
    static QStringList inaccessibleFileNames(const QList<QUrl>& urls);

    // Removes a per-build folder and gives up its ownership; reports nothing.
    static void cleanup(const QString& tempDir);
    // The same beside the calling thread: the window's thread hands a
    // finished build's folder over instead of waiting for the disk.
    static void cleanupAside(const QString& tempDir);

    // Removes every per-build folder in the work root that no running
    // instance owns (this instance's own included: it is about to end).
    void removeStaleExportFolders() const;

    // Copies one file (reflink, else copy_file_range on one file system,
    // else a streamed copy synced to storage), 0600, with the source's
    // modification time. Throws
    // SandboxCopyCancelled (leaving nothing at `to`) or FileOperationError.
    static void copyFile(const QString& from, const QString& to, const CancellationToken* token);

private:
    QString m_workRoot;
};
