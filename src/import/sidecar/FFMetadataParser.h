#pragma once

#include "import/sidecar/SidecarParser.h"

#include <optional>

// FFmpeg metadata text: every [CHAPTER] section with a START becomes a chapter.
class FFMetadataParser final : public SidecarParser {
public:
    SidecarFormat format() const override { return SidecarFormat::ffmetadata; }
    QStringList supportedExtensions() const override
    {
        return {QStringLiteral("ffmetadata"), QStringLiteral("txt")};
    }
    int canParse(const QString& text, const QUrl& url) const override;
    SidecarParseResult parse(const QString& text, const QUrl& url) const override;

    struct ChapterSection {
        int startLine = 0;
        bool isChapter = true;
        std::optional<double> timebase = 0.001;
        std::optional<std::int64_t> start;
        std::optional<std::int64_t> end;
        std::optional<QString> title;
    };

    static std::optional<double> parseTimebase(QStringView value);
    // A value as ffmpeg writes it, read as text: a backslash takes the
    // character after it as it stands ("\\;", "\\=", "\\#", "\\\\", and a
    // line break that continues the value on the next line).
    static QString unescaped(QStringView value);
    // Whether a line ends in a backslash that escapes its line break.
    static bool continuesOnNextLine(QStringView line);
    static std::optional<NormalizedChapter> makeChapter(const ChapterSection& section, int acceptedSoFar);
};
