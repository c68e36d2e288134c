/*
 * Decodes a cover from memory, shrinks it if needed and encodes it as JPEG; every step that fails
 * ends in an empty result.
 */
#include "library/LibraryThumbnail.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace LibraryThumbnail {

std::optional<QByteArray> jpegData(const QByteArray& imageBytes)
{
    if (imageBytes.isEmpty())
        return std::nullopt;
    QByteArray input = imageBytes;
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    // Refuse absurd dimensions before decoding (a hostile header).
    const QSize declared = reader.size();
    // The product is taken in 64 bits because it can exceed an int. A format that can't tell its
    // size beforehand gives an invalid one and goes on to decoding.
    if (declared.isValid() && qint64(declared.width()) * declared.height() > qint64(20000) * 20000)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Only shrinks: 1000 by 500 becomes 128 by 64, while a smaller image keeps its size.
    if (image.width() > maximumPixelSize || image.height() > maximumPixelSize)
        image = image.scaled(maximumPixelSize, maximumPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.isNull())
        return std::nullopt;
    // JPEG has no alpha channel.
    if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_RGB32);

    QByteArray out;
    QBuffer target(&out);
    target.open(QIODevice::WriteOnly);
    QImageWriter writer(&target, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(image) || out.isEmpty())
        return std::nullopt;
    return out;
}

} // namespace LibraryThumbnail
