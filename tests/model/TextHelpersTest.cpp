#include "model/TextHelpers.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

namespace {
QByteArray encodedImage(const char* format)
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
}

TEST(TextHelpers, SanitizeFileName)
{
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {QString(), "Untitled"},
        {".", "Untitled"},
        {"   ", "Untitled"},
        {"-", "Untitled"},
        {"/", "_"},
        {"..", "_"},
        {"...", "_"},
        {"AC/DC: Live?", "AC_DC_ Live_"},
        {".hidden name", "hidden name"},
        {"a  b", "a b"},
        {"a__b", "a_b"},
        {"Title.", "Title"},
        {"100%", "100_"},
        {"A%2520B", "A B"},           // two rounds of percent decoding
        {"A%252520B", "A B"},         // three rounds
        {"A%25252520B", "A_20B"},     // a fourth round is not made
        {"50%2", "50_2"},             // not a valid escape: kept, then replaced
        {"%C3", "_C3"},               // escape that is no UTF-8: kept
        {"a%2Fb", "a_b"},             // a decoded slash cannot make a path
        {"..%2F..%2Fetc", "_etc"},
        {"x\\y*z|w\"<>", "x_y_z_w_"},
        {QString("a") + QChar(u'\0') + "b", "ab"},
        {"Cafe\u0301", "Caf\u00E9"},  // composed form
        {" \n-.Name", "Name"},
        {"Name \t", "Name"},
        {"\u00A0Name\u2003", "Name"},  // Unicode space separators are trimmed
        {"Name\n", "Name\n"},          // a trailing line break is not a space separator
        {"- -Title- -", "Title- -"}, // only spaces and full stops are trimmed at the end
        {"Part 1 . ", "Part 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizeFileName(c.in), c.out) << c.in.toStdString() << " -> " << sanitizeFileName(c.in).toStdString();
}

TEST(TextHelpers, SanitizeFileNameCutsWholeCharactersAt200Bytes)
{
    const QString e300(300, QChar(0x00E9));
    const QString cut = sanitizeFileName(e300);
    EXPECT_EQ(cut.size(), 100);
    EXPECT_EQ(cut.toUtf8().size(), 200);

    // An emoji of four bytes is never split; an odd byte count stops below 200.
    QString mixed = QStringLiteral("a");
    for (int i = 0; i < 60; ++i)
        mixed += QString::fromUtf8("\xF0\x9F\x93\x9A"); // 📚
    const QString cutMixed = sanitizeFileName(mixed);
    EXPECT_EQ(cutMixed.toUtf8().size(), 197);
    EXPECT_TRUE(QString::fromUtf8(cutMixed.toUtf8()) == cutMixed);

    // Trailing spaces uncovered by the cut are trimmed afterwards.
    const QString spaced = QString(199, u'x') + QStringLiteral(" y");
    EXPECT_EQ(sanitizeFileName(spaced), QString(199, u'x'));
}

TEST(TextHelpers, SortTitle)
{
    struct Case {
        QString in, out;
    } cases[] = {
        {"The Hobbit", "Hobbit"},     {"the Hobbit", "the Hobbit"}, {"Theatre", "Theatre"},
        {"An Apple", "Apple"},        {"A Tale\nof Two", "Tale of Two"},
        {"X\r\nY", "X Y"},            {"The  Two", " Two"},  // nothing trimmed after the drop
        {"\tThe Hobbit", " The Hobbit"}, // the tab becomes a space, which is not a control character
        {"\x01The Hobbit\x7F", "Hobbit"},
        {"The A Team", "A Team"},     // only one article
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeSortTitle(c.in), c.out) << c.in.toStdString();
}

TEST(TextHelpers, SortAuthor)
{
    struct Case {
        std::optional<QString> in, out;
    } cases[] = {
        {QStringLiteral("Tolkien, J.R.R."), QStringLiteral("Tolkien, J.R.R.")},
        {QStringLiteral("Plato"), QStringLiteral("Plato")},
        {QStringLiteral("  Jane   Doe "), QStringLiteral("Doe, Jane")},
        {QStringLiteral("J. R. R. Tolkien"), QStringLiteral("Tolkien, J. R. R.")},
        {QStringLiteral("Ursula K. Le Guin"), QStringLiteral("Guin, Ursula K. Le")},
        {QStringLiteral("Jane\nDoe"), QStringLiteral("Doe, Jane")},
        {QStringLiteral(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeSortAuthor(c.in), c.out) << c.in.value_or("<none>").toStdString();
}

TEST(TextHelpers, FFmpegMetadataValuesAreCleanedNotEscaped)
{
    // ffmpeg keeps an argv value exactly as given: backslashes and quotes must survive as they are.
    const QString value = QStringLiteral("a\\b \"q\" x=1;#\r\ny\nz\rw") + QChar(u'\0') + QStringLiteral("!");
    EXPECT_EQ(escapeFFmpegMetadata(value), QStringLiteral("a\\b \"q\" x=1;# y z w!"));
    EXPECT_EQ(escapeFFmpegMetadata(value, true), QStringLiteral("a\\b \"q\" x=1;#\r\ny\nz\rw!"));
    EXPECT_EQ(escapeFFmpegMetadata(QStringLiteral("\r\n\r\n")), QStringLiteral("  "));
}

TEST(TextHelpers, TrimmedOrNil)
{
    EXPECT_EQ(trimmedOrNil(QStringLiteral(" \n ")), std::nullopt);
    EXPECT_EQ(trimmedOrNil(QString()), std::nullopt);
    EXPECT_EQ(trimmedOrNil(QStringLiteral(" x ")), QStringLiteral("x"));
    EXPECT_EQ(trimmedOrNil(QStringLiteral("\ta b\r\n")), QStringLiteral("a b"));
}

TEST(TextHelpers, ImagesAreRecognisedByTheirBytes)
{
    const QByteArray junk("this is not an image at all");
    EXPECT_FALSE(decodeImage(junk).has_value());
    EXPECT_FALSE(decodeImage(std::nullopt).has_value());
    EXPECT_FALSE(decodeImage(QByteArray()).has_value());
    EXPECT_EQ(imageFileExtension(junk), std::nullopt);
    EXPECT_EQ(imageFileExtension(QByteArray()), std::nullopt);

    struct Case {
        const char* format;
        const char* extension;
    } cases[] = {{"PNG", "png"}, {"JPEG", "jpeg"}, {"BMP", "bmp"}};
    for (const auto& c : cases) {
        const QByteArray bytes = encodedImage(c.format);
        ASSERT_FALSE(bytes.isEmpty()) << c.format;
        const auto image = decodeImage(bytes);
        ASSERT_TRUE(image.has_value()) << c.format;
        EXPECT_EQ(image->size(), QSize(4, 3));
        EXPECT_EQ(imageFileExtension(bytes), QString::fromLatin1(c.extension)) << c.format;
    }
    // A truncated JPEG header is no image either.
    EXPECT_FALSE(decodeImage(encodedImage("JPEG").left(20)).has_value());
}
