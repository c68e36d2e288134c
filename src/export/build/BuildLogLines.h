#pragma once

// The text of the lines a build from the export window writes into the
// export diagnostic log: the export-mode line and the source lines that open
// the build, and the report of the tags the output carries. Pure text; the
// callers hand every line to the logger, which adds its time prefix and hides
// the home folder.

#include "model/BookMetadata.h"
#include "model/ExportSettings.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace BuildLogLines {

// "(none)" when absent or empty; the first 120 characters and "…" when longer.
QString shortValue(const std::optional<QString>& value);

// "       <label> <dots> <value>": 28 minus the label's length dots, at least 3.
QString tagRow(const QString& label, const QString& value);
// A tag row whose empty value reads "(cleared)" and whose custom value ends in "  [custom]".
QString sortTagRow(const QString& label, const QString& value, bool custom);
// "present (<n> KB)" (at least 1) or "(none)".
QString coverSizeText(const std::optional<QByteArray>& cover);

// The written-tags block for a build's output, blank lines included.
QStringList writtenTagsReport(const QUrl& output, const BookMetadata& metadata, qsizetype chapterCount);

// How the settings were put in force, for the export-mode line.
struct ExportModeFacts {
    bool presetsTab = true;
    ExportSettings::Preset preset = ExportSettings::Preset::highDetail;
    bool customized = false;
    ExportSettings settings;
};
QString exportModeLine(const ExportModeFacts& facts);

// "[Source] <label> <dots> <value>": 22 minus the label's length dots, at least 3.
QString sourceLine(const QString& label, const QString& value);

// What the source lines say about the audio and the files.
struct SourceFacts {
    std::optional<QString> formatLabel; // none: "—"
    QString bitrateText;
    QString sampleRateText;
    QString channelsText;
    std::optional<QString> totalSizeText; // none: "—"
    qsizetype distinctFiles = 0;
    QString summary;
};
QStringList sourceSummaryLines(const SourceFacts& facts, const BookMetadata& metadata);

} // namespace BuildLogLines
