#pragma once

#include "model/BuildRecord.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The rules of switching a library book to the single M4B file its last build
// produced: whether it can switch now (and if not, the one reason), which
// files are the same file, and which former sources may go to the trash.
namespace BuildAdoption {

enum class Blocker { neverBuilt, notASingleFile, unbuiltEdits, outputMissing, alreadyAdopted };

struct Verdict {
    std::optional<QUrl> target;     // ready: the built file as its bookmark resolves
    std::optional<Blocker> blocker; // blocked: the first reason that applies
    static Verdict ready(const QUrl& url) { return Verdict{url, std::nullopt}; }
    static Verdict blocked(Blocker why) { return Verdict{std::nullopt, why}; }
    bool isReady() const { return target.has_value(); }
    bool operator==(const Verdict& other) const = default;
};

// What the verdict reads of the open book.
struct OpenBook {
    bool isOpen = false;
    std::optional<BuildRecord> lastBuild;
    std::int64_t revision = 0;
    std::int64_t builtRevision = 0;
    QList<QUrl> sourceURLs;
};

// Where a build output's stored bookmark leads now; nothing when it has no
// bookmark, does not resolve or the file cannot be reached.
using OutputResolver = std::function<std::optional<QUrl>(const BuildRecord::Output&)>;

// The verdict, first deciding step wins: no open book or no outputs (never
// built), not exactly one M4B file, edits since the build, the built file
// unreachable, the book already reading only from it; else ready. The first
// output is resolved before any check, whatever they find.
Verdict verdict(const OpenBook& book, const OutputResolver& resolve);

// The path keys of the URLs (links resolved, cleaned, lower-case): a local
// file's path, the path of any other URL. Each folder is resolved once.
QSet<QString> pathKeySet(const QList<QUrl>& urls);

// The former sources when the book switches to `target`. The trash
// candidates, in order and each file once: never the target, never a file
// another book stores, and not a file stored for this book under another
// path whose name another book also stores. Shared, in order: every other
// source that is not the target.
struct FormerSources {
    QList<QUrl> trashCandidates;
    QList<QUrl> sharedWithOtherBooks;
};
FormerSources formerSources(const QList<QUrl>& sources, const QUrl& target, const QSet<QString>& otherBooksKeys,
                            const QSet<QString>& otherBooksNames, const QSet<QString>& ownStoredKeys);
QList<QUrl> trashCandidates(const QList<QUrl>& sources, const QUrl& target, const QSet<QString>& otherBooksKeys,
                            const QSet<QString>& otherBooksNames, const QSet<QString>& ownStoredKeys);

} // namespace BuildAdoption
