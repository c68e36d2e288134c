#pragma once

#include <QMimeType>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>

// Which files the import takes as media: audio by extension or content type,
// checked against the header bytes its extension promises and a size limit;
// video by extension or content type alone. Every table is built once, on
// first use, and only read afterwards. No operation reports an error: a file
// that cannot be read fails the header check.
// What the start of a Matroska or WebM file says of its tracks.
namespace MatroskaContent {

struct Tracks {
    int audio = 0;
    int video = 0;
    bool complete = false; // the whole track list was among the bytes
};

// The tracks the list among `firstBytes` (the file's start) names.
Tracks tracksIn(const QByteArray& firstBytes);
// A whole track list of audio tracks and no video.
bool holdsOnlyAudio(const Tracks& tracks);
// The same of the track list among `firstBytes`.
bool holdsOnlyAudio(const QByteArray& firstBytes);
// The same of the file's first 64 KiB, or its first mebibyte where the list
// runs on past them; false when it cannot be read.
bool holdsOnlyAudio(const QString& path);

} // namespace MatroskaContent

namespace SupportedAudioTypes {

// The fourteen lower-case extensions, without the dot.
const QSet<QString>& extensions();
// Content types (MIME types) that count as audio, without duplicates, in table order.
const QList<QMimeType>& utTypes();
// The same followed by the folder type ("inode/directory").
QList<QMimeType> utTypesWithFolders();

inline constexpr std::uint64_t maxFileSize = 34359738368ULL;  // 32 GiB

bool isSupported(const QUrl& url);
// The first (at most 12) bytes of the file match its extension.
bool hasValidHeader(const QUrl& url);
// Header bytes against an extension (lower case), as hasValidHeader judges them.
bool headerMatches(const QByteArray& firstBytes, const QString& extension);
bool isWithinSizeLimit(const QUrl& url);
// isSupported, then hasValidHeader, then isWithinSizeLimit.
bool isImportable(const QUrl& url);

} // namespace SupportedAudioTypes

namespace SupportedVideoTypes {

// The twenty-one lower-case extensions, without the dot.
const QSet<QString>& extensions();
const QList<QMimeType>& utTypes();
// Audio types, video types, then the folder type; made anew on each call.
QList<QMimeType> importableTypes();

bool isSupported(const QUrl& url);

} // namespace SupportedVideoTypes

// Sets with which the drop targets pick sidecar chapter files out of a drop.
namespace DropClassification {

const QSet<QString>& droppedSidecarExtensions();   // "cue", "ffmetadata", "xml", "txt"
const QSet<QString>& ignoredSidecarFileNames();    // "readme.txt", ...
const QSet<QString>& droppedAudioExtensions();     // nine audio extensions
// Extension in the sidecar set and file name not among the ignored names.
bool isSidecarChapterFile(const QUrl& url);

} // namespace DropClassification
