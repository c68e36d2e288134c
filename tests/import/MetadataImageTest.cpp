/*
 * Checks the two steps that make pictures fit to store: CoverImageSanitizer, which limits, shrinks
 * and strips book covers, and ChapterArtworkNormalizer, which turns chapter pictures into small
 * JPEGs. Test pictures are drawn and encoded in memory, and results are judged by the format and
 * size that sizeOf reads back. The sanitizer tests follow its order of work: byte and pixel limits
 * come before decoding, then resizing, then stripping, then a stronger JPEG pass if the output is
 * still too big.
 */
#include "import/tags/ChapterArtworkNormalizer.h"
#include "import/tags/CoverImageSanitizer.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

using Mod = CoverImageSanitizer::Modification;
using Err = CoverImageSanitizer::SanitizationError;

// A quality of -1 leaves the choice to Qt. For PNG, 0 means the strongest compression, which the
// fallback test depends on.
QByteArray encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return out;
}

QImage gradient(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb((x * 255) / w, (y * 255) / h, 128);
    }
    return img;
}

// Reads the format and size from the bytes without decoding the pixels. The data must be set
// before the buffer is opened, because QBuffer ignores setData while open.
QSize sizeOf(const QByteArray& bytes, QByteArray* format = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (format)
        *format = reader.format();
    return reader.size();
}

// The CRC-32 that PNG uses, computed bit by bit. Subtracting the low bit from zero gives a mask of
// all ones or all zeros, so the polynomial is applied only when that bit is set. The cast to uchar
// keeps bytes above 0x7F from being sign-extended into the upper bits.
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header claims another size (a decompression-bomb stand-in).
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png = encode(gradient(2, 2), "png");
    // Signature (8), IHDR length (4), "IHDR" (4), width, height at 16 and 20.
    qToBigEndian(width, png.data() + 16);
    qToBigEndian(height, png.data() + 20);
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, so it
    // sits at 12 + 17 = 29. It must be computed after both sizes are written, or a reader would
    // reject the header as damaged before looking at its dimensions.
    qToBigEndian(crc32(png.mid(12, 17)), png.data() + 29);
    return png;
}

} // namespace

TEST(MetadataCoverSanitizer, LimitsBeforeDecoding)
{
    const CoverImageSanitizer sanitizer;
    // No image is a valid input, with neither data nor error in the result.
    const auto none = sanitizer.sanitize(std::nullopt);
    EXPECT_FALSE(none.sanitizedData);
    EXPECT_FALSE(none.error);
    EXPECT_FALSE(none.wasModified);

    // One byte over 20 × 1024 × 1024. The message shows whole megabytes, hence the same 20 on both
    // sides.
    const auto big = sanitizer.sanitize(QByteArray(20971521, 'x'));
    ASSERT_TRUE(big.error);
    EXPECT_EQ(big.error->kind, Err::Kind::imageTooLarge);
    EXPECT_EQ(big.error->errorDescription(), "Image too large (20 MB). Maximum allowed: 20 MB");
    // Exactly the limit passes the byte check (and then fails as not an image).
    EXPECT_EQ(sanitizer.sanitize(QByteArray(20971520, 'x')).error->kind, Err::Kind::invalidImageData);

    // The limit is on the pixel count: 10001 × 10000 is 100,010,000, just above the 100,000,000
    // that still passes below.
    const auto bomb = sanitizer.sanitize(pngClaiming(10001, 10000));
    ASSERT_TRUE(bomb.error);
    EXPECT_EQ(*bomb.error, (Err{Err::Kind::imageDimensionsTooLarge, 0, 0, 10001, 10000}));
    EXPECT_TRUE(bomb.error->errorDescription().startsWith(QString::fromUtf8("Image dimensions too large (10001×10000).")));
    EXPECT_FALSE(bomb.wasModified);
    // At the pixel limit itself the header passes; the lying header then fails to decode.
    EXPECT_NE(sanitizer.sanitize(pngClaiming(10000, 10000)).error->kind, Err::Kind::imageDimensionsTooLarge);

    const auto text = sanitizer.sanitize(QByteArray("not an image at all"));
    EXPECT_EQ(text.error->kind, Err::Kind::invalidImageData);
    EXPECT_FALSE(text.sanitizedData);
}

TEST(MetadataCoverSanitizer, PngTextChunksAreStripped)
{
    QImage image = gradient(300, 200);
    image.setText("Comment", "secret-location");
    const QByteArray png = encode(image, "png");
    // Proves the text is readable in the input; without this, its absence from the output would
    // prove nothing.
    ASSERT_TRUE(png.contains("secret-location"));

    const auto r = CoverImageSanitizer().sanitize(png);
    ASSERT_TRUE(r.sanitizedData);
    EXPECT_FALSE(r.error);
    // An image of 300 × 200 is below the size limit, so stripping must be the sole change
    // recorded.
    EXPECT_EQ(r.modifications, QList<Mod>{Mod{Mod::Kind::metadataStripped}});
    EXPECT_TRUE(r.wasModified);
    EXPECT_FALSE(r.sanitizedData->contains("secret-location"));
    QByteArray format;
    EXPECT_EQ(sizeOf(*r.sanitizedData, &format), QSize(300, 200));
    EXPECT_EQ(format, "png");

    // With stripping off and no limit exceeded, the input comes back byte for byte instead of
    // being encoded again.
    CoverImageSanitizer::Configuration keep;
    keep.stripMetadata = false;
    const auto kept = CoverImageSanitizer(keep).sanitize(png);
    EXPECT_EQ(kept.sanitizedData, png);
    EXPECT_FALSE(kept.wasModified);
}

TEST(MetadataCoverSanitizer, OversizedImagesAreDownsized)
{
    struct Case {
        QSize size;
        QSizeF target;
    };
    // The longer side is brought to 2048 and the other follows: 3000 × 2048 / 4000 = 1536, and
    // 1500 × 2048 / 3000 = 1024.
    for (const Case& c : {Case{{4000, 3000}, {2048, 1536}}, Case{{1500, 3000}, {1024, 2048}}}) {
        const QByteArray jpeg = encode(gradient(c.size.width(), c.size.height()), "jpeg", 90);
        const auto r = CoverImageSanitizer().sanitize(jpeg);
        ASSERT_TRUE(r.sanitizedData);
        // The order of the list matters: resizing is recorded before stripping.
        ASSERT_EQ(r.modifications.size(), 2);
        EXPECT_EQ(r.modifications[0].kind, Mod::Kind::imageResized);
        EXPECT_EQ(r.modifications[0].from, QSizeF(c.size));
        EXPECT_EQ(r.modifications[0].to, c.target);
        EXPECT_EQ(r.modifications[1].kind, Mod::Kind::metadataStripped);
        QByteArray format;
        EXPECT_EQ(sizeOf(*r.sanitizedData, &format), c.target.toSize());
        EXPECT_EQ(format, "jpeg");
    }

    // An output over the byte limit falls back to stronger JPEG compression: a
    // noisy PNG written with the strongest compression grows when it is written
    // again with the default one, so a limit at the input's size forces the fallback.
    QImage noisy(400, 400, QImage::Format_RGB32);
    for (int y = 0; y < 400; ++y) {
        auto* line = reinterpret_cast<QRgb*>(noisy.scanLine(y));
        for (int x = 0; x < 400; ++x)
            line[x] = qRgb((x * 7919 + y * 104729) % 256, (x * y) % 256, (x ^ y) % 256);
    }
    const QByteArray noisyPng = encode(noisy, "png", 0);
    CoverImageSanitizer::Configuration tight;
    // The limit is inclusive, so the input itself still passes the first byte check and only the
    // rewritten output goes over.
    tight.maxSizeBytes = noisyPng.size();
    const auto r = CoverImageSanitizer(tight).sanitize(noisyPng);
    ASSERT_TRUE(r.sanitizedData);
    EXPECT_FALSE(r.error);
    EXPECT_LE(r.sanitizedData->size(), tight.maxSizeBytes);
    QByteArray format;
    sizeOf(*r.sanitizedData, &format);
    EXPECT_EQ(format, "jpeg");
    // The recorded size is that of the raw pixels, 400 × 400 at four bytes each, or 640,000, not
    // that of the PNG. Being too large is listed here as a modification, because the fallback
    // succeeded and no error is set.
    Mod tooLarge{Mod::Kind::imageTooLarge, 400 * 400 * 4};
    EXPECT_EQ(r.modifications, (QList<Mod>{Mod{Mod::Kind::metadataStripped}, tooLarge}));
}

TEST(MetadataChapterArtwork, NormalizesToSmallJpeg)
{
    struct Case {
        QByteArray bytes;
        std::optional<QSize> expected;
    };
    // The longer side is capped at 1024 and smaller pictures are not enlarged. For 600 × 1800 the
    // width is 600 × 1024 / 1800 = 341.3, stored as 341.
    const std::vector<Case> cases = {
        {encode(gradient(4000, 3000), "jpeg"), QSize(1024, 768)},
        {encode(gradient(500, 500), "png"), QSize(500, 500)},
        {encode(gradient(600, 1800), "png"), QSize(341, 1024)},
        {QByteArray("plain text"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto n = ChapterArtworkNormalizer::normalize(c.bytes);
        ASSERT_EQ(n.has_value(), c.expected.has_value());
        if (!n)
            continue;
        QByteArray format;
        EXPECT_EQ(sizeOf(n->jpegData, &format), *c.expected);
        EXPECT_EQ(format, "jpeg");
        EXPECT_EQ(QSize(int(n->pixelWidth), int(n->pixelHeight)), *c.expected);
    }

    const QUrl source = QUrl::fromLocalFile("/covers/a.png");
    // Results keep the order and number of the dropped items: one that can't be read keeps its
    // place without data, so positions still match the input.
    const auto items = applyDroppedChapterArtwork({{encode(gradient(10, 10), "png"), source}, {"junk", std::nullopt}});
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items[0].data);
    EXPECT_EQ(items[0].sourceURL, source);
    EXPECT_FALSE(items[1].data);
}
