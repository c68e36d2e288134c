/*
 * Pins the exact text that the build log prints: the report of written tags, the export mode line
 * and the summary of the source. The golden tests fill metadata, source facts or export settings
 * and compare whole lines, dots and spaces included, so a change in padding or wording fails here.
 * Smaller checks cover the helpers that cut long values, pad labels and round cover sizes at their
 * limits. The tests share no state, so their order does not matter.
 */
#include "export/build/BuildLogLines.h"

#include <gtest/gtest.h>

namespace {

// Values picked to reach the branches of the report: the description is over the 120 character
// limit, the summary is exactly on it, and the narrator is assigned but empty, so it must print
// "(none)" just like the genre, which is not set here.
BookMetadata logBookWithSortTitle()
{
    BookMetadata m;
    m.title = QStringLiteral("Winter Tides");
    m.author = QStringLiteral("Ada Marsh");
    m.narrator = QString();
    m.year = QStringLiteral("2021");
    m.description = QString(200, QLatin1Char('d'));
    m.summary = QString(120, QLatin1Char('s'));
    m.seriesName = QStringLiteral("Saga");
    m.seriesIndex = 3;
    // Feeds two rows, Sort Title and Sort Album, and both carry the "[custom]" mark.
    m.sortTitle = QStringLiteral("Tides, Winter");
    m.coverImageData = QByteArray(500, 'x');
    return m;
}

} // namespace

TEST(BuildLogLines, WrittenTagsReportGolden)
{
    // The last argument is the chapter count. The row has a fixed plural, so 1 prints as "1
    // chapters".
    const QStringList lines = BuildLogLines::writtenTagsReport(
        QUrl::fromLocalFile(QStringLiteral("/data/out/Winter Tides.m4b")), logBookWithSortTitle(), 1);
    // The 200 characters of the description are cut to 120 and closed with the single character
    // U+2026, not with three dots.
    const QString d120 = QString(120, QLatin1Char('d')) + QChar(0x2026);
    // Each label is padded with dots to 29 columns, so the values line up. The sort artist rows
    // are derived from the author, "Ada Marsh" becoming "Marsh, Ada", and have no "[custom]" mark
    // because the fixture sets no sort artist.
    const QStringList expected = {
        QString(),
        QStringLiteral("---- WRITTEN TAGS (output: Winter Tides.m4b) --------------------"),
        QStringLiteral("       Output ...................... /data/out/Winter Tides.m4b"),
        QString(),
        QStringLiteral("       Title (\u00a9nam) ................ Winter Tides"),
        QStringLiteral("       Author (\u00a9ART) ............... Ada Marsh"),
        QStringLiteral("       Narrator (\u00a9wrt) ............. (none)"),
        QStringLiteral("       Year (\u00a9day) ................. 2021"),
        QStringLiteral("       Genre (\u00a9gen) ................ (none)"),
        QStringLiteral("       Language (\u00a9lan) ............. (none)"),
        QStringLiteral("       Comment (\u00a9cmt) .............. (none)"),
        QStringLiteral("       Description (desc) .......... ") + d120,
        QStringLiteral("       Summary (ldes) .............. ") + QString(120, QLatin1Char('s')),
        QStringLiteral("       Copyright (cprt) ............ (none)"),
        QStringLiteral("       Publisher ................... (none)"),
        QStringLiteral("       Encoded By (\u00a9enc) ........... (none)"),
        QString(),
        QStringLiteral("       Series Name ................. Saga"),
        QStringLiteral("       Series Index ................ 3"),
        QString(),
        QStringLiteral("       Sort Title (sonm) ........... Tides, Winter  [custom]"),
        QStringLiteral("       Sort Artist (soar) .......... Marsh, Ada"),
        QStringLiteral("       Sort Album (soal) ........... Tides, Winter  [custom]"),
        QStringLiteral("       Sort Album Artist (soaa) .... Marsh, Ada"),
        QString(),
        QStringLiteral("       Cover Art (covr) ............ present (1 KB)"),
        QStringLiteral("       Chapters .................... 1 chapters"),
        QString(),
    };
    // Has to stop the test on a mismatch: the loop below runs to the size of the report and would
    // index past the end of a shorter expected list.
    ASSERT_EQ(lines.size(), expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i;
}

TEST(BuildLogLines, SortRowsAndCoverSizes)
{
    // Only a title, with no author and no sort fields: "Harbour" yields no sort title and there is
    // no name to turn around, so the rows read "(cleared)" rather than "(none)".
    BookMetadata plain;
    plain.title = QStringLiteral("Harbour");
    const QStringList lines = BuildLogLines::writtenTagsReport(QUrl::fromLocalFile("/x/a.m4b"), plain, 12);
    EXPECT_TRUE(lines.contains(QStringLiteral("       Sort Title (sonm) ........... (cleared)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("       Sort Artist (soar) .......... (cleared)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("       Cover Art (covr) ............ (none)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("       Chapters .................... 12 chapters")));

    // The author is still missing, so the value in the row can only come from the field set here,
    // which also earns it the mark.
    BookMetadata own = plain;
    own.sortAlbumArtist = QStringLiteral("Band, The");
    EXPECT_TRUE(BuildLogLines::writtenTagsReport(QUrl::fromLocalFile("/x/a.m4b"), own, 1)
                    .contains(QStringLiteral("       Sort Album Artist (soaa) .... Band, The  [custom]")));

    struct Cover {
        int bytes;
        const char* text;
    };
    // Sizes are divided by 1024 and rounded down, but never shown below 1 KB: 500 bytes would be 0
    // and print as 1, and 2500000 / 1024 = 2441.4 prints as 2441.
    for (const Cover& c : {Cover{500, "present (1 KB)"}, Cover{1023, "present (1 KB)"}, Cover{2048, "present (2 KB)"},
                           Cover{2500000, "present (2441 KB)"}})
        EXPECT_EQ(BuildLogLines::coverSizeText(QByteArray(c.bytes, 'x')), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(BuildLogLines, ShortValuesAndRowWidths)
{
    EXPECT_EQ(BuildLogLines::shortValue(std::nullopt), QStringLiteral("(none)"));
    EXPECT_EQ(BuildLogLines::shortValue(QString()), QStringLiteral("(none)"));
    // The limit is inclusive: 120 characters pass whole, and the 121st is what brings the cut and
    // the ellipsis.
    EXPECT_EQ(BuildLogLines::shortValue(QString(120, 'a')), QString(120, 'a'));
    EXPECT_EQ(BuildLogLines::shortValue(QString(121, 'a')), QString(120, 'a') + QChar(0x2026));
    // Long labels keep three dots.
    EXPECT_EQ(BuildLogLines::tagRow(QString(30, 'L'), QStringLiteral("v")),
              QStringLiteral("       ") + QString(30, 'L') + QStringLiteral(" ... v"));
    // Source labels are padded to 23 columns. A label of 20 plus its space leaves room for two
    // dots, so the minimum of three pushes the value one column to the right.
    EXPECT_EQ(BuildLogLines::sourceLine(QString(20, 'L'), QStringLiteral("v")),
              QStringLiteral("[Source] ") + QString(20, 'L') + QStringLiteral(" ... v"));
}

TEST(BuildLogLines, ExportModeLine)
{
    // Every setting the line prints is assigned below, so the golden text does not depend on what
    // the defaults are.
    ExportSettings s = ExportSettings::defaults();
    s.codec = AudioCodec::aacLC;
    s.cbrBitrateKbps = 64;
    s.channels = ChannelSetting::mono;
    s.sampleRate = SampleRateOption::automatic;
    s.outputFormat = OutputFormat::m4b;
    s.passthroughPolicy = PassthroughPolicy::automatic;
    // The first flag selects the Presets wording and the third adds "(customized)". Automatic
    // choices are printed as "auto", the other values under their enumerator names.
    EXPECT_EQ(BuildLogLines::exportModeLine({true, ExportSettings::Preset::balanced, false, s}),
              QStringLiteral("Export mode: Presets \u2192 balanced | codec=aacLC bitrate=64kbps channels=mono "
                             "sampleRate=auto format=m4b passthrough=auto"));
    // Without a bitrate the line prints "?" and leaves out the unit. The channels are not touched
    // again, so mono carries over from the first half.
    s.cbrBitrateKbps.reset();
    s.codec = AudioCodec::heAAC;
    s.sampleRate = SampleRateOption::hz44100;
    s.outputFormat = OutputFormat::mp3;
    s.passthroughPolicy = PassthroughPolicy::disabled;
    EXPECT_EQ(BuildLogLines::exportModeLine({true, ExportSettings::Preset::iPodCompatibility, true, s}),
              QStringLiteral("Export mode: Presets \u2192 iPodCompatibility (customized) | codec=heAAC bitrate=? "
                             "channels=mono sampleRate=hz44100 format=mp3 passthrough=disabled"));
    // The Custom tab says Custom whatever preset was in force.
    EXPECT_TRUE(BuildLogLines::exportModeLine({false, ExportSettings::Preset::balanced, true, s})
                    .startsWith(QStringLiteral("Export mode: Custom | codec=heAAC")));
}

TEST(BuildLogLines, SourceSummaryGolden)
{
    BookMetadata m;
    m.title = QString(121, 't');
    m.author = QStringLiteral("Ada Marsh");
    m.seriesName = QStringLiteral("Saga");
    m.description = QString(); // present but empty: wins over the summary
    m.summary = QStringLiteral("long summary");
    // One byte short of 2 KB, so rounding down must give 1 KB.
    m.coverImageData = QByteArray(2047, 'c');
    // The format label and the total size stay unset, and the Audio row must hold their places
    // with a dash instead of dropping them.
    BuildLogLines::SourceFacts f;
    f.bitrateText = QStringLiteral("64 kbps");
    f.sampleRateText = QStringLiteral("44.1 kHz");
    f.channelsText = QStringLiteral("Stereo");
    f.distinctFiles = 2;
    f.summary = QStringLiteral("3 chapters");
    // No Description row is expected: the empty description is chosen over the summary and has no
    // length to report. The series has no index yet, so its name stands alone.
    const QStringList expected = {
        QStringLiteral("[Source] Audio ................. \u2014 \u2022 64 kbps \u2022 44.1 kHz \u2022 Stereo \u2022 \u2014"),
        QStringLiteral("[Source] Files ................. 2 (3 chapters)"),
        QStringLiteral("[Source] Title ................. ") + QString(120, 't') + QChar(0x2026),
        QStringLiteral("[Source] Author ................ Ada Marsh"),
        QStringLiteral("[Source] Narrator .............. (none)"),
        QStringLiteral("[Source] Series ................ Saga"),
        QStringLiteral("[Source] Year .................. (none)"),
        QStringLiteral("[Source] Genre ................. (none)"),
        QStringLiteral("[Source] Language .............. (none)"),
        QStringLiteral("[Source] Cover ................. 1 KB"),
    };
    EXPECT_EQ(BuildLogLines::sourceSummaryLines(f, m), expected);

    m.seriesIndex = 3;
    m.description.reset(); // absent: the summary's length counts
    m.coverImageData = QByteArray(2048, 'c');
    f.formatLabel = QStringLiteral("MP3");
    f.totalSizeText = QStringLiteral("12 MB");
    // The second pass fills the gaps of the first: the dashes give way to values, the series gains
    // "#3", and "long summary" is counted as 12 characters.
    const QStringList lines = BuildLogLines::sourceSummaryLines(f, m);
    EXPECT_EQ(lines.first(),
              QStringLiteral("[Source] Audio ................. MP3 \u2022 64 kbps \u2022 44.1 kHz \u2022 Stereo \u2022 12 MB"));
    EXPECT_TRUE(lines.contains(QStringLiteral("[Source] Series ................ Saga #3")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[Source] Description ........... 12 chars")));
    EXPECT_EQ(lines.last(), QStringLiteral("[Source] Cover ................. 2 KB"));
}
