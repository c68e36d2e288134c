#pragma once

// The "-metadata" argument pairs with which ffmpeg writes tags: those of an
// existing file whose tags are rewritten through ffmpeg, and the sort tags
// shared with the per-chapter files.

#include "model/BookMetadata.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

enum class MetadataContainer : std::uint8_t { mp3, mp4, flac, oggVorbis, aiff };

namespace FFmpegMetadataBuilder {

QStringList buildArguments(const QString& title, int trackNumber, int trackCount, const BookMetadata& metadata,
                           MetadataContainer container);
QStringList id3ExtraArguments(const BookMetadata& metadata);
QStringList mp4ExtraArguments(const BookMetadata& metadata);
QStringList vorbisExtraArguments(const BookMetadata& metadata);
QStringList sortTagArguments(const QString& title, const BookMetadata& metadata, MetadataContainer container);

// The stored language as an ISO 639-2 code (three letters), for ID3 and for
// the MP4 stream language; none when no table knows it.
std::optional<QString> languageCode(const std::optional<QString>& language);

// Appends "-metadata" and key + escaped value when the value is present and not empty.
void appendText(QStringList& arguments, const char* key, const std::optional<QString>& value);
// Appends "-metadata" and key + value exactly (fixed values, codes, integers).
void appendRaw(QStringList& arguments, const QString& keyAndValue);

// The tags every file of a book carries, in this order: title, "track=N/M",
// "disc=1/1", album, artist and album artist, composer, the date where asked,
// genre, language and copyright.
void appendCommonTags(QStringList& arguments, const QString& title, int trackNumber, int trackCount,
                      const BookMetadata& metadata, bool withDate);

} // namespace FFmpegMetadataBuilder
