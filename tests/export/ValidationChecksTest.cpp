/*
 * Pins down the single rules of the export validation on values made in memory: stream properties,
 * chapter lists, tags, cover, report text and the choice of files. Small builders supply streams,
 * chapters and tag items, which go straight into static functions of ExportValidationService, so
 * hardly any test needs a file and none needs an encoder. Many cases sit just on either side of a
 * limit, so changing a tolerance or a rounding shows up here. The functions return lists of
 * checks, and several tests depend on their order as well as on their content.
 */
#include "export/validation/ExportValidationService.h"
#include "export/validation/ValidationFileReaders.h"
#include "platform/Localization.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// An empty `bps` stands for a bitrate that could not be read. Rate, channels and duration have
// defaults, so a test names just what it is about.
AudioSourceFormat checksStream(QString codec, std::optional<std::int64_t> bps, std::int64_t rate = 44100,
                               std::int64_t channels = 2, double duration = 0)
{
    AudioSourceFormat f;
    f.codec = codec;
    f.bitrate = bps;
    f.sampleRate = rate;
    f.channels = channels;
    f.duration = duration;
    return f;
}

// Makes one track for each duration, so the number of durations is the number of source parts; the
// counter gives every track a path of its own, such as /src/A-0.mp3 and /src/A-1.mp3.
Bookmark checksChapter(const QString& title, std::initializer_list<double> durations)
{
    Bookmark b;
    b.title = title;
    int n = 0;
    for (double d : durations) {
        TrackFields f;
        f.url = QUrl::fromLocalFile(QStringLiteral("/src/%1-%2.mp3").arg(title).arg(n++));
        f.duration = d;
        b.tracks << Track(f);
    }
    return b;
}

// Builds an item of the "itsk" key space. Text, number and raw data are separate and optional,
// since the readers under test differ in which one they use; `commonKey` is the name shared
// between formats, such as "title".
ValidationTagItem checksItem(const QString& key, std::optional<QString> text, std::optional<QByteArray> data = {},
                             std::optional<qint64> number = {}, QString commonKey = {})
{
    return ValidationTagItem{QStringLiteral("itsk/") + key, QStringLiteral("itsk"), key, commonKey, text, number, data};
}

} // namespace

// Each status has to survive the way to text and back, while another case, added spaces or an
// empty text are refused, not corrected.
TEST(ValidationStatusText, ExactRawTextsOnly)
{
    for (auto s : {ValidationStatus::pass, ValidationStatus::fail, ValidationStatus::warn, ValidationStatus::skip})
        EXPECT_EQ(validationStatusFromText(validationStatusText(s)), s);
    for (const char* bad : {"pass", "Pass", " PASS", "PASS ", ""})
        EXPECT_FALSE(validationStatusFromText(QString::fromUtf8(bad))) << bad;
}

TEST(ValidationStreamChecks, CodecSampleRateChannelsBitrate)
{
    ExportSettings lc = ExportSettings::defaults();
    ExportSettings he = lc;
    he.codec = AudioCodec::heAAC;
    struct CodecCase {
        ExportSettings settings;
        AudioSourceFormat stream;
        ValidationStatus status;
        QString actual;
        QString detailEnd;
    };
    // With HE-AAC asked for, a stream named plain "aac" is judged by its bitrate in whole kbps:
    // 64999 gives 64 and passes, 65000 gives 65 and counts as AAC-LC. 999 gives 0 and is treated
    // like an unknown bitrate. A name that states the profile decides by itself, and HE-AAC is a
    // fault when AAC-LC was asked for.
    const CodecCase codecs[] = {
        {he, checksStream("aac", 64999), ValidationStatus::pass, "HE-AAC", "at 64 kbps"},
        {he, checksStream("aac", 65000), ValidationStatus::fail, "AAC-LC", "(no HE-AAC profile detected)"},
        {he, checksStream("aac", 999), ValidationStatus::fail, "AAC-LC", "(no HE-AAC profile detected)"},
        {he, checksStream("aac", std::nullopt), ValidationStatus::fail, "AAC-LC", "(no HE-AAC profile detected)"},
        {he, checksStream("he-aacv2", 32000), ValidationStatus::pass, "HE-AAC v2", ""},
        {lc, checksStream("he-aac", 64000), ValidationStatus::fail, "HE-AAC", ""},
        {lc, checksStream("opus", 64000), ValidationStatus::fail, "OPUS", ""},
        {lc, checksStream("aac-lc", 64000), ValidationStatus::pass, "AAC-LC", ""},
    };
    for (const CodecCase& c : codecs) {
        const auto check = ExportValidationService::checkCodec(c.stream, c.settings).first();
        EXPECT_EQ(check.status, c.status) << c.stream.codec.toStdString();
        EXPECT_EQ(check.actual, c.actual) << c.stream.codec.toStdString();
        // An empty `detailEnd` means that there must be no detail at all. It needs its own branch,
        // because every text ends with the empty one.
        if (c.detailEnd.isEmpty()) {
            EXPECT_FALSE(check.detail) << c.stream.codec.toStdString();
        } else {
            EXPECT_TRUE(check.detail.value_or(QString()).endsWith(c.detailEnd)) << c.stream.codec.toStdString();
        }
    }

    ExportSettings rate44 = he;
    rate44.sampleRate = SampleRateOption::hz44100;
    // HE-AAC codes its core at half the output rate, so 22050 Hz is doubled to 44100 Hz before it
    // is compared.
    auto sbr = ExportValidationService::checkSampleRate(checksStream("he-aac", 48000, 22050), rate44).first();
    EXPECT_EQ(sbr.status, ValidationStatus::pass);
    EXPECT_EQ(sbr.detail, QStringLiteral("HE-AAC SBR: core rate 22050 Hz, effective ~44100 Hz"));
    // The doubling belongs to HE-AAC alone: the same 22050 Hz fails for AAC-LC.
    rate44.codec = AudioCodec::aacLC;
    EXPECT_EQ(ExportValidationService::checkSampleRate(checksStream("aac-lc", 48000, 22050), rate44).first().status,
              ValidationStatus::fail);
    // With the default settings the same stream is skipped, not judged.
    EXPECT_EQ(ExportValidationService::checkSampleRate(checksStream("aac-lc", 48000, 22050), lc).first().status,
              ValidationStatus::skip);

    // Two channels are accepted for a mono HE-AAC book, but are a fault once the codec is AAC-LC.
    ExportSettings mono = he;
    mono.channels = ChannelSetting::mono;
    EXPECT_EQ(ExportValidationService::checkChannels(checksStream("he-aac", 1, 44100, 2), mono).first().status,
              ValidationStatus::pass);
    mono.codec = AudioCodec::aacLC;
    const auto twoCh = ExportValidationService::checkChannels(checksStream("aac", 1, 44100, 2), mono).first();
    EXPECT_EQ(twoCh.status, ValidationStatus::fail);
    EXPECT_EQ(twoCh.actual, QStringLiteral("2ch"));

    struct RateCase {
        std::int64_t configured;
        std::int64_t actualBps;
        std::int64_t channels;
        ValidationStatus status;
        QString expected;
        QString detail;
    };
    // The tolerance is 20% either way: for 64 kbps that is 51.2 to 76.8, printed as 51–76. Above
    // it the check fails, but below it only warns: 50 / 64 = 78%. For a mono stream the configured
    // rate is halved first, so 128 expects 64 and 64 expects 32.
    const RateCase rates[] = {
        {64, 52000, 2, ValidationStatus::pass, "64 kbps (+/- 20%)", ""},
        {64, 80000, 2, ValidationStatus::fail, "64 kbps (+/- 20%)", "Outside tolerance range 51–76 kbps"},
        {64, 50000, 2, ValidationStatus::warn, "64 kbps",
         "Actual bitrate 78% of expected — possibly source-capped or encoder limitation"},
        {128, 64000, 1, ValidationStatus::pass, "128 kbps (mono → 64)", ""},
        {64, 32000, 1, ValidationStatus::pass, "64 kbps (mono → 32)", ""},
    };
    for (const RateCase& c : rates) {
        ExportSettings s = lc;
        s.cbrBitrateKbps = c.configured;
        const auto check
            = ExportValidationService::checkBitrate(checksStream("aac-lc", c.actualBps, 44100, c.channels), s).first();
        EXPECT_EQ(check.status, c.status) << c.actualBps;
        EXPECT_EQ(check.expected, c.expected) << c.actualBps;
        EXPECT_EQ(check.detail.value_or(QString()), c.detail) << c.actualBps;
    }
    // Neither a configured nor a measured bitrate: the check still has to return an entry, with
    // "unknown" as its actual value.
    ExportSettings noRate = lc;
    noRate.cbrBitrateKbps.reset();
    EXPECT_EQ(ExportValidationService::checkBitrate(checksStream("aac", {}), noRate).first().actual,
              QStringLiteral("unknown"));
}

// The allowed difference grows with the number of source parts and depends on the codec's frame
// size. In the MP3 case 99.975 s is 0.025 s short: within one MP3 frame (1152 / 44100 = 0.026 s),
// though it would be too much for an AAC frame (1024 / 44100 = 0.023 s).
TEST(ValidationStreamChecks, DurationLimits)
{
    // Three source files, one AAC frame each: 3 × 1024 / 44100 s. The book
    // may be one such frame per part shorter than its parts, or three longer.
    const QList<Bookmark> book{checksChapter("A", {60, 40}), checksChapter("B", {100})};
    EXPECT_NEAR(ExportValidationService::framePerPart(checksStream("aac", {}, 44100, 2, 200), book), 3 * 1024.0 / 44100,
                1e-9);
    struct Case {
        double actual;
        ValidationStatus status;
        const char* detail; // part of the named difference; empty: none
    };
    // The parts add up to 200 s. Short by 0.069 passes and by 0.080 warns, as the limit is 0.070;
    // long by 0.200 passes and by 0.210 warns, as that limit is 0.209. Exactly 5 s is still a
    // warning and 5.01 s a failure.
    const Case cases[] = {{200.0, ValidationStatus::pass, ""},
                          {199.931, ValidationStatus::pass, ""},
                          {200.2, ValidationStatus::pass, ""},
                          {199.92, ValidationStatus::warn, "The book is 0.080 s shorter than the imported total"},
                          {200.21, ValidationStatus::warn, "The book is 0.210 s longer"},
                          {198.0, ValidationStatus::warn, "2.000 s shorter than the imported total of its parts (0.070 s allowed: one frame per part)"},
                          {202.0, ValidationStatus::warn, "2.000 s longer than the imported total of its parts (0.209 s allowed: three frames per part)"},
                          {205.0, ValidationStatus::warn, "5.000 s longer"},
                          {205.01, ValidationStatus::fail, "5.010 s longer"},
                          {194.0, ValidationStatus::fail, "6.000 s shorter"}};
    for (const Case& c : cases) {
        const ValidationCheck check
            = ExportValidationService::checkDuration(checksStream("aac", {}, 44100, 2, c.actual), book).first();
        EXPECT_EQ(check.status, c.status) << c.actual;
        // For a passing case the searched text is empty and is found in anything; the check after
        // this one is what proves that no detail was given.
        EXPECT_TRUE(check.detail.value_or(QString()).contains(QString::fromUtf8(c.detail)))
            << c.actual << ": " << check.detail.value_or(QString()).toStdString();
        EXPECT_EQ(check.detail.has_value(), c.status != ValidationStatus::pass) << c.actual;
    }
    // Without chapters there is no imported total to compare with, so the check is skipped.
    EXPECT_EQ(ExportValidationService::checkDuration(checksStream("aac", {}, 44100, 2, 10), {}).first().status,
              ValidationStatus::skip);
    // An MP3 frame is 1152 samples: a book of one file may lose one of them.
    EXPECT_EQ(ExportValidationService::checkDuration(checksStream("mp3", {}, 44100, 2, 99.975),
                                                     {checksChapter("C", {100})})
                  .first()
                  .status,
              ValidationStatus::pass);

    // The named difference is in the interface language, with its figures.
    auto& localization = Localization::shared();
    // The language is shared by the whole process. It is put back right after the one call that
    // needs it, so that later tests see the texts they expect.
    const QString before = localization.language();
    localization.setLanguage(QStringLiteral("ru"));
    const auto russian = ExportValidationService::checkDuration(checksStream("aac", {}, 44100, 2, 198.0), book).first();
    localization.setLanguage(before);
    // The figure follows the language too: 2,000 with a decimal comma, where the English text has
    // 2.000.
    EXPECT_TRUE(russian.detail.value_or(QString()).contains(QStringLiteral("Книга на 2,000 с короче")))
        << russian.detail.value_or(QString()).toStdString();
}

TEST(ValidationChapterDump, ParsesFFmpegDescription)
{
    // The first title has spaces to trim. The second chapter's title comes four lines below its
    // header, beyond the parser's reach, so it must not be taken as that chapter's title. The
    // stream line at the end must not count as a chapter.
    const QString dump = QStringLiteral(
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'book.m4b':\n"
        "  Chapters:\n"
        "    Chapter #0:0: start 0.000000, end 4.000000\n"
        "      Metadata:\n"
        "        title           :  Opening  \n"
        "    Chapter #0:1: start 4.000000, end 8.500000\n"
        "      Metadata:\n"
        "\n"
        "\n"
        "        title           : Too far away\n"
        "    Chapter #0:2: start 8.500000, end 12.000000\n"
        "      Metadata:\n"
        "        title           : The End\n"
        "  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, 128 kb/s\n");
    const auto parsed = ExportValidationService::parseChapterDump(dump);
    ASSERT_EQ(parsed.size(), 3);
    EXPECT_EQ(parsed[0], (ParsedChapter{0, 0.0, 4.0, QStringLiteral("Opening")}));
    EXPECT_EQ(parsed[1].title, QStringLiteral("Chapter 2"));
    EXPECT_EQ(parsed[2].title, QStringLiteral("The End"));
    EXPECT_DOUBLE_EQ(parsed[2].startTime, 8.5);
}

// The checks come in a fixed order, count, titles, timestamps, and the indexes below rely on it.
TEST(ValidationChapterDump, ChapterListChecks)
{
    const QList<Bookmark> book{checksChapter(" Opening\n", {4}), checksChapter("Middle", {4}), checksChapter("End", {4})};
    // Still good: a first start of 0.05 s is near enough to zero, two chapters may start at the
    // same 100 s, and the spaces and line break around the expected " Opening\n" are ignored.
    const QList<ParsedChapter> good{{0, 0.05, 100, "Opening"}, {1, 100, 100, "Middle"}, {2, 100, 250, "End"}};
    auto checks = ExportValidationService::checkChapterList(good, book);
    ASSERT_EQ(checks.size(), 3);
    for (const auto& c : checks)
        EXPECT_EQ(c.status, ValidationStatus::pass) << c.category.toStdString();

    // Titles differ in case here, which counts. The times have two faults, a first start of 0.5 s
    // and a third start of 80 s after one of 90 s.
    const QList<ParsedChapter> bad{{0, 0.5, 90, "opening"}, {1, 90, 95, "Middle"}, {2, 80, 99, "End"}};
    checks = ExportValidationService::checkChapterList(bad, book);
    EXPECT_EQ(checks[1].status, ValidationStatus::fail);
    // The detail quotes the expected title as it is stored, untrimmed, and numbers chapters from
    // one.
    EXPECT_EQ(checks[1].detail, QStringLiteral("[1] expected \" Opening\n\", got \"opening\""));
    // Both timing faults are named in one check, joined by a semicolon, so the first does not hide
    // the second.
    EXPECT_EQ(checks[2].detail,
              QStringLiteral("First chapter starts at 0.500s (expected ~0); Timestamps not monotonically increasing"));

    // With no chapters read there is no timestamp check, since there are no times to judge, and
    // the title check gives the count as its reason.
    checks = ExportValidationService::checkChapterList({}, book);
    ASSERT_EQ(checks.size(), 2);
    EXPECT_EQ(checks[0].actual, QStringLiteral("0"));
    EXPECT_EQ(checks[1].detail, QStringLiteral("Count mismatch"));
}

// Between two chapters read back, a gap (or an overlap) of up to 2 s passes
// silently, up to 5 s warns and beyond fails, with both times and the gap.
TEST(ValidationChapterDump, GapsBetweenChaptersWarnThenFail)
{
    const QList<Bookmark> book{checksChapter("One", {10}), checksChapter("Two", {10})};
    struct Case {
        const char* name;
        double secondStart; // the first chapter ends at 10 s
        std::optional<ValidationStatus> status;
        const char* detail;
    };
    // The gap is the distance between the second start and 10 s, whichever is later: a start at 7
    // is reported as 3.0s just like one at 13. Both limits are inclusive, so 2 s is silent and 5 s
    // still warns.
    const Case cases[] = {
        {"no gap", 10, std::nullopt, nullptr},
        {"2 s gap", 12, std::nullopt, nullptr},
        {"3 s gap", 13, ValidationStatus::warn, "Gap from previous chapter: 3.0s"},
        {"5 s gap", 15, ValidationStatus::warn, "Gap from previous chapter: 5.0s"},
        {"6 s gap", 16, ValidationStatus::fail, "Gap from previous chapter: 6.0s"},
        {"3 s overlap", 7, ValidationStatus::warn, "Gap from previous chapter: 3.0s"},
        {"6 s overlap", 4, ValidationStatus::fail, "Gap from previous chapter: 6.0s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second chapter is 10 s long wherever it starts, so its duration always matches and
        // the position is all that can raise a check.
        const QList<ParsedChapter> parsed{{0, 0, 10, "One"}, {1, c.secondStart, c.secondStart + 10, "Two"}};
        FileValidationReport report;
        ExportValidationService::compareChapters(parsed, book, report);
        ASSERT_EQ(report.chaptersComparison.size(), 2);
        EXPECT_TRUE(report.chaptersComparison[1].durationMatch);
        // A silent case adds no check at all, not even a passing one.
        if (!c.status) {
            EXPECT_TRUE(report.checks.isEmpty());
            continue;
        }
        ASSERT_EQ(report.checks.size(), 1);
        const ValidationCheck& check = report.checks.first();
        EXPECT_EQ(check.category, QStringLiteral("Chapter 2 Position"));
        EXPECT_EQ(check.status, *c.status);
        // The expected position is the end of the chapter before, not a sum of the book's
        // durations.
        EXPECT_EQ(check.expected, ExportValidationService::formatTime(10));
        EXPECT_EQ(check.actual, ExportValidationService::formatTime(c.secondStart));
        EXPECT_EQ(check.detail, QString::fromUtf8(c.detail));
    }
}

TEST(ValidationTags, ReadersOfItemValues)
{
    // The eight `trkn` bytes read as 3/6. The five `disk` bytes are too few for a pair, so the
    // reader gives nothing instead of half of one. `stik` carries its number beside the text, and
    // the integer reader finds it by key.
    const QList<ValidationTagItem> items{
        checksItem("©nam", "Title", QByteArray("Title"), {}, "title"),
        checksItem("stik", "1", QByteArray("\x01", 1), 1),
        checksItem("trkn", {}, QByteArray::fromHex("000000030006000C")),
        checksItem("disk", {}, QByteArray::fromHex("0000000100")),
        checksItem("©grp", "Dune #3"),
        checksItem("sonm", "Dune 03 — Children of Dune"),
    };
    EXPECT_EQ(ExportValidationService::readNumberPair(items, ValidationTagIds::trackNumber), QStringLiteral("3/6"));
    EXPECT_EQ(ExportValidationService::readNumberPair(items, ValidationTagIds::discNumber), std::nullopt);
    EXPECT_EQ(ExportValidationService::readIntegerValue(items, std::nullopt, QStringLiteral("stik")), 1);
    EXPECT_EQ(ExportValidationService::readStringValue(items, std::nullopt, QStringLiteral("title"), std::nullopt),
              QStringLiteral("Title"));
    // The sign © counts as the single byte A9, not as its two bytes in UTF-8; otherwise the code
    // would not fit into four bytes.
    EXPECT_EQ(ExportValidationService::fourCharCode(QStringLiteral("©lan")), 0xA96C616Eu);
    EXPECT_EQ(ExportValidationService::splitSeriesGrouping(QStringLiteral("Dune #3")),
              (ExportValidationService::NameAndNumber{QStringLiteral("Dune"), QStringLiteral("3")}));
    // Without a "#" the whole text is the series name and the number stays empty.
    EXPECT_EQ(ExportValidationService::splitSeriesGrouping(QStringLiteral("Dune")),
              (ExportValidationService::NameAndNumber{QStringLiteral("Dune"), std::nullopt}));
    // The sort title gives the name before the number and drops the rest; the leading zero goes
    // too, so "03" equals the "3" from the grouping.
    EXPECT_EQ(ExportValidationService::splitSeriesSortTitle(QStringLiteral("Dune 03 — Children of Dune")),
              (ExportValidationService::NameAndNumber{QStringLiteral("Dune"), QStringLiteral("3")}));

    BookMetadata book;
    book.title = QStringLiteral("Title");
    book.year = QStringLiteral("2019");
    book.seriesName = QStringLiteral("Dune");
    book.seriesIndex = 3;
    // Longer than the dump shows, to prove that shortening is for display: 80 characters and "..."
    // are printed, yet the row passes because the full texts are compared.
    book.comment = QString(100, QLatin1Char('c'));
    book.copyright = QStringLiteral("\u00A9 2019 House");
    QList<ValidationTagItem> withYear = items;
    withYear << checksItem("©day", "2019-05-04", {}, {}, "creationDate") << checksItem("©cmt", *book.comment)
             << checksItem("cprt", "(C) 2019 House");
    const auto dump = ExportValidationService::makeMetadataDump(withYear, book, QStringLiteral("m4b"), false);
    // Looks a row up by its label, so these expectations do not depend on the order of the dump; a
    // missing label gives an empty entry.
    const auto row = [&](const char* label) {
        for (const auto& e : dump)
            if (e.label == QString::fromUtf8(label))
                return e;
        return MetadataEntry{};
    };
    // The file has 2019-05-04 and the book 2019: the year within the date is what is compared.
    EXPECT_EQ(row("Year (©day)").status, ValidationStatus::pass);
    EXPECT_EQ(row("Comment (©cmt)").actual, QString(80, QLatin1Char('c')) + QStringLiteral("..."));
    EXPECT_EQ(row("Comment (©cmt)").status, ValidationStatus::pass);
    // The MP4 writer writes "(C)" for "©": that is the copyright asked for.
    EXPECT_EQ(row("Copyright (cprt)").status, ValidationStatus::pass);
    EXPECT_EQ(row("Media Type (stik)").actual, QStringLiteral("Unknown (1)"));
    EXPECT_EQ(row("Series Name").status, ValidationStatus::pass);
    EXPECT_EQ(row("Series Index").actual, QStringLiteral("3"));
    EXPECT_EQ(row("Track (trkn)").actual, QStringLiteral("3/6"));
    // The cover row is there even though none of the items is a cover.
    EXPECT_EQ(dump.last().label, QStringLiteral("Cover Art (covr)"));

    // Changed after the dump was made, so that the checks see a wrong year: a mismatch here warns,
    // while a wrong media type below fails.
    book.year = QStringLiteral("2018");
    const auto checks = ExportValidationService::checkTags(withYear, book, QStringLiteral("m4b"), false);
    const auto check = [&](const char* category) {
        for (const auto& c : checks)
            if (c.category == QString::fromUtf8(category))
                return c;
        return ValidationCheck{};
    };
    EXPECT_EQ(check("Year").status, ValidationStatus::warn);
    EXPECT_EQ(check("Year").detail, QStringLiteral("Mismatch (non-critical)"));
    // The check shows the bare number, where the dump above has "Unknown (1)" for the same item.
    EXPECT_EQ(check("Media Type (stik)").actual, QStringLiteral("1"));
    EXPECT_EQ(check("Media Type (stik)").status, ValidationStatus::fail);
    EXPECT_EQ(check("Series Name").status, ValidationStatus::pass);

    // A per-chapter file: no expected title and no "Title" check.
    const auto perChapter = ExportValidationService::makeMetadataDump(withYear, book, QStringLiteral("m4a"), true);
    // The title row stays first in the dump but has neither an expected value nor a status, as a
    // chapter file's title is not the book's.
    EXPECT_FALSE(perChapter.first().expected);
    EXPECT_FALSE(perChapter.first().status);
    for (const auto& c : ExportValidationService::checkTags(withYear, book, QStringLiteral("m4a"), true))
        EXPECT_NE(c.category, QStringLiteral("Title"));
}

TEST(ValidationTags, MP3LanguageAndCover)
{
    BookMetadata book;
    book.title = QStringLiteral("T");
    book.language = QStringLiteral("English");
    // The ID3 counterpart of checksItem(): it fills text and raw data from the same value and
    // leaves the common key empty.
    const auto id3 = [](const char* frame, const char* value) {
        return ValidationTagItem{QStringLiteral("id3/") + frame, QStringLiteral("id3"), QString::fromUtf8(frame), {},
                                 QString::fromUtf8(value), {}, QByteArray(value)};
    };
    // The language check is the last one for an MP3, so `last` picks it out. `book` is captured by
    // reference, which lets the change of language further down take effect.
    auto last = [&](const QList<ValidationTagItem>& items) {
        return ExportValidationService::checkTags(items, book, QStringLiteral("MP3"), false).last();
    };
    EXPECT_EQ(last({id3("TLAN", "eng")}).status, ValidationStatus::pass);
    const auto absent = last({});
    // A missing language tag is a warning, not a failure, even when the book's language is known.
    EXPECT_EQ(absent.status, ValidationStatus::warn);
    EXPECT_EQ(absent.actual, QStringLiteral("(none)"));
    EXPECT_EQ(absent.detail, QStringLiteral("Expected ISO 639-2 code"));
    // This name has no known language code, so there is nothing to expect and a missing tag
    // passes.
    book.language = QStringLiteral("Klingonish");
    EXPECT_EQ(last({}).status, ValidationStatus::pass);

    QImage image(600, 600, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    const QList<ValidationTagItem> withCover{
        checksItem("covr", {}, jpeg, {}, QStringLiteral("artwork"))};
    const auto cover = ExportValidationService::checkCoverArt(withCover, jpeg).first();
    EXPECT_EQ(cover.status, ValidationStatus::pass);
    // The size is in whole KB, rounded down, and has to be worked out in the same way here because
    // the encoded length is not fixed.
    EXPECT_EQ(cover.detail, QStringLiteral("JPEG, 600x600, %1 KB").arg(jpeg.size() / 1024));
    // A cover in the file is no fault when none was configured; the check is skipped.
    EXPECT_EQ(ExportValidationService::checkCoverArt(withCover, std::nullopt).first().status, ValidationStatus::skip);
    EXPECT_EQ(ExportValidationService::checkCoverArt({}, jpeg).first().detail,
              QStringLiteral("Cover image was configured but not found in output"));
    // The leading bytes are enough to call it JPEG, but no picture can be decoded, so its
    // dimensions are "unknown"; 7 bytes come to 0 KB.
    const QList<ValidationTagItem> junk{checksItem("covr", {}, QByteArray("\xFF\xD8\xFFjunk"), {}, "artwork")};
    EXPECT_EQ(ExportValidationService::checkCoverArt(junk, jpeg).first().detail, QStringLiteral("JPEG, unknown, 0 KB"));
}

TEST(ValidationReportFormat, SizesAndTimes)
{
    // One byte below 1 MiB stays in KB and rounds up to 1024.0; the unit is chosen from the byte
    // count, not from the rounded figure.
    EXPECT_EQ(ExportValidationService::formatSize(1048575), QStringLiteral("1024.0 KB"));
    EXPECT_EQ(ExportValidationService::formatSize(1048576), QStringLiteral("1.00 MB"));
    EXPECT_EQ(ExportValidationService::formatSize(0), QStringLiteral("0.0 KB"));
    // Parts of a second are cut off, not rounded: 59.9 stays at 59 s, and 3599.99 does not turn
    // into an hour.
    EXPECT_EQ(ExportValidationService::formatTime(59.9), QStringLiteral("0m 59s"));
    EXPECT_EQ(ExportValidationService::formatTime(3599.99), QStringLiteral("59m 59s"));
    EXPECT_EQ(ExportValidationService::formatTime(3600), QStringLiteral("1h 00m 00s"));
    EXPECT_EQ(ExportValidationService::formatTime(36000.4), QStringLiteral("10h 00m 00s"));
}

// Fixes the whole report, character by character, for two files. Any change to wording, spacing or
// the dotted columns has to be made here too.
TEST(ValidationReportFormat, GoldenText)
{
    FileValidationReport a;
    a.fileURL = QUrl::fromLocalFile(QStringLiteral("/out/Book - Part 1.m4b"));
    a.fileSize = 2097152;
    // Holds each status and details of several kinds: the text shows them under a warning or a
    // skip, but not under the passing "Cover Art".
    a.checks = {{"File Exists", ValidationStatus::pass, "true", "true", {}},
                {"Bitrate", ValidationStatus::warn, "64 kbps", "50 kbps", QStringLiteral("Actual bitrate 78%")},
                {"Cover Art", ValidationStatus::pass, "present", "present", QStringLiteral("JPEG, 1x1, 0 KB")},
                {"Chapter Count", ValidationStatus::fail, "3", "2", {}},
                {"Sample Rate", ValidationStatus::skip, "auto", "44100 Hz", QStringLiteral("Auto mode — skipped")}};
    // In order: a match, a length 3 s off that warns, a chapter absent from the file, and a wrong
    // title that fails although its length matches. With the checks above this makes the 3 pass, 3
    // fail, 2 warn and 1 skip of the verdict; the failing metadata row is not counted.
    a.chaptersComparison = {{1, "Opening", "Opening", true, 10, 10.5, true},
                            {2, "A chapter title of thirty-two c", "A chapter title of thirty-two c", true, 100, 103, false},
                            {3, "Gone", std::nullopt, false, 5, std::nullopt, false},
                            {100, "Wrong", "wrong", false, 5, 5, true}};
    // An empty expected value is printed as "(empty)", while an absent one without a status gives
    // a row with no mark in front.
    a.metadataDump = {{"Title (©nam)", "Book", "Book", ValidationStatus::pass},
                      {"Publisher", "", "X", ValidationStatus::fail},
                      {"Track (trkn)", std::nullopt, "(none)", std::nullopt}};
    // Has neither chapters nor metadata: the chapter section is left out, but the metadata heading
    // is still printed.
    FileValidationReport b;
    b.fileURL = QUrl::fromLocalFile(QStringLiteral("/out/Book - Part 2.m4b"));
    b.fileSize = 1000; // below 1 MiB: kilobytes of 1024 bytes
    b.checks = {{"File Exists", ValidationStatus::pass, "true", "true", {}}};
    ExportSettings settings = ExportSettings::defaults();
    // A fixed time is passed in, so the "Date" line is the same on every run.
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString text = ExportValidationService::makeReportText({a, b}, settings, when);
    // The dots reach a column set by the longest name in each list, so "File Exists" has five
    // beside "Chapter Count" in the first file and three when it stands alone in the second.
    const QString expected = QStringLiteral(
        "EXPORT VALIDATION REPORT\n"
        "============================================================\n"
        "Date:    2026-03-04 05:06:07\n"
        "Format:  M4B\n"
        "\n"
        "============================================================\n"
        "FILE 1 of 2\n"
        "File:    Book - Part 1.m4b  (2.00 MB)\n"
        "\n"
        "[FAIL] 3 FAILED  (3 pass, 3 fail, 2 warn, 1 skip)\n"
        "  - Chapter Count: 2  expected: 3\n"
        "\n"
        "---- CHECKS ------------------------------------------------\n"
        "[PASS] File Exists ..... true\n"
        "[WARN] Bitrate ......... 50 kbps\n"
        "       Actual bitrate 78%\n"
        "[PASS] Cover Art ....... present\n"
        "[FAIL] Chapter Count ... 2  expected: 3\n"
        "[SKIP] Sample Rate ..... 44100 Hz\n"
        "       Auto mode — skipped\n"
        "\n"
        "---- CHAPTERS (4 expected, 3 actual) --------------------\n"
        "[PASS]  1. Opening ....................... 0m 10s\n"
        "[WARN]  2. A chapter title of thirty-two c . 1m 43s  expected: 1m 40s\n"
        "        Duration diff: 3.0s\n"
        "[FAIL]  3. (missing from output)\n"
        "[FAIL] 100. \"wrong\"  expected: \"Wrong\"\n"
        "\n"
        "---- METADATA ----------------------------------------------\n"
        "[PASS] Title (©nam) ... Book\n"
        "[FAIL] Publisher ...... X  expected: (empty)\n"
        "       Track (trkn) ... (none)\n"
        "\n"
        "\n"
        "============================================================\n"
        "FILE 2 of 2\n"
        "File:    Book - Part 2.m4b  (1.0 KB)\n"
        "\n"
        "[PASS] ALL CHECKS PASSED  (1 pass, 0 fail, 0 warn, 0 skip)\n"
        "\n"
        "---- CHECKS ------------------------------------------------\n"
        "[PASS] File Exists ... true\n"
        "\n"
        "---- METADATA ----------------------------------------------\n");
    // Compared as std::string, so that a mismatch is printed as readable text.
    EXPECT_EQ(text.toStdString(), expected.toStdString());

    // One report: no file-number line; one warning has no "S".
    FileValidationReport single;
    single.fileURL = QUrl::fromLocalFile(QStringLiteral("/out/b.mp3"));
    single.checks = {{"Genre", ValidationStatus::warn, "Fantasy", "(none)", {}}};
    const QString one = ExportValidationService::makeReportText({single}, settings, when);
    EXPECT_FALSE(one.contains(QStringLiteral("FILE 1")));
    EXPECT_TRUE(one.contains(QStringLiteral("\nFile:    b.mp3  (0.0 KB)\n\n[WARN] 1 WARNING  (0 pass")));
    // Without reports just the header is left: three line breaks are what its four lines need
    // between them.
    EXPECT_EQ(ExportValidationService::makeReportText({}, settings, when).count(QLatin1Char('\n')), 3);
}

TEST(ValidationFiles, FilesToValidateOrderAndParts)
{
    QTemporaryDir dir;
    // Creates an empty file, which is enough as the choice goes by names, and returns its URL.
    const auto touch = [&](const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return QUrl::fromLocalFile(dir.filePath(name));
    };
    QDir(dir.path()).mkdir(QStringLiteral("chapters"));
    // Sorted as numbers, 1, 2, 10, despite the leading zero; as plain text "02 b" would come
    // first. The ending .MP3 is accepted in capitals and the picture is left out.
    for (const char* name : {"chapters/02 b.mp3", "chapters/10 c.MP3", "chapters/1 a.mp3", "chapters/cover.jpg"})
        touch(QString::fromUtf8(name));
    const auto names = [](const QList<QUrl>& urls) {
        QStringList out;
        for (const QUrl& u : urls)
            out << u.fileName();
        return out;
    };
    EXPECT_EQ(names(ExportValidationService::filesToValidate(QUrl::fromLocalFile(dir.filePath("chapters")))),
              (QStringList{"1 a.mp3", "02 b.mp3", "10 c.MP3"}));

    // Asking for part 2 brings in all parts of that book, with 10 after 2. The .mp3 part has the
    // same book name but another ending, so it does not belong to the set.
    touch(QStringLiteral("Book - Part 1.m4b"));
    const QUrl part2 = touch(QStringLiteral("Book - Part 2.m4b"));
    touch(QStringLiteral("Book - Part 10.m4b"));
    touch(QStringLiteral("Book - Part 3.mp3"));
    EXPECT_EQ(names(ExportValidationService::filesToValidate(part2)),
              (QStringList{"Book - Part 1.m4b", "Book - Part 2.m4b", "Book - Part 10.m4b"}));
    // A name without a part number stands for itself alone, even with "Other - Part 1.m4b" beside
    // it.
    const QUrl lone = touch(QStringLiteral("Other.m4b"));
    touch(QStringLiteral("Other - Part 1.m4b"));
    EXPECT_EQ(ExportValidationService::filesToValidate(lone), QList<QUrl>{lone});
    QDir(dir.path()).mkdir(QStringLiteral("empty"));
    EXPECT_TRUE(ExportValidationService::filesToValidate(QUrl::fromLocalFile(dir.filePath("empty"))).isEmpty());
}

// Escaped "=" and ";" lose their backslash, and a backslash at the end of a line carries the value
// on to the next. Reading stops at the first section, so the chapter's own title does not become a
// fourth pair.
TEST(ValidationFiles, FFMetadataParsing)
{
    const auto pairs = ValidationFileReaders::parseFFMetadata(
        ";FFMETADATA1\ntitle=A \\= B\\;\nlanguage=eng\ncomment=line one\\\nline two\n[CHAPTER]\ntitle=x\n");
    ASSERT_EQ(pairs.size(), 3);
    EXPECT_EQ(pairs[0], (std::pair<QString, QString>{"title", "A = B;"}));
    EXPECT_EQ(pairs[2].second, QStringLiteral("line one\nline two"));
}
