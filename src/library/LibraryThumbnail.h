#pragma once

#include <QByteArray>

#include <optional>

// The books column's thumbnail of a cover: a JPEG whose longer side is at
// most 128 pixels, with the image's orientation applied, quality 80.
namespace LibraryThumbnail {

inline constexpr int maximumPixelSize = 128;
inline constexpr int jpegQuality = 80;

// Nothing when the bytes are not a decodable image or encoding fails.
std::optional<QByteArray> jpegData(const QByteArray& imageBytes);

} // namespace LibraryThumbnail
