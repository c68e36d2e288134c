/*
 * Maps a field's enum value to its text in the drafts, so callers can loop over fields, and reads
 * a text strictly as a whole number.
 */
#include "ui/editor/EditorDrafts.h"

#include <QRegularExpression>

QString& EditorDrafts::operator[](EditorField field)
{
    // The switch lives in the const overload alone. Casting const away is allowed because this
    // overload runs only on a non-const object.
    return const_cast<QString&>(static_cast<const EditorDrafts&>(*this)[field]);
}

const QString& EditorDrafts::operator[](EditorField field) const
{
    switch (field) {
    case EditorField::title:
        return title;
    case EditorField::author:
        return author;
    case EditorField::narrator:
        return narrator;
    case EditorField::language:
        return language;
    case EditorField::year:
        return year;
    case EditorField::genre:
        return genre;
    case EditorField::seriesName:
        return seriesName;
    case EditorField::seriesPart:
        return seriesPart;
    case EditorField::description:
        return description;
    case EditorField::summary:
        return summary;
    case EditorField::comments:
        return comments;
    case EditorField::copyright:
        return copyright;
    case EditorField::encodedBy:
        return encodedBy;
    }
    // Reached only by a value outside the enum.
    return title;
}

std::optional<std::int64_t> parseWholeNumber(const QString& text)
{
    // toLongLong alone would accept spaces around the digits; the pattern turns " 12" away.
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // 9223372036854775808 fits the pattern but overflows, so it gives none.
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}
