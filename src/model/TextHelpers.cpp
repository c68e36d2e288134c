/*
 * Cleans up text for file names, sort fields and metadata, and recognises image data.
 * sanitizeFileName() is the longest path: it decodes percent escapes, replaces reserved
 * characters, trims, limits the length and tidies up, in an order that matters. The sort title and
 * sort author start from the same tag clean-up. Functions returning an optional use nullopt for
 * input that is empty or cannot be used.
 */
#include "model/TextHelpers.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One round of percent decoding; none when an escape is malformed or the
// decoded bytes are not UTF-8.
std::optional<QString> percentDecoded(const QString& text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.append(in[i]);
            continue;
        }
        // Two characters must follow the percent sign, so a text ending in "%4" is refused as a
        // whole.
        if (i + 2 >= in.size())
            return std::nullopt;
        const int hi = hexValue(in[i + 1]);
        const int lo = hexValue(in[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For "%2F" this is 2 * 16 + 15 = 47, the slash. Bytes are collected before decoding
        // because one character may span several escapes, as in "%C3%A9".
        out.append(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Stateless makes a UTF-8 sequence cut off at the end count as an error instead of waiting for
    // more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(out);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

bool isSpaceSeparatorOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isControl(QChar c)
{
    // Format characters, such as the zero-width joiner and the byte order mark, count as well.
    return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
}

template <class Pred>
QString trimmedBy(const QString& text, Pred pred)
{
    qsizetype start = 0, end = text.size();
    while (start < end && pred(text.at(start)))
        ++start;
    while (end > start && pred(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Steps shared by the sort title and the sort author.
QString cleanTagText(QString text)
{
    text.remove(QChar(u'\0'));
    text.replace(u'\n', u' ');
    // The line feed has already become a space, so dropping the carriage return turns a CRLF pair
    // into a single space.
    text.remove(u'\r');
    text.replace(u'\t', u' ');
    return trimmedBy(text, isControl);
}

} // namespace

QString truncatedToUtf8Bytes(QString text, qsizetype maxBytes)
{
    // Removes whole grapheme clusters from the end, so no character is split. With a limit of 4,
    // "a" plus two 2-byte letters is 5 bytes and loses the last letter, leaving 3. A single
    // cluster above the limit leaves an empty text.
    while (!text.isEmpty() && text.toUtf8().size() > maxBytes) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        finder.toEnd();
        const qsizetype last = finder.toPreviousBoundary();
        text.truncate(last > 0 ? last : 0);
    }
    return text;
}

QString sanitizeFileName(const QString& input)
{
    QString text = input;
    // Repeated for nested escapes: "%252F" becomes "%2F", then "/". A failed round keeps the text
    // reached so far.
    for (int round = 0; round < 3; ++round) {
        const std::optional<QString> decoded = percentDecoded(text);
        if (!decoded || *decoded == text)
            break;
        text = *decoded;
    }
    text = text.normalized(QString::NormalizationForm_C);
    text.remove(QChar(u'\0'));
    // Has to follow the decoding, which can bring forth new separators.
    for (QChar c : {u'/', u'\\', u':', u'?', u'%', u'*', u'|', u'"', u'<', u'>'})
        text.replace(c, u'_');
    text.replace(QStringLiteral(".."), QStringLiteral("_"));
    while (!text.isEmpty() && (text.front() == u'.' || text.front() == u'-' || text.front().isSpace()))
        text.remove(0, 1);
    text = trimmedBy(text, isSpaceSeparatorOrTab);
    // The steps after this one only shorten the text, so the limit of 200 bytes still holds at the
    // end.
    text = truncatedToUtf8Bytes(text, 200);
    static const QRegularExpression spaces(QStringLiteral(" {2,}"));
    static const QRegularExpression underscores(QStringLiteral("_{2,}"));
    text.replace(spaces, QStringLiteral(" "));
    text.replace(underscores, QStringLiteral("_"));
    // Cutting to length can expose a space or dot at the end, so the ends are trimmed once more.
    text = trimmedBy(text, [](QChar c) { return c == u' ' || c == u'.'; });
    // An input such as "." has nothing left by now and gets the fallback name.
    if (text.isEmpty() || text.contains(u'/'))
        return QStringLiteral("Untitled");
    return text;
}

QString makeSortTitle(const QString& title)
{
    const QString text = cleanTagText(title);
    // Case-sensitive, and at most one article goes: "The A Team" becomes "A Team". The space in
    // each article leaves "Theory" whole.
    for (const QLatin1String article : {QLatin1String("The "), QLatin1String("A "), QLatin1String("An ")}) {
        if (text.startsWith(article))
            return text.mid(article.size());
    }
    return text;
}

std::optional<QString> makeSortAuthor(const std::optional<QString>& name)
{
    if (!name || name->isEmpty())
        return std::nullopt;
    const QString text = cleanTagText(*name);
    // A comma is taken to mean that the name is already in "Last, First" form.
    if (text.contains(u','))
        return text;
    QStringList pieces = text.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return text;
    // "First Middle Last" becomes "Last, First Middle"; runs of spaces shrink to one, as empty
    // pieces were skipped.
    const QString last = pieces.takeLast();
    return last + QStringLiteral(", ") + pieces.join(u' ');
}

QString escapeFFmpegMetadata(const QString& value, bool keepLineBreaks)
{
    QString text = value;
    text.remove(QChar(u'\0'));
    if (!keepLineBreaks) {
        // The pair is replaced first; otherwise CRLF would leave two spaces.
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        text.replace(u'\n', u' ');
        text.replace(u'\r', u' ');
    }
    return text;
}

std::optional<QString> trimmedOrNil(const QString& text)
{
    // trimmed() also strips line breaks at the ends, which trimHorizontalWhitespace() leaves in
    // place.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString trimHorizontalWhitespace(const QString& text)
{
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<QImage> decodeImage(const std::optional<QByteArray>& data)
{
    if (!data || data->isEmpty())
        return std::nullopt;
    QImage image = QImage::fromData(*data);
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QString> imageFileExtension(const QByteArray& data)
{
    if (data.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The format is read from the content, so no file name is needed.
    const QByteArray format = QImageReader::imageFormat(&buffer).toLower();
    if (format.isEmpty())
        return std::nullopt;
    // Short spellings are mapped to the long ones, so that each type has one extension.
    if (format == "jpg")
        return QStringLiteral("jpeg");
    if (format == "tif")
        return QStringLiteral("tiff");
    return QString::fromLatin1(format);
}
