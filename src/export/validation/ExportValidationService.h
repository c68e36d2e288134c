#pragma once

// Reads a finished build back and checks it against the book and the
// settings: file, audio stream, chapters, tags, language and cover. Every
// problem becomes a judged line of a report; nothing is thrown and nothing
// reaches the user interface. The text report goes into the diagnostic log.

#include "export/validation/ValidationReport.h"
#include "media/AudioSourceFormat.h"
#include "model/BookMetadata.h"
#include "model/Bookmark.h"
#include "model/ExportSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

// One tag of a file as the validation reads it back: an MP4 item-list item
// ("itsk" key space) or an ID3 frame ("id3").
struct ValidationTagItem {
    QString identifier; // key space, "/", key: "itsk/©nam", "id3/TLAN"
    QString keySpace;
    QString key;
    QString commonKey;  // "title", "artist", "albumName", "creationDate", "artwork", ... or empty
    std::optional<QString> stringValue;
    std::optional<qint64> numberValue;
    std::optional<QByteArray> dataValue;
    bool operator==(const ValidationTagItem&) const = default;
};

namespace ValidationTagIds {
inline const QString iTunesKeySpace = QStringLiteral("itsk");
inline const QString songName = QStringLiteral("itsk/©nam");
inline const QString album = QStringLiteral("itsk/©alb");
inline const QString artist = QStringLiteral("itsk/©ART");
inline const QString albumArtist = QStringLiteral("itsk/aART");
inline const QString composer = QStringLiteral("itsk/©wrt");
inline const QString releaseDate = QStringLiteral("itsk/©day");
inline const QString userGenre = QStringLiteral("itsk/©gen");
inline const QString userComment = QStringLiteral("itsk/©cmt");
inline const QString description = QStringLiteral("itsk/desc");
inline const QString copyright = QStringLiteral("itsk/cprt");
inline const QString publisher = QStringLiteral("itsk/©pub");
inline const QString encodedBy = QStringLiteral("itsk/©enc");
inline const QString trackNumber = QStringLiteral("itsk/trkn");
inline const QString discNumber = QStringLiteral("itsk/disk");
inline const QString coverArt = QStringLiteral("itsk/covr");
inline const QString grouping = QStringLiteral("itsk/©grp");
inline const QString id3Album = QStringLiteral("id3/TALB");
inline const QString id3Band = QStringLiteral("id3/TPE2");
inline const QString id3Composer = QStringLiteral("id3/TCOM");
inline const QString id3Year = QStringLiteral("id3/TYER");
inline const QString id3ContentType = QStringLiteral("id3/TCON");
inline const QString id3Language = QStringLiteral("id3/TLAN");
inline const QString id3Comments = QStringLiteral("id3/COMM");
inline const QString id3Copyright = QStringLiteral("id3/TCOP");
inline const QString id3EncodedBy = QStringLiteral("id3/TENC");
} // namespace ValidationTagIds

enum class ValidationMetadataFormat { iTunes, id3 };

class ExportValidationService {
public:
    static constexpr double matchTolerance = 2.0;
    static constexpr double failureThreshold = 5.0;
    static constexpr std::chrono::seconds loadDeadline{10};

    // Checks every file of the output and writes the text report to the
    // diagnostic log while a session runs. Throws nothing.
    void validate(const QUrl& output, const ExportSettings& settings, const BookMetadata& metadata,
                  const QList<Bookmark>& chapters) const;
    // The reports of every output file (what validate() prints).
    QList<FileValidationReport> validateAll(const QUrl& output, const ExportSettings& settings,
                                            const BookMetadata& metadata, const QList<Bookmark>& chapters) const;

    static QList<QUrl> filesToValidate(const QUrl& output);
    FileValidationReport validateFile(const QUrl& file, const ExportSettings& settings, const BookMetadata& metadata,
                                      const QList<Bookmark>& chapters, bool isPerChapterFile) const;
    // The language code of the first audio track (none for "und"), read within the load deadline.
    static std::optional<QString> readTrackLanguage(const QString& path);

    // Stream and chapter checks.
    static QList<ValidationCheck> checkCodec(const AudioSourceFormat& format, const ExportSettings& settings);
    static QList<ValidationCheck> checkSampleRate(const AudioSourceFormat& format, const ExportSettings& settings);
    static QList<ValidationCheck> checkChannels(const AudioSourceFormat& format, const ExportSettings& settings);
    static QList<ValidationCheck> checkBitrate(const AudioSourceFormat& format, const ExportSettings& settings);
    static QList<ValidationCheck> checkDuration(const AudioSourceFormat& format, const QList<Bookmark>& chapters);
    // One frame of the built audio for each source file of the chapters, in
    // seconds: the built length may lie `framesShortPerPart` of them below
    // the chapters' imported total and `framesLongPerPart` above it (a join
    // plays each later part's priming).
    static double framePerPart(const AudioSourceFormat& format, const QList<Bookmark>& chapters);
    static constexpr double framesShortPerPart = 1;
    static constexpr double framesLongPerPart = 3;
    // ffmpeg's description of the file read back for its chapters (within the load deadline).
    static QList<ParsedChapter> readChapterDump(const QString& path);
    static QList<ParsedChapter> parseChapterDump(const QString& text);
    static QList<ValidationCheck> checkChapterList(const QList<ParsedChapter>& parsed, const QList<Bookmark>& chapters);
    // One comparison entry per chapter (title and length against the chapter
    // read back at its place), and a "Chapter N Position" check for each gap
    // or overlap of more than the match tolerance between chapters read back.
    static void compareChapters(const QList<ParsedChapter>& parsed, const QList<Bookmark>& chapters,
                                FileValidationReport& report);
    static QString codecDisplayName(const QString& lowerCasedCodec);

    // Tag reading and comparison.
    static QList<ValidationTagItem> loadMetadataItems(const QString& path, ValidationMetadataFormat format);
    static const ValidationTagItem* findItem(const QList<ValidationTagItem>& items, const QString& key);
    static quint32 fourCharCode(const QString& key);
    static std::optional<QString> readStringValue(const QList<ValidationTagItem>& items,
                                                  const std::optional<QString>& identifier,
                                                  const std::optional<QString>& commonKey,
                                                  const std::optional<QString>& key);
    static std::optional<qint64> readIntegerValue(const QList<ValidationTagItem>& items,
                                                  const std::optional<QString>& identifier,
                                                  const std::optional<QString>& key);
    static std::optional<QString> readNumberPair(const QList<ValidationTagItem>& items, const QString& identifier);
    static std::optional<QByteArray> readDataValue(const QList<ValidationTagItem>& items,
                                                   const std::optional<QString>& identifier,
                                                   const std::optional<QString>& commonKey,
                                                   const std::optional<QString>& key);
    using NameAndNumber = std::pair<std::optional<QString>, std::optional<QString>>;
    static NameAndNumber splitSeriesGrouping(const QString& text);
    static NameAndNumber splitSeriesSortTitle(const QString& text);
    static std::optional<ValidationStatus> compareTagValue(const std::optional<QString>& found,
                                                           const std::optional<QString>& expected);
    static std::optional<ValidationStatus> compareTagValueByPrefix(const std::optional<QString>& found,
                                                                   const std::optional<QString>& expected);
    static QList<MetadataEntry> makeMetadataDump(const QList<ValidationTagItem>& items, const BookMetadata& metadata,
                                                 const QString& pathExtension, bool isPerChapterFile);
    static QList<ValidationCheck> checkTags(const QList<ValidationTagItem>& items, const BookMetadata& metadata,
                                            const QString& pathExtension, bool isPerChapterFile);
    static QList<ValidationCheck> checkCoverArt(const QList<ValidationTagItem>& items,
                                                const std::optional<QByteArray>& coverBytes);

    // Report text.
    static QString formatSize(std::uint64_t bytes);
    static QString formatTime(double seconds);
    static QString makeReportText(const QList<FileValidationReport>& reports, const ExportSettings& settings,
                                  const QDateTime& now = QDateTime::currentDateTime());
};

// Sorts file URLs in place by their file names, numbers by value (stable).
void sortURLsByFileName(QList<QUrl>& urls);
