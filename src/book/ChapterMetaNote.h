#pragma once
// The chapter-start note: a line feed, "__CHAPTER_META__:" and a one-member
// JSON object {"chapterStart":<seconds>} appended to a track copy's comment.

#include <QString>

#include <optional>

namespace ChapterMetaNote {
// The shortest text that reads back as the same double; whole numbers keep
// one decimal place, magnitudes below 0.0001 use exponent form ("5e-05").
QString numberText(double seconds);
// "\n__CHAPTER_META__:{"chapterStart":<number>}".
QString note(double startSeconds);
// `comment` (empty when absent) followed by the note.
QString appended(const std::optional<QString>& comment, double startSeconds);
} // namespace ChapterMetaNote
