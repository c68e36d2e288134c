/*
 * Reads a metadata key as text or number, builds percent-escaped identifiers from a key space and
 * a key, and picks items out of a list. The filters copy matches in list order and compare
 * exactly, so an identifier to search for must be spelled and escaped just as the stored one.
 */
#include "import/tags/MetadataItem.h"

namespace {

void appendEscaped(QString& out, uchar byte)
{
    out.append(u'%');
    out.append(QString::number(byte, 16).rightJustified(2, u'0').toUpper());
}

} // namespace

std::optional<QString> MetadataItem::keyText() const
{
    if (const auto* s = std::get_if<QString>(&key))
        return *s;
    return std::nullopt;
}

std::optional<qint64> MetadataItem::keyNumber() const
{
    if (const auto* n = std::get_if<qint64>(&key))
        return *n;
    return std::nullopt;
}

QString MetadataItem::makeIdentifier(const QString& keySpace, const QString& key)
{
    QString prefix = keySpace;
    if (keySpace == MetadataKeySpace::id3)
        prefix = QStringLiteral("id3");
    else if (keySpace == MetadataKeySpace::common)
        prefix = QStringLiteral("common");
    QString out = prefix + u'/';
    for (QChar c : key) {
        const char16_t u = c.unicode();
        // Escaping "/" and "%" keeps the key free of extra separators and of false escapes.
        if (u > 0x20 && u < 0x7F && u != u'%' && u != u'/') {
            out.append(c);
        } else if (u <= 0xFF) {
            // Characters up to 0xFF are written as one byte, not as UTF-8: "©nam" becomes
            // "%A9nam".
            appendEscaped(out, uchar(u));
        } else {
            for (char b : QString(c).toUtf8())
                appendEscaped(out, uchar(b));
        }
    }
    return out;
}

QList<MetadataItem> MetadataItem::filteredByIdentifier(const QList<MetadataItem>& items, const QString& identifier)
{
    QList<MetadataItem> out;
    for (const auto& item : items)
        if (item.identifier == identifier)
            out.append(item);
    return out;
}

QList<MetadataItem> MetadataItem::filteredByKey(const QList<MetadataItem>& items, const QString& key,
                                                const QString& keySpace)
{
    QList<MetadataItem> out;
    // A numeric key has no text, so it never equals the key sought, even one with the same digits.
    for (const auto& item : items)
        if (item.keySpace == keySpace && item.keyText() == key)
            out.append(item);
    return out;
}
