#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

// A series name and position proposed for books added one per folder, from
// folder names alone: books whose folders begin with a number ("1. Low Water",
// "2 - High Water") and lie side by side in one parent are taken to be a
// series named after that parent, unless the parent is a generic container
// ("Downloads", "Audio Books") or a year. Reads no tags, touches no file; safe
// on any thread.
namespace LibrarySeriesHeuristic {

struct Guess {
    std::optional<QString> name;
    std::optional<std::int64_t> index; // 1 or more
    bool operator==(const Guess&) const = default;
};

// One guess per root, in the same order; a root may occur more than once.
QList<Guess> guess(const QList<QUrl>& roots);

// The number one to three digits long that a name begins with, before a
// full stop, underscore, closing parenthesis or hyphen; none for 0.
std::optional<std::int64_t> leadingIndex(const QString& name);
// The series name a parent folder offers: its cleaned name, unless it is
// blank, the file-system root, generic or a bare four-digit year.
std::optional<QString> seriesName(const QUrl& parent);
bool isGenericFolderName(const QString& name);
// Lower-case folder names that never name a series.
const QSet<QString>& genericFolderNames();

} // namespace LibrarySeriesHeuristic
