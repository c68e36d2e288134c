// The text side of the chapter-match card: lines, full stops, semibold
// numbers and compact minutes.

#include "ui/lookup/detail/BannerText.h"

#include <gtest/gtest.h>

using namespace BannerText;
using namespace Qt::StringLiterals;

namespace {

QString stretches(const QString& text)
{
    QStringList out;
    for (const auto& [start, end] : highlightRanges(text))
        out << text.mid(start, end - start);
    return out.join(QLatin1Char('|'));
}

} // namespace

TEST(BannerTextTest, CompactMinutes)
{
    const QList<QPair<int, QString>> cases = {
        {0, "0m"}, {45, "45m"}, {59, "59m"}, {60, "1h"}, {61, "1h 1m"}, {120, "2h"}, {125, "2h 5m"}, {1440, "24h"},
        {602, "10h 2m"},
    };
    for (const auto& [minutes, text] : cases)
        EXPECT_EQ(compactMinutes(minutes), text) << minutes;
}

TEST(BannerTextTest, DescriptionsSplitIntoFactsAndAdvice)
{
    using K = BannerLine::Kind;
    auto kinds = [](const QList<BannerLine>& lines) {
        QList<K> out;
        for (const BannerLine& l : lines)
            out << l.kind;
        return out;
    };
    const QList<BannerLine> three = bannerLines(QStringLiteral("12 found\n  Your book: 2h\t\nApply anyway"));
    ASSERT_EQ(three.size(), 3);
    EXPECT_EQ(kinds(three), (QList<K>{K::fact, K::fact, K::advice}));
    EXPECT_EQ(three[1].text, "Your book: 2h");
    // One divider, between the last fact and the advice.
    EXPECT_FALSE(dividerAbove(three, 0));
    EXPECT_FALSE(dividerAbove(three, 1));
    EXPECT_TRUE(dividerAbove(three, 2));

    // Blank lines and surrounding spaces vanish.
    const QList<BannerLine> gaps = bannerLines(QStringLiteral("\n  first \n\n \t \nlast\n"));
    EXPECT_EQ(gaps, (QList<BannerLine>{BannerLine::fact("first"), BannerLine::advice("last")}));

    const QList<BannerLine> one = bannerLines(QStringLiteral("Only this"));
    EXPECT_EQ(one, QList<BannerLine>{BannerLine::fact("Only this")});
    EXPECT_FALSE(dividerAbove(one, 0));

    EXPECT_TRUE(bannerLines(QString()).isEmpty());
    EXPECT_TRUE(bannerLines(QStringLiteral(" \n\t\n")).isEmpty());

    // A tip after the advice gets no divider of its own; after a fact it does.
    QList<BannerLine> withTip = three;
    withTip << BannerLine::tip("t");
    EXPECT_FALSE(dividerAbove(withTip, 3));
}

TEST(BannerTextTest, SentenceEndings)
{
    const QString stop = QStringLiteral(".");
    const QList<QPair<QString, QString>> cases = {
        {"12 found, you have 13", "12 found, you have 13."},
        {"Ends with a letter", "Ends with a letter."},
        {"Really?", "Really?"},
        {"Wait…", "Wait…"},
        {"Your book:", "Your book:"},
        {u"本："_s, u"本："_s},
        {"Done!", "Done!"},
        {"Already.", "Already."},
        {"  padded\t", "padded."},
        {"", ""},
        {" \t ", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(withSentenceEnding(in, stop), out) << in.toStdString();

    EXPECT_EQ(sentenceTerminator(QStringLiteral("ja")), u"。"_s);
    EXPECT_EQ(sentenceTerminator(QStringLiteral("zh-Hans")), u"。"_s);
    EXPECT_EQ(sentenceTerminator(QStringLiteral("de")), ".");
    EXPECT_EQ(sentenceTerminator(QString()), ".");
    EXPECT_EQ(withSentenceEnding(u"12 件見つかりました"_s, sentenceTerminator(QStringLiteral("ja"))),
              u"12 件見つかりました。"_s);
    EXPECT_EQ(withSentenceEnding(u"完了。"_s, sentenceTerminator(QStringLiteral("ja"))), u"完了。"_s);
}

TEST(BannerTextTest, NumbersAndDurationsAreHighlighted)
{
    const QList<QPair<QString, QString>> cases = {
        {"Your book: 10h 5m, this edition: 10h 2m", "10h 5m|10h 2m"},
        {"Chapter at 1:02:03", "1:02:03"},
        {"45m and 2h", "45m|2h"},
        {"12 chapters found, you have 13", "12|13"},
        {"Chapters will be remapped 19 → 20", "19|20"},
        // Upper-case units are not part of a duration.
        {"3 M", "3"},
        {"4H", "4"},
        // A unit goes with its digits only as a word of its own: a word
        // that begins with the letter is no unit.
        {"5 more", "5"},
        {"and 3 hours left", "3"},
        {"2 h 10 m", "2 h 10 m"},
        {"10h 5min", "10h|5"},
        {"no numbers", ""},
        // Unicode digits count as digits.
        {u"٣ found"_s, u"٣"_s},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(stretches(text), expected) << text.toStdString();

    const QString html = highlightedNumbersHtml(QStringLiteral("a <b> 12"));
    EXPECT_TRUE(html.contains("a &lt;b&gt; ")) << html.toStdString();
    EXPECT_TRUE(html.contains("font-weight:600; font-size:12px\">12</span>")) << html.toStdString();
}
