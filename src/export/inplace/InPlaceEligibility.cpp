/*
 * Decides whether a book's changes can be written into its existing source files, or names the
 * reasons why not. The distinct files behind the chapters are collected first, and their number
 * picks the path: one file for the whole book, one file per chapter, or a refusal. Both paths test
 * format, existence and write access, and compare the chapters with a snapshot when one is given.
 * The result carries either an update mode listing what to write or reasons, the first of which
 * becomes the tooltip.
 */
#include "export/inplace/InPlaceEligibility.h"

#include "book/ContentDigest.h"
#include "platform/Localization.h"

#include <QFileInfo>
#include <QSet>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

// Matches the extension without its dot and in any letter case: "M4B" gives m4b, ".m4b" gives
// nothing. The file is not opened, so its name alone decides. The batch update uses the same
// mapping to choose between editing in place and rewriting.
std::optional<InPlaceSourceFormat> inPlaceSourceFormatFromFileExtension(const QString& extension)
{
    const QString e = extension.toLower();
    if (e == QStringLiteral("m4b"))
        return InPlaceSourceFormat::m4b;
    if (e == QStringLiteral("m4a"))
        return InPlaceSourceFormat::m4a;
    if (e == QStringLiteral("mp3"))
        return InPlaceSourceFormat::mp3;
    if (e == QStringLiteral("flac"))
        return InPlaceSourceFormat::flac;
    if (e == QStringLiteral("ogg") || e == QStringLiteral("oga"))
        return InPlaceSourceFormat::oggVorbis;
    if (e == QStringLiteral("aiff") || e == QStringLiteral("aif"))
        return InPlaceSourceFormat::aiff;
    return std::nullopt;
}

QString inPlaceSourceFormatName(InPlaceSourceFormat format)
{
    // With no default case, a compiler that warns about unhandled enumerators can point here when
    // a format is added. The empty string after the switch covers a value outside the enumeration.
    switch (format) {
    case InPlaceSourceFormat::m4b: return QStringLiteral("m4b");
    case InPlaceSourceFormat::m4a: return QStringLiteral("m4a");
    case InPlaceSourceFormat::mp3: return QStringLiteral("mp3");
    case InPlaceSourceFormat::flac: return QStringLiteral("flac");
    case InPlaceSourceFormat::oggVorbis: return QStringLiteral("oggVorbis");
    case InPlaceSourceFormat::aiff: return QStringLiteral("aiff");
    }
    return {};
}

QString ineligibilityTooltip(const QList<IneligibilityReason>& reasons)
{
    const auto unsupported = [] {
        return Localization::text("export.idle.update.metadata.tooltip.unsupported",
                                  "This format does not support metadata writing");
    };
    if (reasons.isEmpty())
        return unsupported();
    // Only the first reason is shown, so the order in which checkEligibility appends them matters:
    // a missing file whose chapters also moved is reported as moved or deleted.
    switch (reasons.first()) {
    case IneligibilityReason::unsupportedFormat:
        return unsupported();
    case IneligibilityReason::mixedFormats:
        return Localization::text("export.idle.update.metadata.tooltip.mixed.formats",
                                  "Cannot update files with mixed formats");
    // Three different findings share one text, because the advice is the same for each.
    case IneligibilityReason::chaptersReordered:
    case IneligibilityReason::chapterBoundariesChanged:
    case IneligibilityReason::chaptersAddedOrRemoved:
        return Localization::text("export.idle.update.metadata.tooltip.chapters.changed",
                                  "Chapter structure was modified. Export as new file instead.");
    case IneligibilityReason::fileNotFound:
        return Localization::text("export.idle.update.metadata.tooltip.file.not.found",
                                  "Original source file was moved or deleted");
    case IneligibilityReason::fileNotWritable:
        return Localization::text("export.idle.update.metadata.tooltip.file.readonly",
                                  "Source file is read-only — check file permissions");
    case IneligibilityReason::chapterArtworkChanged:
        return Localization::text("export.idle.update.metadata.tooltip.chapter.artwork.changed",
                                  "Chapter pictures were changed. Export as new file instead.",
                                  "Tooltip when chapter pictures changed and the book must be built again");
    }
    return unsupported();
}

InPlaceEligibility DefaultInPlaceEligibilityService::checkEligibility(
    const QList<Bookmark>& chapters, const std::optional<ZedudizokSourceInfo>& sourceInfo,
    const std::optional<QList<ChapterSnapshot>>& snapshot) const
{
    // The source info is tested for presence alone; its contents play no part in the decision.
    if (!sourceInfo || chapters.isEmpty())
        return InPlaceEligibility::ineligible({IneligibilityReason::fileNotFound});

    // Distinct files in their first order; a set keeps this linear for books of thousands of files.
    QList<QUrl> urls;
    QSet<QUrl> seen;
    QHash<QUrl, QString> titles;
    QHash<QUrl, QByteArray> artwork;
    for (const Bookmark& chapter : chapters) {
        for (const Track& track : chapter.tracks) {
            const QUrl& url = track.url();
            if (!seen.contains(url)) {
                seen.insert(url);
                urls.append(url);
            }
            // insert() replaces an earlier value, so a file used by several chapters ends with the
            // last chapter's title, and with the picture of the last chapter that has one. The
            // single-file path uses neither table.
            titles.insert(url, chapter.title);
            if (chapter.artworkData)
                artwork.insert(url, *chapter.artworkData);
        }
    }

    if (urls.size() == 1) {
        const QUrl& url = urls.first();
        const auto format = inPlaceSourceFormatFromFileExtension(QFileInfo(url.toLocalFile()).suffix());
        if (!format)
            return InPlaceEligibility::ineligible({IneligibilityReason::unsupportedFormat});
        // Reasons are gathered here rather than returned at the first one, so a file problem and a
        // chapter problem can both be reported. The file's own problem goes in first.
        QList<IneligibilityReason> reasons;
        if (!QFileInfo::exists(url.toLocalFile()))
            reasons.append(IneligibilityReason::fileNotFound);
        else if (!isWritable(url))
            reasons.append(IneligibilityReason::fileNotWritable);
        const bool mp4 = *format == InPlaceSourceFormat::m4b || *format == InPlaceSourceFormat::m4a;
        // Chapters are compared just for M4B and M4A, including their pictures. For another
        // format, such as one MP3, changed chapters do not block the update, and without a
        // snapshot there is nothing to compare with.
        if (mp4 && snapshot)
            reasons.append(compareChapters(chapters, *snapshot, true));
        if (!reasons.isEmpty())
            return InPlaceEligibility::ineligible(reasons);
        return InPlaceEligibility::eligible(InPlaceUpdateMode::singleFile(url, *format));
    }
    // Equal counts stand for one file per chapter. Three chapters over three files pass; five
    // chapters over three files, or one chapter made of three files, fall through to the refusal
    // below, as do chapters without tracks.
    if (urls.size() == chapters.size()) {
        if (snapshot) {
            const auto reasons = compareChapters(chapters, *snapshot);
            if (!reasons.isEmpty())
                return InPlaceEligibility::ineligible(reasons);
        }
        return checkMultipleFiles(urls, titles, artwork);
    }
    return InPlaceEligibility::ineligible({IneligibilityReason::chaptersAddedOrRemoved});
}

// Checks all formats before touching the disk, so mixed formats are reported even when a file is
// also missing. Stops at the first problem, unlike the single-file path.
InPlaceEligibility DefaultInPlaceEligibilityService::checkMultipleFiles(const QList<QUrl>& urls,
                                                                       const QHash<QUrl, QString>& titles,
                                                                       const QHash<QUrl, QByteArray>& artwork)
{
    QList<InPlaceSourceFormat> formats;
    for (const QUrl& url : urls) {
        const auto format = inPlaceSourceFormatFromFileExtension(QFileInfo(url.toLocalFile()).suffix());
        if (!format)
            return InPlaceEligibility::ineligible({IneligibilityReason::unsupportedFormat});
        // M4A and M4B count as two formats, so a book holding both is mixed; "ogg" and "oga" map
        // to one format and may be combined.
        if (!formats.contains(*format))
            formats.append(*format);
    }
    if (formats.size() > 1)
        return InPlaceEligibility::ineligible({IneligibilityReason::mixedFormats});
    for (const QUrl& url : urls) {
        if (!QFileInfo::exists(url.toLocalFile()))
            return InPlaceEligibility::ineligible({IneligibilityReason::fileNotFound});
        if (!isWritable(url))
            return InPlaceEligibility::ineligible({IneligibilityReason::fileNotWritable});
    }
    QList<InPlaceUpdateMode::FileUpdate> files;
    // The updates keep the order of `urls`, and the batch update numbers the files by that order.
    // A file without a title entry is left out.
    for (const QUrl& url : urls) {
        const auto title = titles.constFind(url);
        if (title == titles.constEnd())
            continue;
        InPlaceUpdateMode::FileUpdate update{url, *title, std::nullopt};
        const auto art = artwork.constFind(url);
        // A missing entry leaves the picture unset, which differs from an empty one: unset means
        // the chapter brings no picture of its own.
        if (art != artwork.constEnd())
            update.artworkData = *art;
        files.append(update);
    }
    return InPlaceEligibility::eligible(InPlaceUpdateMode::multipleFiles(files));
}

// Returns at most one reason, for the first chapter that differs; within a chapter the file is
// compared first, then the times, then the picture.
QList<IneligibilityReason> DefaultInPlaceEligibilityService::compareChapters(const QList<Bookmark>& chapters,
                                                                             const QList<ChapterSnapshot>& snapshot,
                                                                             bool compareArtwork)
{
    // Must come first: the loop indexes both lists with the same i.
    if (chapters.size() != snapshot.size())
        return {IneligibilityReason::chaptersAddedOrRemoved};
    // Absorbs small rounding differences: a start moved from 12.00 to 12.08 passes, one moved to
    // 12.15 counts as changed. Start and duration are each held to it separately.
    constexpr double tolerance = 0.1;
    for (int i = 0; i < chapters.size(); ++i) {
        const Bookmark& chapter = chapters.at(i);
        const ChapterSnapshot& s = snapshot.at(i);
        // Chapters cut from one file share its URL, so a swap among them cannot show here, just in
        // the times or pictures below.
        if (s.firstTrackURL && !chapter.tracks.isEmpty() && chapter.tracks.first().url() != *s.firstTrackURL)
            return {IneligibilityReason::chaptersReordered};
        if (std::abs(chapter.startOffset - s.startTime) > tolerance
            || std::abs(chapter.duration - s.duration) > tolerance)
            return {IneligibilityReason::chapterBoundariesChanged};
        if (compareArtwork) {
            const std::optional<std::int64_t> now =
                chapter.artworkData ? std::optional<std::int64_t>(contentFingerprint(*chapter.artworkData))
                                    : std::nullopt;
            // Two absent values are equal, so a chapter that never had a picture passes, while
            // adding, removing or replacing one differs. The snapshot holds a fingerprint, not the
            // picture, so the current bytes are reduced the same way first.
            if (now != s.artworkFingerprint)
                return {IneligibilityReason::chapterArtworkChanged};
        }
    }
    return {};
}

bool DefaultInPlaceEligibilityService::isWritable(const QUrl& url)
{
    // Really opening the file asks the system itself, which also catches a read-only volume that
    // permission bits would not show. Without O_CREAT or O_TRUNC the open neither creates a
    // missing file nor alters the contents. The answer holds for this moment, so a later write can
    // still fail.
    const int fd = ::open(QFile::encodeName(url.toLocalFile()).constData(), O_WRONLY | O_CLOEXEC);
    const bool writable = fd >= 0;
    if (fd >= 0)
        ::close(fd);
    return writable;
}
