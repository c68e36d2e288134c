/*
 * Runs cover bytes through a fixed chain: byte limit, pixel limit from the header, decode, then
 * either a resize to JPEG or a re-encode from the pixels, and last a second byte check on the
 * result. A failed check or decode ends the run with an error and no data. Changes are gathered in
 * one list, which also decides wasModified. The first pixel check has to stay ahead of the decode,
 * because decoding is what allocates the bitmap.
 */
#include "import/tags/CoverImageSanitizer.h"

#include "import/tags/ImageCoding.h"

#include <cmath>
#include <limits>

namespace {

using Result = CoverImageSanitizer::SanitizationResult;
using Error = CoverImageSanitizer::SanitizationError;
using Mod = CoverImageSanitizer::Modification;

// Leaves sanitizedData empty; changes made before the failure are still reported, so wasModified
// can be true beside an error.
Result failure(Error error, const QList<Mod>& mods = {})
{
    Result r;
    r.error = error;
    r.modifications = mods;
    r.wasModified = !mods.isEmpty();
    return r;
}

// Whether width × height overflows or exceeds the limit.
bool tooManyPixels(std::int64_t w, std::int64_t h, std::int64_t maxPixels)
{
    // The limit itself passes: with the default, 10000 × 10000 is accepted and 10001 × 10000 is
    // not.
    std::int64_t product = 0;
    if (__builtin_mul_overflow(w, h, &product))
        return true;
    return product > maxPixels;
}

} // namespace

QString CoverImageSanitizer::SanitizationError::errorDescription() const
{
    switch (kind) {
    case Kind::imageTooLarge:
        // Whole-number division drops the fraction: 20971520 bytes read as 20 MB, 26000000 as 24
        // MB.
        return QStringLiteral("Image too large (%1 MB). Maximum allowed: %2 MB")
            .arg(size / 1048576)
            .arg(maxSize / 1048576);
    case Kind::imageDimensionsTooLarge:
        return QStringLiteral("Image dimensions too large (%1\u00D7%2). The cover was rejected to protect the app "
                              "from running out of memory.")
            .arg(width)
            .arg(height);
    case Kind::invalidImageData:
        return QStringLiteral("Invalid or corrupted image data");
    case Kind::resizeFailed:
        return QStringLiteral("Failed to resize image");
    }
    return {};
}

CoverImageSanitizer::SanitizationResult CoverImageSanitizer::sanitize(const std::optional<QByteArray>& data) const
{
    // No cover is not an error: the result has neither data nor an error.
    if (!data)
        return {};
    const QByteArray& input = *data;

    if (input.size() > config.maxSizeBytes)
        return failure({Error::Kind::imageTooLarge, input.size(), config.maxSizeBytes});

    const auto header = ImageCoding::readHeader(input);
    // Zero stands for "size unknown" and postpones the pixel check until the image is decoded.
    std::int64_t width = header && header->size.isValid() ? header->size.width() : 0;
    std::int64_t height = header && header->size.isValid() ? header->size.height() : 0;
    if (width >= 1 && height >= 1 && tooManyPixels(width, height, config.maxPixels))
        return failure({Error::Kind::imageDimensionsTooLarge, 0, 0, width, height});

    // Decode. An image that will be downsized anyway is decoded at its target size.
    const double maxSide = double(config.maxDimension);
    QSizeF oriented{double(width), double(height)};
    // The header gives the stored size; the side limit and the reported sizes use the picture as
    // it is shown.
    if (header && header->rotated)
        oriented.transpose();
    QSize scaled;
    if (width >= 1 && height >= 1 && (oriented.width() > maxSide || oriented.height() > maxSide))
        scaled = ImageCoding::fitWithin(oriented, maxSide).toSize();
    const auto decoded = ImageCoding::decode(input, scaled);
    if (!decoded)
        return failure({Error::Kind::invalidImageData});
    const QImage& image = *decoded;

    // The header gave no usable size, so the decoded image supplies it. Its orientation is already
    // applied, hence no transpose here.
    if (width < 1 || height < 1) {
        const QSize s = image.size();
        if (s.width() < 1 || s.height() < 1)
            return failure({Error::Kind::invalidImageData});
        if (width < 1)
            width = s.width();
        if (height < 1)
            height = s.height();
        if (tooManyPixels(width, height, config.maxPixels))
            return failure({Error::Kind::imageDimensionsTooLarge, 0, 0, width, height});
        oriented = QSizeF(double(width), double(height));
    }

    QList<Mod> mods;
    QByteArray output;
    if (oriented.width() > maxSide || oriented.height() > maxSide) {
        const QSizeF target = ImageCoding::fitWithin(oriented, maxSide);
        QImage redrawn = image;
        // A very narrow picture could round to a side of 0, which cannot be scaled to, so each
        // side is at least 1.
        const QSize targetPixels(qMax(1, int(std::lround(target.width()))), qMax(1, int(std::lround(target.height()))));
        // Usually the decoder has already delivered this size and no second scaling is needed.
        if (redrawn.size() != targetPixels)
            redrawn = image.scaled(targetPixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!redrawn.isNull()) {
            Mod m;
            m.kind = Mod::Kind::imageResized;
            m.from = oriented;
            m.to = target;
            mods.append(m);
        } else {
            redrawn = image;
        }
        const auto jpeg = ImageCoding::encodeJpeg(redrawn, 85);
        if (!jpeg)
            return failure({Error::Kind::resizeFailed}, mods);
        if (config.stripMetadata)
            mods.append(Mod{Mod::Kind::metadataStripped, 0, {}, {}});
        output = *jpeg;
    } else if (config.stripMetadata) {
        // Only one image is decoded, so a re-encode would lose the other frames of an animation;
        // such input keeps its bytes. A count of 0 is let through as well.
        const auto stripped = header && header->imageCount <= 1
            ? ImageCoding::reencodeWithoutMetadata(image, header->format)
            : std::nullopt;
        if (stripped) {
            mods.append(Mod{Mod::Kind::metadataStripped, 0, {}, {}});
            output = *stripped;
        } else {
            output = input;
        }
    } else {
        output = input;
    }

    // A re-encode can be larger than the input was. The qualities fall step by step, and the first
    // result within the limit wins.
    if (output.size() > config.maxSizeBytes) {
        std::optional<QByteArray> fitted;
        for (int quality : {70, 50, 30, 10}) {
            const auto jpeg = ImageCoding::encodeJpeg(image, quality);
            if (jpeg && jpeg->size() <= config.maxSizeBytes) {
                fitted = jpeg;
                break;
            }
        }
        if (!fitted)
            return failure({Error::Kind::resizeFailed}, mods);
        Mod m;
        m.kind = Mod::Kind::imageTooLarge;
        // Four bytes per decoded pixel, not the file size: 2048 × 1536 gives 12582912.
        m.originalSize = std::int64_t(double(image.width()) * double(image.height()) * 4.0);
        mods.append(m);
        output = *fitted;
    }

    Result r;
    r.sanitizedData = output;
    r.modifications = mods;
    r.wasModified = !mods.isEmpty();
    return r;
}
