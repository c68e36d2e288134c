#pragma once

#include "import/sidecar/SidecarParser.h"

// Audacity label tracks: start seconds, tab, end seconds, optional tab and label.
class AudacityLabelsParser final : public SidecarParser {
public:
    SidecarFormat format() const override { return SidecarFormat::audacityLabels; }
    QStringList supportedExtensions() const override { return {QStringLiteral("txt")}; }
    int canParse(const QString& text, const QUrl& url) const override;
    SidecarParseResult parse(const QString& text, const QUrl& url) const override;

    // A line of at least two tab-separated fields whose first two, trimmed, are numbers.
    static bool isLabelLine(QStringView line);
    // Label lines among the first `lineLimit` lines: 80 for three or more, 50 for one or two.
    static int labelLineScore(QStringView text, qsizetype lineLimit);
};
