#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// How the audio files found under one dropped folder divide into books: the
// folder tree below the root is rebuilt from the file paths, a folder of audio
// files is one book, disc and part folders ("CD1", "CD2", "Part 1", "Part 2")
// fold into the book that holds them, and wrapper folders that hold nothing but
// one other folder are stepped through. Above a ceiling of files the structure
// is not analysed. Pure functions over URLs and names, safe on any thread; the
// file system is only asked to resolve symbolic links.
//
// Names are matched with regular expressions searched anywhere unless
// anchored; trimming removes spaces and tabs (not line breaks) from both ends.
namespace LibraryFolderScan {

struct BookGroup {
    QUrl root;         // the folder that names the book
    QList<QUrl> files; // its audio files in scan order, exactly as given
    int partCount = 0; // disc or part folders folded in
    // Formed at the only non-empty subfolder of a folder without audio of its own.
    bool isWrapped = false;

    QString id() const { return root.path(); }
    bool operator==(const BookGroup&) const = default;
};

struct Result {
    QList<BookGroup> groups;
    // More files than the ceiling: only the first part was taken, unanalysed.
    bool wasTruncated = false;
    bool operator==(const Result&) const = default;
};

Result scan(const QUrl& root, const QList<QUrl>& files, int maxDepth, int maxFiles);

// A book title made from a folder or file name: a leading number with its
// separator and a trailing "(1998)" or "[1998]" are dropped.
QString cleanTitle(const QString& name);
// Whether a folder name can name a book: not blank, no disc folder, no bare number.
bool isMeaningfulName(const QString& name);
// "CD1", "Disc 2", "disk-03" and the Russian words for disc, part, book and volume.
bool isDiscFolderName(const QString& name);

// The name without spaces and tabs at either end.
QString trimmedName(const QString& name);

struct TrailingNumber {
    QString stem;
    int number = 0;
    int digitCount = 0;
};
std::optional<TrailingNumber> trailingNumber(const QString& name);
// At least two names, each ending in a number of one or two digits after one
// common stem, the numbers distinct, from 0 or 1 upwards without a gap.
bool isNumberedSequence(const QStringList& names);

} // namespace LibraryFolderScan
