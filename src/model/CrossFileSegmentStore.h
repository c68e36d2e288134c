#pragma once

// The cross-file segment list: the exact file spans of a chapter that begins
// inside one source file and ends inside another, kept as a marker followed
// by a JSON array in the comment of a track of the chapter.
//
// A comment comes from a file's own tags, so the reader trusts no path in it:
// a span is read only when its path is one of the book's source files, and
// any "." or ".." component refuses it.

#include "model/Bookmark.h"
#include "model/Track.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace CrossFileSegmentStore {

inline constexpr const char* marker = "__CROSS_FILE_SEGMENTS__:";
// Most spans one list may hold.
inline constexpr qsizetype maximumSegments = 1000;

struct Segment {
    QUrl url;
    double segStart = 0;
    double segDuration = 0;
    bool isFullTrack = false;

    bool operator==(const Segment& other) const = default;
};

// The source files a segment list may name: the cleaned absolute paths of the
// files that the given tracks or chapters play. A chapter laid across several
// files has a track for each; one saved before that names only the first, so
// a file lying wholly inside it is known only from the book's own file list:
// pass that list as well wherever it is at hand.
class SourceFiles {
public:
    SourceFiles() = default;
    explicit SourceFiles(const QList<Track>& tracks);
    explicit SourceFiles(const QList<Bookmark>& chapters);
    SourceFiles(const QList<Bookmark>& chapters, const QList<Track>& bookFiles);
    void add(const QUrl& fileURL);
    bool contains(const QString& absolutePath) const;
    bool isEmpty() const { return m_paths.isEmpty(); }

private:
    QSet<QString> m_paths;
};

// The marker and the compact JSON array; "__CROSS_FILE_SEGMENTS__:[]" for an
// empty list or when a time is not a finite number.
QString encode(const QList<Segment>& segments);

// The spans behind the first marker in `text`; none when there is no marker,
// the rest is not exactly one JSON array of objects, it holds more than
// 1000 elements, or no element gives a span of one of `sources`.
std::optional<QList<Segment>> decode(const std::optional<QString>& text, const SourceFiles& sources);

// One span from one parsed JSON object; none when a member is missing or of
// the wrong kind, the path has a "." or ".." component, or the path is not
// one of `sources`.
std::optional<Segment> parseSegment(const Json& object, const SourceFiles& sources);

// The file of every decoded span, in order, duplicates kept; empty when decode gives none.
QList<QUrl> sourceURLs(const std::optional<QString>& text, const SourceFiles& sources);

} // namespace CrossFileSegmentStore
