/*
 * Splits a help text into blocks and wraps their text as Markdown source. The parser cuts the text
 * into lines, skips blank ones, and looks at the first line of each run of non-blank lines to
 * choose between a heading with a body and a plain paragraph. Nothing is rendered while parsing;
 * Markdown is interpreted when plain text is asked for.
 */
#include "ui/components/HelpBlocks.h"

#include <QTextDocument>

namespace HelpText {

QString StyledText::plainText() const
{
    if (!markdown)
        return source;
    // A throwaway document does the conversion, so each call parses the source again.
    QTextDocument document;
    document.setMarkdown(source);
    return document.toPlainText();
}

StyledText markdownText(const QString& text)
{
    // QTextDocument reads Markdown the CommonMark way and reports no
    // malformed input, so a help text always comes back styled here.
    return StyledText{text, true};
}

HelpBlock HelpBlock::headingWithBody(StyledText heading, StyledText body)
{
    HelpBlock block;
    block.kind = Kind::HeadingWithBody;
    block.heading = std::move(heading);
    block.body = std::move(body);
    return block;
}

HelpBlock HelpBlock::paragraph(StyledText text)
{
    HelpBlock block;
    block.kind = Kind::Paragraph;
    block.text = std::move(text);
    return block;
}

namespace {

bool helpIsSpace(QChar c)
{
    // White space and line breaks (Unicode's sets), as trimming should treat them.
    return c.isSpace() || c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029);
}

QString helpTrimmed(const QString& line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && helpIsSpace(line.at(start)))
        ++start;
    while (end > start && helpIsSpace(line.at(end - 1)))
        --end;
    // Only the ends are cut; white space inside the line stays.
    return line.mid(start, end - start);
}

bool helpIsHeadingLine(const QString& trimmed)
{
    return trimmed.startsWith(QLatin1String("**")) && trimmed.endsWith(QLatin1String("**"))
        && !trimmed.contains(QLatin1Char('\n'));
}

// Lines from `from` up to (not including) the first blank one.
qsizetype helpBlockEnd(const QStringList& lines, qsizetype from)
{
    qsizetype end = from;
    while (end < lines.size() && !helpTrimmed(lines.at(end)).isEmpty())
        ++end;
    return end;
}

QString helpJoinLines(const QStringList& lines, qsizetype from, qsizetype to)
{
    return lines.mid(from, to - from).join(QLatin1Char('\n'));
}

} // namespace

QList<HelpBlock> parseBlocks(const QString& help)
{
    // With CRLF input the carriage return stays at the end of a line, but trimming treats it as
    // space, so such a line still counts as blank.
    const QStringList lines = help.split(QLatin1Char('\n'));
    QList<HelpBlock> blocks;
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString trimmed = helpTrimmed(lines.at(i));
        if (trimmed.isEmpty()) {
            ++i;
            continue;
        }
        if (helpIsHeadingLine(trimmed)) {
            const StyledText heading = markdownText(trimmed);
            const qsizetype end = helpBlockEnd(lines, i + 1);
            // A heading line with nothing under it becomes a paragraph that keeps its markers. For
            // "**A**", "b", "", "c" the end is 2, giving heading A with body "b", and then a
            // paragraph "c".
            if (end == i + 1)
                blocks << HelpBlock::paragraph(heading);
            else
                blocks << HelpBlock::headingWithBody(heading, markdownText(helpJoinLines(lines, i + 1, end)));
            i = end;
        } else {
            // Line i is known not to be blank, so the end is at least i + 1 and the loop moves on.
            const qsizetype end = helpBlockEnd(lines, i);
            blocks << HelpBlock::paragraph(markdownText(helpJoinLines(lines, i, end)));
            i = end;
        }
    }
    return blocks;
}

double extraSpaceBelow(const QList<HelpBlock>& blocks, qsizetype index, double paragraphSpacing)
{
    // With the default spacing of 16, a block followed by a heading with a body gets 32; the last
    // block gets 0.
    if (index + 1 < blocks.size() && blocks.at(index + 1).kind == HelpBlock::Kind::HeadingWithBody)
        return 2 * paragraphSpacing;
    return 0;
}

} // namespace HelpText
