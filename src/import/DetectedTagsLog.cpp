/*
 * Reads the first source file of a book and turns its tags, cover size and chapter count into a
 * fixed block of text lines for the diagnostic log. The work passes through three layers: one
 * starts a low-priority thread, the next checks the session and writes, the last reads the file
 * and formats. Whether a session is active is asked before the thread starts, again on that
 * thread, and once more after the slow file read. Nothing is kept between calls; the only shared
 * object is the logger.
 */
#include "import/DetectedTagsLog.h"

#include "platform/BackgroundWork.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/SoundPriority.h"
#include "import/tags/BookMetadataExtractor.h"

#include <QFileInfo>

namespace detected_tags_detail {

// Counted in UTF-16 units, as QString counts its size, not in bytes.
constexpr int longestValue = 120;

// An absent value and an empty one look the same in the log: both give "(none)".
QString text(const std::optional<QString>& value)
{
    if (!value || value->isEmpty())
        return QStringLiteral("(none)");
    // A value of exactly 120 units stays whole; one of 121 becomes its first 120 plus an ellipsis,
    // which shows that it was cut.
    if (value->size() > longestValue)
        return value->left(longestValue) + QChar(0x2026);
    return *value;
}

// Only an absent number gives "(none)"; a stored 0 is printed as "0".
QString number(const std::optional<qint64>& value)
{
    return value ? QString::number(*value) : QStringLiteral("(none)");
}

// The first iTunes item keyed "©lyr" (by key or by identifier).
std::optional<QString> lyrics(const QList<MetadataItem>& iTunes)
{
    // The first match decides even when its string is absent or empty; the block then shows
    // "(none)" and later items are not tried.
    for (const MetadataItem& item : iTunes) {
        if (item.keySpace != MetadataKeySpace::iTunes)
            continue;
        // In the identifier the © sign stands percent-encoded as %A9, hence the second spelling.
        if (item.keyText() == QStringLiteral("\u00A9lyr") || item.identifier.endsWith(QLatin1String("/%A9lyr")))
            return item.stringValue;
    }
    return std::nullopt;
}

} // namespace detected_tags_detail

namespace DetectedTagsLog {

QStringList detectedTagLines(const QString& path)
{
    using detected_tags_detail::number;
    using detected_tags_detail::text;
    // Tags, cover and lyrics all come from this one set of items; the chapters are loaded by a
    // separate call on the path.
    const MetadataItemSets sets = BookMetadataExtractor::loadItemSets(path);
    const ExtractedTrackTags tags = BookMetadataExtractor::extract(sets);
    const std::optional<QByteArray> cover = BookMetadataExtractor::firstArtworkData(sets);
    const qsizetype chapters = BookMetadataExtractor::loadChapterGroups(path).size();

    // The labels hold "©", so their bytes must be decoded as UTF-8.
    const auto line = [](const char* label, const QString& value) { return QString::fromUtf8(label) + value; };
    QStringList lines{QString(),
                      QStringLiteral("---- DETECTED TAGS (source: ") + QFileInfo(path).fileName() + QStringLiteral(") ")
                          + QString(20, QLatin1Char('-'))};
    // The narrator line shows the composer tag.
    lines << line("       Title (©nam) ............... ", text(tags.title))
          << line("       Album (©alb) ............... ", text(tags.album))
          << line("       Artist (©ART) .............. ", text(tags.artist))
          << line("       Album Artist (aART) ........ ", text(tags.albumArtist))
          << line("       Narrator (©wrt) ............ ", text(tags.composer))
          << line("       Year (©day) ................ ", text(tags.year))
          << line("       Genre (©gen) ............... ", text(tags.genre))
          << line("       Language (©lan) ............ ", text(tags.language)) << QString();
    lines << line("       Comment (©cmt) ............. ", text(tags.comment))
          << line("       Description (desc) ......... ", text(tags.description))
          << line("       Summary (ldes) ............. ", text(tags.summary))
          << line("       Lyrics (©lyr) .............. ", text(detected_tags_detail::lyrics(sets.iTunes)))
          << line("       Copyright (cprt) ........... ", text(tags.copyright))
          << line("       Publisher .................. ", text(tags.publisher))
          << line("       Encoded By (©enc) .......... ", text(tags.encodedBy))
          << line("       Encoding Tool (©too) ....... ", text(tags.encodedWith)) << QString();
    lines << line("       Track (trkn) ............... ", number(tags.trackNumber))
          << line("       Disc (disk) ................ ", number(tags.discNumber))
          << line("       Series Name ................ ", text(tags.seriesName))
          << line("       Series Index ............... ", number(tags.seriesIndex)) << QString();
    lines << line("       Sort Title (sonm) .......... ", text(tags.sortTitle))
          << line("       Sort Artist (soar) ......... ", text(tags.sortArtist))
          << line("       Sort Album (soal) .......... ", text(tags.sortAlbum))
          << line("       Sort Album Artist (soaa) ... ", text(tags.sortAlbumArtist)) << QString();
    // Whole KB, rounded down: 150000 bytes show as 146 KB, and a cover under 1024 bytes as 0 KB.
    // An empty cover counts as none.
    lines << line("       Cover Art (covr) ........... ",
                  cover && !cover->isEmpty()
                      ? QStringLiteral("present (") + QString::number(cover->size() / 1024) + QStringLiteral(" KB)")
                      : QStringLiteral("(none)"))
          << line("       Chapters ................... ",
                  chapters > 0 ? QString::number(chapters) + QStringLiteral(" chapters") : QStringLiteral("(none)"))
          << QString();
    return lines;
}

// Reads the file on the calling thread, so it blocks; the emptiness check must precede first().
void logDetectedSourceTags(const QList<Track>& tracks)
{
    ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
    if (!logger.isActive() || tracks.isEmpty())
        return;
    const QStringList lines = detectedTagLines(tracks.first().url().toLocalFile());
    // The session may have ended while the file was read.
    if (!logger.isActive())
        return;
    for (const QString& line : lines)
        logger.log(line);
}

void startLoggingDetectedSourceTags(const QList<Track>& tracks)
{
    // Checked on the caller's thread, so that no thread is started when there is nothing to log.
    if (!ExportDiagnosticLogger::shared().isActive() || tracks.isEmpty())
        return;
    // A thread of its own, not one of the shared pool's: a build calls this
    // from its thread below the player, and a thread a pool made there would
    // keep that priority for all the work the window hands the pool later,
    // and hold the pool's lock the window takes, at that priority.
    BackgroundWork::detach([tracks] {
        // Comes first, so that the file is read at the lowered priority.
        lowerBelowPlayback();
        try {
            logDetectedSourceTags(tracks);
        } catch (...) {
            // A log line is never worth a failure.
        }
    });
}

} // namespace DetectedTagsLog
