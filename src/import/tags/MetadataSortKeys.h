#pragma once

#include "model/BookMetadata.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <optional>

// The sort forms of title, artist and album that every writer derives the
// same way. The empty text stands for "no value".
namespace MetadataSortKeys {

// "<text> <NN> <dash> ": the series form that seriesTitle produces.
const QRegularExpression& seriesTitlePattern();

// The trimmed title with one leading "The ", "A " or "An " removed, unless
// what remains reads like a series sort title.
QString sortableTitle(const QString& title);
// "<series> <NN> — <title>" with both series values (non-empty name), else
// the sortable title.
QString seriesTitle(const QString& title, const std::optional<QString>& seriesName,
                    const std::optional<std::int64_t>& seriesIndex);

QString sortTitle(const BookMetadata& metadata);
QString sortArtist(const BookMetadata& metadata);
QString sortAlbum(const BookMetadata& metadata);
// `sortAlbumArtist` when set, else the sort artist.
QString sortAlbumArtist(const BookMetadata& metadata);

} // namespace MetadataSortKeys

// The encoding-tool text written into every output:
// "<name> | <version>[ (<build>)] | <web page>".
namespace EncodingToolTag {

inline constexpr const char* webPage = "https://merrowin.com/tolvane";

QString value();
// The same from explicit parts (an empty name or version takes the default).
QString compose(const QString& name, const QString& version, const QString& build);

} // namespace EncodingToolTag
