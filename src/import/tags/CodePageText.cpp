/*
 * Converts text to and from single-byte code pages, and from UTF-8, refusing input that does not
 * fit instead of substituting characters. encode() and decode() treat Latin-1 directly and send
 * the other pages through a strict ICU converter, opened under the string that name() gives. The
 * C1 helpers deal with 0x80 to 0x9F, where Latin-1 has control characters and Windows-1252 mostly
 * printable ones.
 */
#include "import/tags/CodePageText.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <memory>

namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// A fresh converter per call: ICU converters carry state and are not shared between threads.
ConverterPtr openStrict(const char* name)
{
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr conv(ucnv_open(name, &status));
    if (U_FAILURE(status))
        return nullptr;
    // By default ICU puts a substitute in place of input it cannot map; the stop callbacks turn
    // that into an error status, which the callers report as nullopt.
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return nullptr;
    return conv;
}

} // namespace

namespace CodePageText {

const char* name(CodePage page)
{
    switch (page) {
    case CodePage::latin1:
        return "ISO-8859-1";
    case CodePage::windows1250:
        return "windows-1250";
    case CodePage::windows1251:
        return "windows-1251";
    case CodePage::windows1252:
        return "windows-1252";
    case CodePage::macRoman:
        return "macintosh";
    }
    return "ISO-8859-1";
}

std::optional<QByteArray> encode(const QString& text, CodePage page)
{
    if (page == CodePage::latin1) {
        QByteArray out;
        out.reserve(text.size());
        for (QChar c : text) {
            // Latin-1 values equal the first 256 Unicode code points, so U+00E9 becomes byte 0xE9,
            // while a single character above 0xFF rejects the whole text.
            if (c.unicode() > 0xFF)
                return std::nullopt;
            out.append(char(c.unicode()));
        }
        return out;
    }
    if (text.isEmpty())
        return QByteArray();
    ConverterPtr conv = openStrict(name(page));
    if (!conv)
        return std::nullopt;
    // Four bytes per UTF-16 unit plus spare, so 20 bytes for 3 units; truncate() must cut off the
    // uninitialised rest.
    QByteArray out(text.size() * 4 + 8, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = ucnv_fromUChars(conv.get(), out.data(), int32_t(out.size()),
                                            reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()),
                                            &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.truncate(written);
    return out;
}

std::optional<QString> decode(const QByteArray& bytes, CodePage page)
{
    if (page == CodePage::latin1)
        return QString::fromLatin1(bytes);
    if (bytes.isEmpty())
        return QString();
    ConverterPtr conv = openStrict(name(page));
    if (!conv)
        return std::nullopt;
    QString out(bytes.size() * 2 + 4, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                          bytes.constData(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.truncate(written);
    return out;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return QString();
    ConverterPtr conv = openStrict("UTF-8");
    if (!conv)
        return std::nullopt;
    // UTF-8 never gives more UTF-16 units than it has bytes: a four-byte sequence becomes a
    // surrogate pair, two units.
    QString out(bytes.size() + 4, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                          bytes.constData(), int32_t(bytes.size()), &status);
    // Malformed bytes and a sequence cut short at the end both land here.
    if (U_FAILURE(status))
        return std::nullopt;
    out.truncate(written);
    return out;
}

namespace {

// Windows-1252 for the bytes 0x80..0x9F; an undefined byte keeps its own value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Matches the 32 entries of the table above; a wider range would index past its end.
bool isC1(QChar c)
{
    return c.unicode() >= 0x80 && c.unicode() <= 0x9F;
}

} // namespace

QString asWindows1252(const QString& latin1Reading)
{
    if (!hasC1Controls(latin1Reading))
        return latin1Reading;
    QString out = latin1Reading;
    // U+0093 gives index 19 and becomes U+201C, while U+0081 maps to itself, so the result can
    // still hold C1 controls.
    for (QChar& c : out)
        if (isC1(c))
            c = QChar(kWindows1252High[c.unicode() - 0x80]);
    return out;
}

std::optional<QByteArray> singleByteForm(const QString& text)
{
    // Latin-1 goes first, so U+0085 returns to byte 0x85; a text holding U+20AC fails there and
    // gets byte 0x80 for it from Windows-1252.
    if (auto bytes = encode(text, CodePage::latin1))
        return bytes;
    return encode(text, CodePage::windows1252);
}

bool hasC1Controls(const QString& text)
{
    return std::any_of(text.begin(), text.end(), isC1);
}

QString withoutC1Controls(const QString& text)
{
    if (!hasC1Controls(text))
        return text;
    QString out = text;
    // Putting in a space, not removing the character, keeps the length and stops the words on
    // either side from joining.
    for (QChar& c : out)
        if (isC1(c))
            c = QChar(u' ');
    return out;
}

} // namespace CodePageText
