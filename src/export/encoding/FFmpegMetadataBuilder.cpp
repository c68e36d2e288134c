/*
 * Turns book metadata into ffmpeg command-line arguments, where a tag is a pair of list entries:
 * an option such as "-metadata" followed by "key=value". There are two ways in: buildArguments
 * returns a list for a container, while chapterMetadataArguments appends to the caller's list for
 * one chapter. Both run common tags first, then container-specific extras, then sort tags, and
 * finally the encoding tool. The code holds no state between calls; the argument list is the only
 * thing passed along and grown. Key spellings differ by container, so the same field may appear
 * under several names.
 */
#include "export/encoding/FFmpegMetadataBuilder.h"

#include "export/encoding/FFmpegAudioEncoder.h"
#include "import/tags/MetadataSortKeys.h"
#include "import/tags/LanguageCodeMapper.h"
#include "model/TextHelpers.h"

#include <QCoreApplication>

namespace metadata_builder_detail {

// Treats a missing optional and an empty string alike, so callers may dereference the value once
// this returns true. A string of blanks still counts as present.
bool present(const std::optional<QString>& value) { return value && !value->isEmpty(); }

// Writes the series tags for the MP4 family. Without a series name nothing is written, even if an
// index is set.
void appendSeries(QStringList& arguments, const BookMetadata& metadata)
{
    if (!present(metadata.seriesName))
        return;
    const QString name = *metadata.seriesName;
    // A series "Dune" with index 2 gives grouping "Dune #2", while show stays "Dune" and the
    // number goes separately into episode_sort. Without an index, grouping and show are the same.
    const QString grouping = metadata.seriesIndex ? name + QStringLiteral(" #") + QString::number(*metadata.seriesIndex) : name;
    FFmpegMetadataBuilder::appendText(arguments, "grouping=", grouping);
    FFmpegMetadataBuilder::appendText(arguments, "show=", name);
    if (metadata.seriesIndex)
        FFmpegMetadataBuilder::appendRaw(arguments, QStringLiteral("episode_sort=") + QString::number(*metadata.seriesIndex));
}

// Targets the first audio stream of the output rather than the file as a whole. It comes in
// addition to the "language=" tag from appendCommonTags, which carries the text as given instead
// of the mapped code.
void appendStreamLanguage(QStringList& arguments, const BookMetadata& metadata)
{
    // The mov/ipod muxer takes the three-letter code for a stream language.
    if (const auto code = FFmpegMetadataBuilder::languageCode(metadata.language))
        arguments << QStringLiteral("-metadata:s:a:0") << QStringLiteral("language=") + *code;
}

// Unlike appendText, this emits the pair even when there is no comment. ffmpeg takes an empty
// value as a request to delete the tag, so "comment=" keeps an existing comment out of the output.
void appendCommentAlways(QStringList& arguments, const BookMetadata& metadata)
{
    arguments << QStringLiteral("-metadata")
              << QStringLiteral("comment=") + escapeFFmpegMetadata(metadata.comment.value_or(QString()));
}

} // namespace metadata_builder_detail

// Skips missing and empty values, so callers can pass optional fields unchecked. The key must
// include its trailing "=", since it is joined directly to the value. Escaping happens here, so
// pass the value unescaped or it will be escaped twice.
void FFmpegMetadataBuilder::appendText(QStringList& arguments, const char* key, const std::optional<QString>& value)
{
    if (!metadata_builder_detail::present(value))
        return;
    arguments << QStringLiteral("-metadata") << QString::fromUtf8(key) + escapeFFmpegMetadata(*value);
}

// Adds the pair exactly as given, with no escaping and no empty check. Use it for numbers, fixed
// text and codes; free text must go through escapeFFmpegMetadata first, as the encoding_tool
// callers do.
void FFmpegMetadataBuilder::appendRaw(QStringList& arguments, const QString& keyAndValue)
{
    arguments << QStringLiteral("-metadata") << keyAndValue;
}

std::optional<QString> FFmpegMetadataBuilder::languageCode(const std::optional<QString>& language)
{
    if (!metadata_builder_detail::present(language))
        return std::nullopt;
    // Lower-casing first makes the lookup independent of case, so "EN" and "en" are resolved
    // alike. Callers must handle an empty result, which they do by leaving the tag out.
    return LanguageCodeMapper::resolveISO6392(language->toLower());
}

// Computes the three sort keys once and then only picks key names by container. The title is
// passed unescaped because appendText escapes the result.
QStringList FFmpegMetadataBuilder::sortTagArguments(const QString& title, const BookMetadata& metadata,
                                                    MetadataContainer container)
{
    QStringList arguments;
    const QString sortTitle = makeSortTitle(title);
    const QString artist = MetadataSortKeys::sortArtist(metadata);
    const QString album = MetadataSortKeys::sortAlbum(metadata);
    switch (container) {
    case MetadataContainer::mp4:
        appendText(arguments, "sort_name=", sortTitle);
        appendText(arguments, "sort_artist=", artist);
        // Only the MP4 branch has an album artist sort key, and it reuses the artist key.
        appendText(arguments, "sort_album_artist=", artist);
        appendText(arguments, "sort_album=", album);
        break;
    case MetadataContainer::flac:
    case MetadataContainer::oggVorbis:
        appendText(arguments, "TITLESORT=", sortTitle);
        appendText(arguments, "ARTISTSORT=", artist);
        appendText(arguments, "ALBUMSORT=", album);
        break;
    case MetadataContainer::mp3:
    case MetadataContainer::aiff:
        appendText(arguments, "title-sort=", sortTitle);
        appendText(arguments, "artist-sort=", artist);
        appendText(arguments, "album-sort=", album);
        break;
    }
    return arguments;
}

// Extras for MP3 and AIFF. The language goes out as TLAN only if it maps to a code.
QStringList FFmpegMetadataBuilder::id3ExtraArguments(const BookMetadata& metadata)
{
    QStringList arguments;
    if (const auto code = languageCode(metadata.language))
        appendRaw(arguments, QStringLiteral("TLAN=") + *code);
    appendText(arguments, "publisher=", metadata.publisher);
    appendText(arguments, "encoded_by=", metadata.encodedBy);
    appendText(arguments, "DESCRIPTION=", metadata.description);
    appendText(arguments, "SUMMARY=", metadata.summary);
    metadata_builder_detail::appendCommentAlways(arguments, metadata);
    appendText(arguments, "SERIES=", metadata.seriesName);
    // The part number depends on the index alone, so it is written even when the series name is
    // absent, unlike in appendSeries.
    if (metadata.seriesIndex)
        appendRaw(arguments, QStringLiteral("SERIES-PART=") + QString::number(*metadata.seriesIndex));
    return arguments;
}

QStringList FFmpegMetadataBuilder::mp4ExtraArguments(const BookMetadata& metadata)
{
    QStringList arguments;
    metadata_builder_detail::appendStreamLanguage(arguments, metadata);
    appendText(arguments, "description=", metadata.description);
    // The description is stored a second time under lyrics, so both keys must be changed together.
    appendText(arguments, "lyrics=", metadata.description);
    appendText(arguments, "comment=", metadata.comment);
    metadata_builder_detail::appendSeries(arguments, metadata);
    appendRaw(arguments, QStringLiteral("media_type=2"));
    appendRaw(arguments, QStringLiteral("gapless_playback=1"));
    return arguments;
}

// Extras for FLAC and Ogg Vorbis. No language code is added here, so these containers carry only
// the "language=" text from appendCommonTags.
QStringList FFmpegMetadataBuilder::vorbisExtraArguments(const BookMetadata& metadata)
{
    QStringList arguments;
    appendText(arguments, "PUBLISHER=", metadata.publisher);
    appendText(arguments, "ENCODED-BY=", metadata.encodedBy);
    appendText(arguments, "DESCRIPTION=", metadata.description);
    appendText(arguments, "SUMMARY=", metadata.summary);
    metadata_builder_detail::appendCommentAlways(arguments, metadata);
    appendText(arguments, "SERIES=", metadata.seriesName);
    if (metadata.seriesIndex)
        appendRaw(arguments, QStringLiteral("SERIES-PART=") + QString::number(*metadata.seriesIndex));
    return arguments;
}

// Tags shared by all containers. With withDate false the caller must add the date itself, which
// lets the chapter helpers choose its form.
void FFmpegMetadataBuilder::appendCommonTags(QStringList& arguments, const QString& title, int trackNumber,
                                             int trackCount, const BookMetadata& metadata, bool withDate)
{
    // Bypasses appendText so that a title pair is written even for an empty title.
    arguments << QStringLiteral("-metadata") << QStringLiteral("title=") + escapeFFmpegMetadata(title);
    // Track 3 of 12 becomes "track=3/12".
    appendRaw(arguments, QStringLiteral("track=%1/%2").arg(trackNumber).arg(trackCount));
    appendRaw(arguments, QStringLiteral("disc=1/1"));
    appendText(arguments, "album=", metadata.title);
    if (metadata_builder_detail::present(metadata.author)) {
        appendText(arguments, "artist=", metadata.author);
        appendText(arguments, "album_artist=", metadata.author);
    }
    // The narrator is stored as composer, while the author fills both artist and album_artist.
    appendText(arguments, "composer=", metadata.narrator);
    if (withDate)
        appendText(arguments, "date=", metadata.year);
    appendText(arguments, "genre=", metadata.genre);
    appendText(arguments, "language=", metadata.language);
    appendText(arguments, "copyright=", metadata.copyright);
}

// Builds the full list for one output. The switch has no default, so a new container value would
// get only common tags and the encoding tool until it is added here and in sortTagArguments.
QStringList FFmpegMetadataBuilder::buildArguments(const QString& title, int trackNumber, int trackCount,
                                                  const BookMetadata& metadata, MetadataContainer container)
{
    QStringList arguments;
    appendCommonTags(arguments, title, trackNumber, trackCount, metadata, true);
    switch (container) {
    case MetadataContainer::mp4: arguments << mp4ExtraArguments(metadata); break;
    case MetadataContainer::flac:
    case MetadataContainer::oggVorbis: arguments << vorbisExtraArguments(metadata); break;
    case MetadataContainer::mp3:
    case MetadataContainer::aiff: arguments << id3ExtraArguments(metadata); break;
    }
    arguments << sortTagArguments(title, metadata, container);
    appendRaw(arguments, QStringLiteral("encoding_tool=") + escapeFFmpegMetadata(EncodingToolTag::value()));
    return arguments;
}

// ---- per-chapter files ---------------------------------------------------

void FFmpegAudioEncoder::chapterMetadataArguments(const QString& title, OutputFormat format, int chapterNumber,
                                                  int totalChapters, const BookMetadata& metadata,
                                                  QStringList& arguments)
{
    using namespace FFmpegMetadataBuilder;
    // An empty title for chapter 7 becomes "Chapter 7". The replacement is also used for the sort
    // title below, so both stay in step.
    const QString usedTitle = title.isEmpty() ? QStringLiteral("Chapter ") + QString::number(chapterNumber) : title;
    // Stops ffmpeg from copying the input's global metadata, so a chapter file does not inherit
    // tags from its source.
    arguments << QStringLiteral("-map_metadata") << QStringLiteral("-1");
    // The date is held back here because the MP3 helper shortens it and the M4A helper writes it
    // whole.
    appendCommonTags(arguments, usedTitle, chapterNumber, totalChapters, metadata, false);
    appendText(arguments, "publisher=", metadata.publisher);
    // Any format other than MP3 takes the M4A tags and MP4 sort keys, so a new output format needs
    // its own case here.
    const bool mp3 = format == OutputFormat::mp3;
    if (mp3)
        mp3ChapterTagArguments(metadata, arguments);
    else
        m4aChapterTagArguments(metadata, arguments);
    arguments << sortTagArguments(usedTitle, metadata, mp3 ? MetadataContainer::mp3 : MetadataContainer::mp4);
    appendRaw(arguments, QStringLiteral("encoding_tool=") + escapeFFmpegMetadata(EncodingToolTag::value()));
}

// Chapter counterpart of id3ExtraArguments; it adds date, ALBUMARTIST and lyrics, and leaves
// publisher to the caller.
void FFmpegAudioEncoder::mp3ChapterTagArguments(const BookMetadata& metadata, QStringList& arguments)
{
    using namespace FFmpegMetadataBuilder;
    if (const auto code = languageCode(metadata.language))
        appendRaw(arguments, QStringLiteral("TLAN=") + *code);
    if (metadata_builder_detail::present(metadata.year))
        appendText(arguments, "date=", metadata.year->left(4));
    appendText(arguments, "ALBUMARTIST=", metadata.author);
    appendText(arguments, "encoded_by=", metadata.encodedBy);
    if (metadata_builder_detail::present(metadata.description)) {
        appendText(arguments, "DESCRIPTION=", metadata.description);
        appendText(arguments, "lyrics=", metadata.description);
    }
    appendText(arguments, "SUMMARY=", metadata.summary);
    metadata_builder_detail::appendCommentAlways(arguments, metadata);
    appendText(arguments, "SERIES=", metadata.seriesName);
    if (metadata.seriesIndex)
        appendRaw(arguments, QStringLiteral("SERIES-PART=") + QString::number(*metadata.seriesIndex));
}

// Chapter counterpart of mp4ExtraArguments. It also writes the date, which appendCommonTags was
// told to omit, and puts the summary into long_description.
void FFmpegAudioEncoder::m4aChapterTagArguments(const BookMetadata& metadata, QStringList& arguments)
{
    using namespace FFmpegMetadataBuilder;
    metadata_builder_detail::appendStreamLanguage(arguments, metadata);
    appendText(arguments, "date=", metadata.year);
    appendText(arguments, "description=", metadata.description);
    appendText(arguments, "lyrics=", metadata.description);
    appendText(arguments, "long_description=", metadata.summary);
    appendText(arguments, "comment=", metadata.comment);
    metadata_builder_detail::appendSeries(arguments, metadata);
    appendRaw(arguments, QStringLiteral("media_type=2"));
    appendRaw(arguments, QStringLiteral("gapless_playback=1"));
}
