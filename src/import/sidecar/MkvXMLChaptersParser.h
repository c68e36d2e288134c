#pragma once

#include "import/sidecar/SidecarParser.h"

#include <optional>

// Matroska XML chapters: ChapterAtom elements with ChapterTimeStart,
// ChapterTimeEnd and ChapterString, found without building a document tree.
class MkvXMLChaptersParser final : public SidecarParser {
public:
    static constexpr int nestingDepthLimit = 20;

    SidecarFormat format() const override { return SidecarFormat::mkvXML; }
    QStringList supportedExtensions() const override { return {QStringLiteral("xml")}; }
    int canParse(const QString& text, const QUrl& url) const override;
    SidecarParseResult parse(const QString& text, const QUrl& url) const override;

    static int maxNestingDepth(QStringView text);
    static std::optional<std::int64_t> parseTime(QStringView text);
    // Contents of the chapter atoms in document order: from an opening tag
    // "<ChapterAtom...>" to the nearest following "</ChapterAtom>".
    static QList<QStringView> atomContents(QStringView text);
};
