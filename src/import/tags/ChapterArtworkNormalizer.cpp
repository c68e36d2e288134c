/*
 * Re-encodes chapter images as bounded JPEGs and recognises pictures that merely repeat the file's
 * cover. The cover goes through the same normalize call as the chapter pictures, so both can be
 * compared byte for byte.
 */
#include "import/tags/ChapterArtworkNormalizer.h"

#include "import/tags/ImageCoding.h"

#include <cmath>

std::optional<ChapterArtworkNormalizer::NormalizedImage> ChapterArtworkNormalizer::normalize(const QByteArray& imageData)
{
    const auto header = ImageCoding::readHeader(imageData);
    if (!header)
        return std::nullopt;
    QSize scaled;
    if (header->size.isValid()) {
        QSizeF oriented = header->size;
        // The limit applies to the picture as it is shown, so width and height are swapped before
        // fitting.
        if (header->rotated)
            oriented.transpose();
        const QSizeF target = ImageCoding::fitWithin(oriented, maxPixelSize);
        // A very thin strip could round to a height of 0, hence the minimum of 1. When nothing
        // needs shrinking, scaled stays invalid and asks for no scaling.
        if (target != oriented)
            scaled = QSize(qMax(1, int(std::lround(target.width()))), qMax(1, int(std::lround(target.height()))));
    }
    auto image = ImageCoding::decode(imageData, scaled);
    if (!image)
        return std::nullopt;
    // Catches images still too large after decoding, for instance when the header gave no valid
    // size and no target was set.
    if (image->width() > maxPixelSize || image->height() > maxPixelSize)
        *image = image->scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const auto jpeg = ImageCoding::encodeJpeg(*image, jpegQuality);
    if (!jpeg)
        return std::nullopt;
    return NormalizedImage{*jpeg, image->width(), image->height()};
}

ChapterPictureCover ChapterPictureCover::of(const std::optional<QByteArray>& stored)
{
    ChapterPictureCover cover;
    // With no cover both members stay absent, and isCover is then false for any picture.
    if (!stored || stored->isEmpty())
        return cover;
    cover.stored = stored;
    if (const auto normalized = ChapterArtworkNormalizer::normalize(*stored))
        cover.normalized = normalized->jpegData;
    return cover;
}

bool ChapterPictureCover::isCover(const QByteArray& picture) const
{
    return (normalized && *normalized == picture) || (stored && *stored == picture);
}

QList<NormalizedChapterArtworkItem> applyDroppedChapterArtwork(const QList<ChapterArtworkItem>& items)
{
    QList<NormalizedChapterArtworkItem> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        const auto normalized = ChapterArtworkNormalizer::normalize(item.data);
        // A failed image keeps its place with its URL but no data, so results still match the
        // input by index.
        out.append({normalized ? std::optional<QByteArray>(normalized->jpegData) : std::nullopt, item.sourceURL});
    }
    return out;
}
