#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

// Image decoding and encoding shared by the cover sanitiser and the chapter
// artwork normaliser. Formats Qt cannot decode here are "not an image".
namespace ImageCoding {

struct Header {
    QSize size;         // pixel size as the header states it (before orientation); invalid when unknown
    QByteArray format;  // "png", "jpeg", ...
    int imageCount = 0;
    bool rotated = false;  // the file's orientation turns the image by 90 or 270 degrees
};

// Reads only the header; nothing when the bytes are not an image Qt can read.
std::optional<Header> readHeader(const QByteArray& bytes);

// Decodes with the file's orientation applied. With a valid `scaledSize`, the
// decoder produces that size directly (the size is given after orientation).
std::optional<QImage> decode(const QByteArray& bytes, QSize scaledSize = {});

// JPEG bytes at `quality` (0-100); nothing when encoding fails.
std::optional<QByteArray> encodeJpeg(const QImage& image, int quality);

// The image re-encoded in `format` from its pixels only (no text chunks, no
// Exif); nothing when Qt cannot write that format.
std::optional<QByteArray> reencodeWithoutMetadata(const QImage& image, const QByteArray& format);

// Target size within `maxDimension` on the longer side, aspect kept, never enlarged.
QSizeF fitWithin(QSizeF size, double maxDimension);

} // namespace ImageCoding
