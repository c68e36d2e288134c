#pragma once

// The block of lines the export diagnostic log gets after a file was written:
// tag by tag, the values the book carried into it (people, descriptive tags,
// series, sort values with a mark where the book sets its own, cover, chapter
// count). Text only; nothing is written without an active log session.

#include "model/BookMetadata.h"

#include <QString>
#include <QUrl>

class ExportDiagnosticLogger;

namespace WrittenTagsReport {

// Writes the block for `output` into the shared log when a session runs.
void write(const QUrl& output, const BookMetadata& metadata, int chapterCount);

// "       <label> <dots> <value>": 28 minus the label's length in dots, at least 3.
QString row(const QString& label, const QString& value);
// As row, "(cleared)" for an empty value and "  [custom]" after a value the book set itself.
QString sortRow(const QString& label, const QString& value, bool custom);
// "(none)" for an absent or empty text, else the text cut to 120 characters with "…".
QString textValue(const std::optional<QString>& text);

} // namespace WrittenTagsReport
