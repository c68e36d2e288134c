#pragma once

#include "import/tags/ChapterArtworkNormalizer.h"
#include "import/tags/CodePageText.h"
#include "import/tags/ExtractedTrackTags.h"
#include "import/tags/MetadataItem.h"
#include "media/MediaAsset.h"
#include "model/ChapterMarker.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// Reads the descriptive tags, artwork and text of one audio file. Stateless;
// every operation may run on any thread and never fails: a missing,
// unreadable or unparsable tag simply yields no value.
class BookMetadataExtractor {
public:
    BookMetadataExtractor() = delete;

    // ---- item lists and per-key readers
    // The five item lists of the file at `path`.
    static MetadataItemSets loadItemSets(const QString& path);
    // One file's tags reduced to one value per field.
    static ExtractedTrackTags extract(const MetadataItemSets& sets);

    using Reader = std::function<std::optional<QString>()>;
    // The first present result of the readers, tried in order (an empty text counts).
    static std::optional<QString> firstValue(const QList<Reader>& readers);
    static std::optional<QString> valueForIdentifier(const QList<MetadataItem>& items, const QString& identifier);
    static std::optional<QString> valueForCommonKey(const QList<MetadataItem>& items, const QString& commonKey);
    static std::optional<QString> valueForITunesKey(const QList<MetadataItem>& items, const QString& key, qint64 code);
    static std::optional<QString> valueForID3Frame(const QList<MetadataItem>& items, const QString& frame);

    // Repair, trim, and nothing when nothing is left.
    static std::optional<QString> normalizedTagText(const std::optional<QString>& text);
    // "3/12" -> 3, "/12" -> 12, "3a/12" -> nothing.
    static std::optional<qint64> leadingNumber(const std::optional<QString>& text);
    // The first "\b\d{4}\b" of the first candidate that has one.
    static std::optional<QString> firstFourDigitNumber(const QList<std::optional<QString>>& candidates);

    static bool isMovementNameItem(const MetadataItem& item);
    static bool isMovementNumberItem(const MetadataItem& item);
    // "^(.*?)\s(\d{2})\s([\p{Pd}]|[СсCc:])\s": the sort titles the program writes for series.
    static const QRegularExpression& sortNameSeriesPattern();
    // "^(.+?)\s*#\s*(\d+)$": groupings that end in a number sign and a number.
    static const QRegularExpression& groupingSeriesPattern();

    // ---- embedded artwork
    // The largest image among the first common artwork item and the iTunes cover items.
    static std::optional<QByteArray> loadArtworkData(const QList<MetadataItem>& common,
                                                     const QList<MetadataItem>& iTunes);
    // The first non-empty image of the file: iTunes cover art, then common artwork.
    static std::optional<QByteArray> loadFirstArtworkData(const QString& path);
    // Same, over items already read.
    static std::optional<QByteArray> firstArtworkData(const MetadataItemSets& sets);
    // The file's own cover: iTunes cover art first, then common artwork.
    static std::optional<QByteArray> loadEmbeddedCoverData(const QString& path);

    // ---- chapter marks from timed metadata
    // One chapter group of a file: its start, its items (title, picture).
    struct TimedChapterGroup {
        double start = 0;                     // seconds; may be NaN or negative when unknown
        QList<MetadataItem> items;            // common keys "title" / "artwork" mark their meaning
    };
    // The chapter marks an M4B or M4A file carries, with the pictures of its
    // chapter image track; empty for other extensions or on failure.
    static QList<ChapterMarker> extractChapters(const QString& path);
    // The same from a reading of the file already made: its chapters as
    // `opened` holds them and its tags as `tags` holds them.
    static QList<ChapterMarker> extractChapters(const QString& path, const MediaAsset& opened,
                                                const MetadataItemSets& tags);
    // The file's chapter groups (libavformat), in file order.
    static QList<TimedChapterGroup> loadChapterGroups(const QString& path);
    // The groups of an opened file's chapters.
    static QList<TimedChapterGroup> chapterGroups(const QList<MediaAsset::Chapter>& chapters);
    // Marks from groups: numbered titles where none, pictures that are the cover dropped.
    static QList<ChapterMarker> chapterMarks(const QList<TimedChapterGroup>& groups, const ChapterPictureCover& cover);

    // ---- tag text repair
    // HTML entities decoded and mis-decoded text repaired; absent only for an absent text.
    static std::optional<QString> repairTextEncoding(const std::optional<QString>& text);
    // The tag text cleaner used for chapter titles (same repair).
    static std::optional<QString> cleanText(const std::optional<QString>& text);
    // (marker count, Cyrillic count); the score of a text is their sum.
    static std::pair<int, int> mojibakeScore(const QString& text);
    static int cyrillicLetterCount(const QString& text);
    // The text's bytes in `source`, decoded as UTF-8 and as Windows-1251 (UTF-8 first).
    static QStringList reinterpretations(const QString& text, CodePage source);
    // The 92 named HTML entities, replaced in table order.
    static QString decodeNamedEntities(const QString& text);
    static int htmlEntityCount();
};
