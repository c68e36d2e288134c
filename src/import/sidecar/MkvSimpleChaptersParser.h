/*
 * Declares a parser that reads time lines and name lines separately and joins them by chapter
 * number, whichever comes first.
 */
#pragma once

#include "import/sidecar/SidecarParser.h"

#include <optional>
#include <utility>

// Matroska simple chapters: CHAPTER01=00:00:00.000 and CHAPTER01NAME=Intro pairs.
class MkvSimpleChaptersParser final : public SidecarParser {
public:
    SidecarFormat format() const override { return SidecarFormat::mkvSimple; }
    QStringList supportedExtensions() const override { return {QStringLiteral("txt")}; }
    int canParse(const QString& text, const QUrl& url) const override;
    SidecarParseResult parse(const QString& text, const QUrl& url) const override;

    // None when the line is no such entry or its time is out of range.
    static std::optional<std::pair<int, std::int64_t>> parseTimestampLine(const QString& line);
    static std::optional<std::pair<int, QString>> parseNameLine(const QString& line);
};
