// Chapter marks from a file's timed chapter metadata.
#include "import/tags/BookMetadataExtractor.h"

#include "import/tags/ChapterArtworkNormalizer.h"
#include "import/tags/ChapterPictureReader.h"

#include <QFileInfo>

#include <cmath>

#include "platform/Libav.h"

namespace {

// Files the title under the common title key, which is where chapterMarks looks first. Without a
// title the group has no items and ends up with a numbered name.
BookMetadataExtractor::TimedChapterGroup chapterGroup(double start, const std::optional<QString>& title)
{
    BookMetadataExtractor::TimedChapterGroup g;
    g.start = start;
    if (title) {
        MetadataItem item;
        item.keySpace = MetadataKeySpace::common;
        item.key = MetadataCommonKey::title;
        item.identifier = MetadataItem::makeIdentifier(MetadataKeySpace::common, MetadataCommonKey::title);
        item.commonKey = MetadataCommonKey::title;
        item.stringValue = title;
        g.items.append(item);
    }
    return g;
}

// Goes by the extension alone, ignoring case, so other files are turned away before anything is
// opened.
bool carriesChapterMarks(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    return ext == u"m4b" || ext == u"m4a";
}

} // namespace

// Reads the chapters through libav. An unavailable library, a file that does not open and a file
// without chapters all give an empty list.
QList<BookMetadataExtractor::TimedChapterGroup> BookMetadataExtractor::loadChapterGroups(const QString& path)
{
    QList<TimedChapterGroup> groups;
    if (!Libav::available())
        return groups;
    const Libav::Functions& av = Libav::functions();
    AVFormatContext* ctx = nullptr;
    const QByteArray file = QFile::encodeName(path);
    // On failure libav frees the context itself, so there is nothing to close on this path.
    if (av.avformat_open_input(&ctx, file.constData(), nullptr, nullptr) < 0)
        return groups;
    for (unsigned i = 0; i < ctx->nb_chapters; ++i) {
        const AVChapter* chapter = ctx->chapters[i];
        const AVDictionaryEntry* title = av.av_dict_get(chapter->metadata, "title", nullptr, 0);
        // Starts are counted in units of the time base: 90000 at 1/1000 is 90 seconds. A missing
        // start becomes NAN, which chapterMarks turns into 0.
        groups.append(chapterGroup(chapter->start == AV_NOPTS_VALUE ? NAN
                                                                    : double(chapter->start) * av_q2d(chapter->time_base),
                                   title ? std::optional(QString::fromUtf8(title->value)) : std::nullopt));
    }
    // Chapters and their titles belong to the context, so they must have been copied into the
    // groups before it is closed.
    av.avformat_close_input(&ctx);
    return groups;
}

QList<BookMetadataExtractor::TimedChapterGroup>
BookMetadataExtractor::chapterGroups(const QList<MediaAsset::Chapter>& chapters)
{
    QList<TimedChapterGroup> groups;
    for (const MediaAsset::Chapter& c : chapters)
        groups.append(chapterGroup(c.start, c.title.isNull() ? std::nullopt : std::optional(c.title)));
    return groups;
}

// Builds one marker per group, in the same order. A start that is negative or not finite becomes
// 0.
QList<ChapterMarker> BookMetadataExtractor::chapterMarks(const QList<TimedChapterGroup>& groups,
                                                         const ChapterPictureCover& cover)
{
    QList<ChapterMarker> marks;
    int n = 0;
    for (const TimedChapterGroup& g : groups) {
        // Counts each group, titled or not, so a numbered name gives the chapter's true position.
        ++n;
        const double start = (std::isfinite(g.start) && g.start >= 0) ? g.start : 0.0;

        const MetadataItem* titleItem = nullptr;
        for (const auto& item : g.items)
            if (item.commonKey == MetadataCommonKey::title) {
                titleItem = &item;
                break;
            }
        // Fallback: the first item that is not artwork supplies the text when none is marked as
        // the title.
        if (!titleItem)
            for (const auto& item : g.items)
                if (item.commonKey != MetadataCommonKey::artwork) {
                    titleItem = &item;
                    break;
                }
        const std::optional<QString> loaded = titleItem ? titleItem->stringValue : std::nullopt;

        std::optional<QByteArray> picture;
        for (const auto& item : g.items) {
            if (item.commonKey != MetadataCommonKey::artwork)
                continue;
            // A picture equal to the cover is left out, and so is one that cannot be normalised;
            // the chapter then has no picture from here.
            if (item.dataValue && !cover.isCover(*item.dataValue))
                if (const auto normalized = ChapterArtworkNormalizer::normalize(*item.dataValue))
                    picture = normalized->jpegData;
            // Only the first artwork item counts, even when it was rejected; later ones are not
            // looked at.
            break;
        }

        QString title = loaded ? loaded->trimmed() : QString();
        // A title of nothing but spaces counts as missing, so the third group becomes "Chapter 3".
        if (title.isEmpty())
            title = QStringLiteral("Chapter %1").arg(n);
        // The id is new on each call, so reading the same file twice gives markers with different
        // ids.
        marks.append(ChapterMarker(QUuid::createUuid(), *cleanText(title), start, picture));
    }
    return marks;
}

QList<ChapterMarker> BookMetadataExtractor::extractChapters(const QString& path)
{
    if (!carriesChapterMarks(path))
        return {};
    const QList<TimedChapterGroup> groups = loadChapterGroups(path);
    // Leaves before the cover and the chapter pictures are read, which would be wasted work
    // without chapters.
    if (groups.isEmpty())
        return {};
    // The cover is read and normalised once for all the chapters.
    const ChapterPictureCover cover = ChapterPictureCover::of(loadEmbeddedCoverData(path));
    return ChapterPictureReader::attach(chapterMarks(groups, cover), ChapterPictureReader::read(path), cover);
}

// For a file already opened: chapters and cover come from the given asset and tags, and only
// ChapterPictureReader gets the path. The asset and tags must therefore belong to that same file.
QList<ChapterMarker> BookMetadataExtractor::extractChapters(const QString& path, const MediaAsset& opened,
                                                            const MetadataItemSets& tags)
{
    if (!carriesChapterMarks(path) || opened.chapters().isEmpty())
        return {};
    const ChapterPictureCover cover = ChapterPictureCover::of(firstArtworkData(tags));
    return ChapterPictureReader::attach(chapterMarks(chapterGroups(opened.chapters()), cover),
                                        ChapterPictureReader::read(path), cover);
}
