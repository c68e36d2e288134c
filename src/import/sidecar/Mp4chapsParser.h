#pragma once

#include "import/sidecar/ClockLineReader.h"
#include "import/sidecar/SidecarParser.h"

// The mp4chaps text form: a start time such as 0:05:30.250 followed by the title.
class Mp4chapsParser final : public SidecarParser {
public:
    SidecarFormat format() const override { return SidecarFormat::mp4chaps; }
    QStringList supportedExtensions() const override
    {
        return {QStringLiteral("txt"), QStringLiteral("chapters.txt")};
    }
    int canParse(const QString& text, const QUrl& url) const override;
    SidecarParseResult parse(const QString& text, const QUrl& url) const override;

    // One trimmed line: its start and optional title.
    static std::optional<ClockLineReader::Reading> parseLine(const QString& line);
};
