/*
 * Builds the note text in three layers: the number, the JSON object around it, and the comment it
 * is appended to.
 */
#include "book/ChapterMetaNote.h"

#include "platform/JsonCoding.h"

#include <charconv>
#include <cstring>
#include <cmath>

namespace ChapterMetaNote {

namespace {
constexpr const char* marker = "__CHAPTER_META__:";
}

QString numberText(double seconds)
{
    // JSON has no infinity or NaN, so these are written as "0.0".
    if (!std::isfinite(seconds))
        seconds = 0;
    char buffer[64];
    const double magnitude = std::fabs(seconds);
    const bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16);
    // Without a precision argument to_chars gives the shortest text that reads back exactly. It
    // writes no terminator, hence the explicit length below.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // 12 comes out as "12" and becomes "12.0"; 1e16 stays "1e+16".
    if (!exponent && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

QString note(double startSeconds)
{
    return QStringLiteral("\n") + QLatin1String(marker) + QStringLiteral("{\"chapterStart\":") +
           numberText(startSeconds) + QStringLiteral("}");
}

QString appended(const std::optional<QString>& comment, double startSeconds)
{
    return comment.value_or(QString()) + note(startSeconds);
}

} // namespace ChapterMetaNote
