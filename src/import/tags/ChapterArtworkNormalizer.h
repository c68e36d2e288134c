#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <cstdint>
#include <optional>

// Turns any image a chapter is given into a small JPEG: the file's
// orientation applied, at most 1024 pixels on its longer side (never
// enlarged), quality 0.85. Stateless; callable on any thread.
class ChapterArtworkNormalizer {
public:
    ChapterArtworkNormalizer() = delete;

    struct NormalizedImage {
        QByteArray jpegData;
        std::int64_t pixelWidth = 0;
        std::int64_t pixelHeight = 0;
        bool operator==(const NormalizedImage&) const = default;
    };

    static constexpr int maxPixelSize = 1024;
    static constexpr int jpegQuality = 85;

    // Nothing when the bytes do not decode or the JPEG cannot be written.
    static std::optional<NormalizedImage> normalize(const QByteArray& imageData);
};

// A file's own cover as its chapter pictures are compared with it: a chapter
// picture whose bytes are the cover, as the file stores it or as the
// normaliser makes it, is the cover again and no picture of the chapter's own.
struct ChapterPictureCover {
    std::optional<QByteArray> stored;
    std::optional<QByteArray> normalized;

    // `stored` with its normalised JPEG (none when it does not decode).
    static ChapterPictureCover of(const std::optional<QByteArray>& stored);
    bool isCover(const QByteArray& picture) const;
};

inline size_t qHash(const ChapterArtworkNormalizer::NormalizedImage& image, size_t seed = 0) noexcept
{
    return qHashMulti(seed, image.jpegData, image.pixelWidth, image.pixelHeight);
}

// An image dropped or picked for a chapter, with the file it came from.
struct ChapterArtworkItem {
    QByteArray data;
    std::optional<QUrl> sourceURL;
};

// The same after normalising: no data when the image could not be used.
struct NormalizedChapterArtworkItem {
    std::optional<QByteArray> data;
    std::optional<QUrl> sourceURL;
};

// Normalises dropped images one after the other, in order; as many items
// come back as went in. Blocking: callers run it off the main thread.
QList<NormalizedChapterArtworkItem> applyDroppedChapterArtwork(const QList<ChapterArtworkItem>& items);
