#include "import/tags/HtmlEntities.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

namespace {

struct NamedReference {
    const char* name;
    char32_t first;
    char32_t second; // 0 when the reference stands for one code point
};

constexpr NamedReference kNamedReferences[] = {
#include "import/tags/HtmlEntityTable.inc"
};

// The longest name of the table is 31 characters.
constexpr qsizetype kLongestReference = 40;

bool isDroppedControlPoint(char32_t c)
{
    if (c == 0x09 || c == 0x0A || c == 0x0D)
        return false;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The code point of a numeric reference's digits ("233", "xE9"; a capital
// "X" is no reference, as everywhere else in this program), or none.
std::optional<char32_t> numericValue(QStringView body)
{
    bool hex = false;
    if (!body.isEmpty() && body.front() == u'x') {
        hex = true;
        body = body.mid(1);
    }
    if (body.isEmpty() || body.size() > 8)
        return std::nullopt;
    char32_t value = 0;
    for (QChar c : body) {
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + char32_t(digit);
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return value;
}

} // namespace

namespace HtmlEntities {

QString named(QStringView name)
{
    if (name.isEmpty() || name.size() > kLongestReference)
        return {};
    const QByteArray key = name.toLatin1();
    if (key.contains('?'))
        return {};
    const auto* end = std::end(kNamedReferences);
    const auto* it = std::lower_bound(std::begin(kNamedReferences), end, key,
                                      [](const NamedReference& r, const QByteArray& k) {
                                          return std::strcmp(r.name, k.constData()) < 0;
                                      });
    if (it == end || key != it->name)
        return {};
    char32_t points[2] = {it->first, it->second};
    return QString::fromUcs4(points, it->second ? 2 : 1);
}

QString decoded(const QString& text)
{
    if (!text.contains(u'&'))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype amp = text.indexOf(u'&', i);
        if (amp < 0)
            break;
        out.append(QStringView(text).mid(i, amp - i));
        // The ";" is looked for only as far as the longest reference reaches,
        // so a text of many "&" costs no more than one pass.
        qsizetype semicolon = -1;
        const qsizetype limit = std::min(text.size(), amp + 2 + kLongestReference);
        for (qsizetype k = amp + 1; k < limit; ++k) {
            if (text.at(k) == u';') {
                semicolon = k;
                break;
            }
            if (text.at(k) == u'&')
                break;
        }
        if (semicolon < 0) {
            out.append(u'&');
            i = amp + 1;
            continue;
        }
        const QStringView body = QStringView(text).mid(amp + 1, semicolon - amp - 1);
        if (body.startsWith(u'#')) {
            if (const auto value = numericValue(body.mid(1))) {
                if (!isDroppedControlPoint(*value))
                    out.append(QString::fromUcs4(&*value, 1));
                i = semicolon + 1;
                continue;
            }
        } else if (const QString value = named(body); !value.isNull()) {
            out.append(value);
            i = semicolon + 1;
            continue;
        }
        // Not a reference: the "&" as written, and the scan goes on after it.
        out.append(u'&');
        i = amp + 1;
    }
    out.append(QStringView(text).mid(i));
    return out;
}

} // namespace HtmlEntities
