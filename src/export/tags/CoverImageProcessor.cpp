/*
 * Turns cover picture bytes into JPEG, either for embedding in built files or for a separate
 * cover.jpg. Both paths keep a JPEG byte for byte when it fits the size limit at original quality,
 * and otherwise decode, shrink if needed and re-encode through encodeJPEG. They differ on failure:
 * the embedding path falls back step by step and reports trouble by its return value, while the
 * separate file path throws. No state is shared between calls.
 */
#include "export/tags/CoverImageProcessor.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <cmath>
#include <stdexcept>

// description() reads m_kind, so m_kind must be initialised before m_what; the declaration order
// in the class ensures this.
CoverExportError::CoverExportError(Kind kind) : m_kind(kind), m_what(description().toStdString()) {}

QString CoverExportError::description() const
{
    switch (m_kind) {
    case Kind::invalidImageData:
        return QStringLiteral("Failed to create image from data");
    case Kind::bitmapConversionFailed:
        return QStringLiteral("Failed to create bitmap representation");
    case Kind::jpegEncodingFailed:
        break;
    }
    return QStringLiteral("Failed to create JPEG data");
}

namespace CoverImageProcessor {

bool isJPEG(const QByteArray& data)
{
    return data.startsWith("\xFF\xD8\xFF");
}

std::pair<int, int> pixelSize(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid())
        return {0, 0};
    return {size.width(), size.height()};
}

std::pair<int, int> fittedSize(int width, int height, std::optional<int> maxSide)
{
    if (!maxSide || *maxSide >= std::max(width, height))
        return {width, height};
    // A double keeps the division below fractional; with integers, 1400 / 3000 would be 0.
    const double m = *maxSide;
    // A 3000x2000 picture with a limit of 1400 gives 1400 / 3000 * 2000 = 933.3, so 1400x933. The
    // minimum of 1 keeps a very thin picture from losing its short side.
    if (width >= height)
        return {*maxSide, std::max(1, int(std::round(m / width * height)))};
    return {std::max(1, int(std::round(m / height * width))), *maxSide};
}

std::optional<QImage> resample(const QImage& image, int width, int height)
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    // Premultiplied colours let smooth scaling weight each pixel by its opacity, so hidden colours
    // of transparent pixels don't bleed into visible edges.
    QImage scaled = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                        .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return std::nullopt;
    return scaled;
}

std::optional<QByteArray> encodeJPEG(const QImage& image, double quality)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no alpha: transparent areas are laid over white.
    QImage flat = image;
    if (image.hasAlphaChannel()) {
        flat = QImage(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        // The painter's scope ends before the writer reads the picture, so painting on it is
        // finished by then.
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    QImageWriter writer(&buffer, "jpeg");
    // Maps 0.0–1.0 to Qt's 0–100 scale. Rounding matters: 0.29 * 100 is slightly below 29 in
    // floating point and would truncate to 28.
    writer.setQuality(int(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
    if (!writer.write(flat))
        return std::nullopt;
    return bytes;
}

// Decodes afresh from the bytes and encodes at full size, without applying the size limit.
std::optional<QByteArray> fallbackJPEG(const QByteArray& data, double quality)
{
    const QImage image = QImage::fromData(data);
    if (image.isNull())
        return data;
    return encodeJPEG(image, quality);
}

std::optional<QByteArray> processCover(const QByteArray& data, const ExportSettings& settings)
{
    const double quality = coverQualityFactor(settings.coverQuality);
    const std::optional<int> limit = coverMaxDimension(settings.coverSize);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return fallbackJPEG(data, quality);
    const auto [w, h] = pixelSize(data);
    if (isJPEG(data) && settings.coverQuality == CoverQuality::original && (!limit || std::max(w, h) <= *limit))
        return data;
    // Pixels stay as stored, without applying an orientation tag, so the sides agree with those
    // pixelSize reads from the header.
    reader.setAutoTransform(false);
    const QImage decoded = reader.read();
    if (decoded.isNull())
        return fallbackJPEG(data, quality);
    const auto [fw, fh] = fittedSize(decoded.width(), decoded.height(), limit);
    QImage image = decoded;
    if (fw != decoded.width() || fh != decoded.height()) {
        const auto scaled = resample(decoded, fw, fh);
        if (!scaled)
            return fallbackJPEG(data, quality);
        image = *scaled;
    }
    if (auto jpeg = encodeJPEG(image, quality))
        return jpeg;
    return fallbackJPEG(data, quality);
}

} // namespace CoverImageProcessor

namespace CoverFileExporter {

QByteArray jpegData(const QByteArray& data, CoverSize size, CoverQuality quality)
{
    const QImage image = QImage::fromData(data);
    if (image.isNull())
        throw CoverExportError(CoverExportError::Kind::invalidImageData);
    auto [w, h] = CoverImageProcessor::pixelSize(data);
    // The header may not yield a size although the picture decoded; the decoded sides then stand
    // in.
    if (w <= 0)
        w = image.width();
    if (h <= 0)
        h = image.height();
    const std::optional<int> limit = coverMaxDimension(size);
    double scale = 1.0;
    if (!limit || std::max(w, h) <= *limit) {
        // Kept as it is only when it is JPEG already: "cover.jpg" never
        // holds another format; a PNG or other picture is converted at the
        // best quality.
        if (quality == CoverQuality::original && CoverImageProcessor::isJPEG(data))
            return data;
    } else {
        scale = double(*limit) / std::max(w, h);
    }
    // Truncates where fittedSize rounds: 3000x2000 with a limit of 1000 gives 1000x666, not 667. A
    // 5000x1 strip gets height 0 and is rejected below.
    const int width = int(scale * w);
    const int height = int(scale * h);
    if (width <= 0 || height <= 0)
        throw CoverExportError(CoverExportError::Kind::bitmapConversionFailed);
    const QImage scaled = (width == image.width() && height == image.height())
        ? image
        : image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        throw CoverExportError(CoverExportError::Kind::bitmapConversionFailed);
    const auto jpeg = CoverImageProcessor::encodeJPEG(scaled, coverQualityFactor(quality));
    if (!jpeg)
        throw CoverExportError(CoverExportError::Kind::jpegEncodingFailed);
    return *jpeg;
}

void writeCoverFile(const QString& folder, const BookMetadata& metadata, const ExportSettings& settings)
{
    if (!metadata.coverImageData)
        return;
    // Conversion comes before the file is opened, so a picture that fails leaves an existing
    // cover.jpg untouched.
    const QByteArray data = jpegData(*metadata.coverImageData, settings.coverSize, settings.coverQuality);
    QSaveFile file(QDir(folder).filePath(QStringLiteral("cover.jpg")));
    // Data goes to a temporary file that replaces the target only in commit(); if an earlier step
    // fails, commit() is skipped and the temporary file is discarded.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("Cannot write cover.jpg in %1: %2").arg(folder, file.errorString()).toStdString());
}

} // namespace CoverFileExporter
