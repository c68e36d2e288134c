#pragma once

// The small file operations on the outputs of a library book's last build:
// reach a previous output again, move a superseded one to the trash, and tell
// whether two paths name the same file (device and inode).

#include "model/BuildRecord.h"

#include <QList>
#include <QUrl>

#include <optional>

class FileOperations;

class BuildOutputOwnership {
public:
    struct ScopedOutput {
        QUrl url;
        bool started = false; // access was started; the holder stops it when done
        bool operator==(const ScopedOutput&) const = default;
    };

    // The previous output when its stored reference resolves and the item is still there.
    static std::optional<ScopedOutput> resolveScopedOutput(const BuildRecord::Output& output, bool startAccess);
    // True when nothing is left at the URL (nothing was there, or it went to the trash).
    static bool moveToTrash(const QUrl& url);
    static bool moveToTrash(const QUrl& url, FileOperations& files);
    // Whether the two URLs name one file; false when either cannot be read.
    static bool isSameFile(const QUrl& a, const QUrl& b);
    // Whether the file under the output's name is still the one its build
    // wrote: the identity its stored reference recorded when the build ended.
    // A file put under the name since (another file, even with the same
    // bytes) is not; false without a reference or when nothing is there.
    // This is the one rule every road follows before it replaces or trashes
    // a file under a name of the book's last build.
    static bool isAsBuilt(const BuildRecord::Output& output);
    // The stored reference of a build's output at `url`: the library's, with
    // what a rewrite of the file in place changes (its change time and the
    // digest of its first and last blocks), so that a file rewritten at the
    // same size with its time put back is not taken for the build's.
    static std::optional<QByteArray> bookmarkOf(const QUrl& url);
    // The outputs of the record that are as built now.
    static QList<QUrl> asBuiltOutputs(const BuildRecord& record);
    // The application itself has rewritten the files of the record's outputs
    // at `rewritten` in place (found as built before it wrote): each is
    // remembered as it is now, so that it stays the build's own. The others
    // are kept as they were.
    static BuildRecord rememberedAfterRewrite(BuildRecord record, const QList<QUrl>& rewritten);
};
