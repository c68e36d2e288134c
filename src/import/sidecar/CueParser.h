#pragma once

#include "import/sidecar/SidecarParser.h"

#include <optional>

// CUE sheets: every track with an INDEX 01 becomes a chapter; the first FILE
// directive names the audio file. Reading stops at a second FILE directive:
// per-track rips restart their times at 0:00 in every file.
class CueParser final : public SidecarParser {
public:
    SidecarFormat format() const override { return SidecarFormat::cue; }
    QStringList supportedExtensions() const override { return {QStringLiteral("cue")}; }
    int canParse(const QString& text, const QUrl& url) const override;
    SidecarParseResult parse(const QString& text, const QUrl& url) const override;

    // The warning of a sheet that names more than one file.
    static QString multipleFilesMessage();
    // A parsed sheet that named more than one audio file (its chapters cover the first only).
    static bool namesSeveralFiles(const SidecarParseResult& result);

    static std::optional<QString> readFile(QStringView line);
    static std::optional<QString> readKeywordValue(QStringView line, QStringView keyword);
    static std::optional<int> readTrack(QStringView line);
    static std::optional<std::int64_t> readTime(QStringView text);
};
