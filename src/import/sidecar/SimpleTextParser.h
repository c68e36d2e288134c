#pragma once

#include "import/sidecar/ClockLineReader.h"
#include "import/sidecar/SidecarParser.h"

// Free-form chapter lists: a clock time (optionally bracketed, bulleted or
// numbered) followed by the title, one chapter per line.
class SimpleTextParser final : public SidecarParser {
public:
    SidecarFormat format() const override { return SidecarFormat::simpleText; }
    QStringList supportedExtensions() const override { return {QStringLiteral("txt")}; }
    int canParse(const QString& text, const QUrl& url) const override;
    SidecarParseResult parse(const QString& text, const QUrl& url) const override;

    // One trimmed line: its start and optional title.
    static std::optional<ClockLineReader::Reading> readLine(const QString& line);
};
