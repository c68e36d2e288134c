/*
 * Wraps Qt's image reader and writer around in-memory buffers, so each call stands alone and
 * shares no state. A failed read or write gives nothing instead of a partial result. Sizes passed
 * to decode are as displayed, whereas Header::size is as stored.
 */
#include "import/tags/ImageCoding.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>

namespace ImageCoding {

std::optional<Header> readHeader(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return std::nullopt;
    Header h;
    h.format = reader.format();
    h.size = reader.size();
    h.imageCount = reader.imageCount();
    h.rotated = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    return h;
}

std::optional<QImage> decode(const QByteArray& bytes, QSize scaledSize)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (scaledSize.isValid()) {
        // The reader scales before it applies the orientation.
        if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
            scaledSize.transpose();
        reader.setScaledSize(scaledSize);
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QByteArray> encodeJpeg(const QImage& image, int quality)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    // JPEG has no alpha channel, so transparency is dropped before writing.
    QImage rgb = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image;
    if (!writer.write(rgb))
        return std::nullopt;
    return out;
}

std::optional<QByteArray> reencodeWithoutMetadata(const QImage& image, const QByteArray& format)
{
    // A fresh image over the same pixels carries no text keys.
    QImage pixels(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    // Indexed pixels are only positions in this table; without it they would have no colours.
    pixels.setColorTable(image.colorTable());
    // `pixels` borrows the buffer of `image`; the copy owns its own.
    QImage clean = pixels.copy();
    clean.setColorSpace(image.colorSpace());
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // Other formats keep the writer's default quality.
    if (format == "jpeg" || format == "jpg")
        writer.setQuality(92);
    if (!writer.canWrite() || !writer.write(clean))
        return std::nullopt;
    return out;
}

// The result can be fractional, and callers round it. 4000 × 3000 within 2048 gives 2048 × 1536; a
// square takes the first branch.
QSizeF fitWithin(QSizeF size, double maxDimension)
{
    const double w = size.width();
    const double h = size.height();
    if (w <= maxDimension && h <= maxDimension)
        return size;
    if (h >= w)
        return {maxDimension * w / h, maxDimension};
    return {maxDimension, maxDimension * h / w};
}

} // namespace ImageCoding
