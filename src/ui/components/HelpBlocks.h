#pragma once

#include <QList>
#include <QString>

// The help texts of the help buttons: blocks separated by blank lines, where
// a block whose first line is wholly wrapped in "**" is a heading over the
// rest of the block. Free of any widget.
namespace HelpText {

// Text with inline styles (strong, emphasis, code, strikethrough, links),
// kept as its Markdown source; `markdown` false means it shows as plain text.
struct StyledText {
    QString source;
    bool markdown = true;

    // The text as a reader sees it (styles applied, markers gone).
    QString plainText() const;
    bool operator==(const StyledText&) const = default;
};

// Markdown (CommonMark) to styled text; never fails. The Markdown reader
// accepts every input, so the plain-text fallback is never taken.
StyledText markdownText(const QString& text);

struct HelpBlock {
    enum class Kind { HeadingWithBody, Paragraph };
    Kind kind = Kind::Paragraph;
    StyledText heading; // HeadingWithBody
    StyledText body;    // HeadingWithBody
    StyledText text;    // Paragraph

    static HelpBlock headingWithBody(StyledText heading, StyledText body);
    static HelpBlock paragraph(StyledText text);
    bool operator==(const HelpBlock&) const = default;
};

// Divides a help text into its blocks, in order.
QList<HelpBlock> parseBlocks(const QString& help);

// Extra space under block `index`: 2 × paragraphSpacing when the next block
// is a heading with a body, else 0.
double extraSpaceBelow(const QList<HelpBlock>& blocks, qsizetype index, double paragraphSpacing = 16);

} // namespace HelpText
