/*
 * Checks the sniffer, which takes a text and a file URL and answers with a format and a score. One
 * table drives the test, and several texts appear under more than one name to show how much the
 * extension contributes.
 */
#include "import/sidecar/SidecarSniffer.h"
#include "SidecarTestSupport.h"

#include <gtest/gtest.h>

using namespace SidecarTest;

TEST(SidecarSniffer, VerdictTable)
{
    using F = SidecarFormat;
    // A row without a format expects a score of 0, meaning that nothing recognized the text.
    struct Row {
        QString text;
        const char* name;
        std::optional<SidecarFormat> format;
        int score;
    };
    // With .txt this text reaches 100, without an extension 60. A single timed line with .txt
    // gives 80, whereas Mp4chapsParser::canParse adds nothing for a plain .txt name.
    const QString mp4 = lines({QStringLiteral("00:05:00.000 A"), QStringLiteral("00:06:00.000 B"),
                               QStringLiteral("00:07:00.000 C")});
    const QString labels = lines({QStringLiteral("0.5\t1.5\tA"), QStringLiteral("1.5\t2.5\tB"),
                                  QStringLiteral("2.5\t3.5\tC")});
    // The last row is accepted as simpleText although SimpleTextParser::readLine refuses the same
    // line, so a verdict does not promise that parsing finds chapters.
    const Row rows[] = {
        {QString(), "a.cue", F::cue, 50},
        {QString(), "a.txt", std::nullopt, 0},
        {QStringLiteral("my title is long"), "a.txt", F::cue, 5},
        {QStringLiteral("FILE \"a.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00"), "x.cue", F::cue, 100},
        {QStringLiteral("\n\n;FFMETADATA1\n"), "a.txt", F::ffmetadata, 100},
        {QStringLiteral("[CHAPTER]\nTIMEBASE=1/1000"), "a.txt", F::ffmetadata, 80},
        {QStringLiteral("<Chapters><ChapterAtom><ChapterDisplay>"), "a.xml", F::mkvXML, 100},
        {QStringLiteral("<ChapterDisplay>"), "a.txt", F::mkvXML, 10},
        {QStringLiteral("CHAPTER01=00:00:00.000\nCHAPTER01NAME=Intro"), "a.txt", F::mkvSimple, 70},
        {QStringLiteral("CHAPTER001=00:00:00.000"), "a.log", std::nullopt, 0},
        {mp4, "a.txt", F::mp4chaps, 100},
        {mp4, "a", F::mp4chaps, 60},
        {QStringLiteral("00:05:00.000 A"), "a.txt", F::mp4chaps, 80},
        {labels, "a.txt", F::audacityLabels, 80},
        {QStringLiteral("x\n").repeated(10) + labels, "a.log", std::nullopt, 0},
        {QStringLiteral("5:00 A\n6:00 B"), "a.txt", F::simpleText, 30},
        {QStringLiteral("5:00 A\n6:00 B\n[7:00] C\n8:00 D"), "a.txt", F::simpleText, 60},
        {QStringLiteral("5:00 A\n6:00 B"), "a.log", std::nullopt, 0},
        {QStringLiteral("١٢:٣٠ x"), "a.txt", F::simpleText, 30},
    };
    // One sniffer serves all rows, so a verdict must not depend on the texts seen before it.
    const SidecarSniffer sniffer;
    for (const auto& r : rows) {
        const auto verdict = sniffer.sniff(r.text, url(QString::fromUtf8(r.name)));
        EXPECT_EQ(verdict.format, r.format) << r.text.toStdString() << " " << r.name;
        EXPECT_EQ(verdict.score, r.score) << r.text.toStdString() << " " << r.name;
    }
}
