/*
 * Exercises the two ways of checking a chapter list. validate repairs what it can (sorts, drops,
 * moves, trims) and reports each change as a warning, while validateStrict either accepts the list
 * or refuses it with a single reason. The tests build chapters with ch, wrap them with resultOf
 * for the lenient check, and pass an audio length in milliseconds, which validate also lets be
 * absent. Messages are compared as whole lists, so both their wording and their order are fixed
 * here.
 */
#include "import/sidecar/SidecarValidationService.h"
#include "SidecarTestSupport.h"

#include <gtest/gtest.h>

using namespace SidecarTest;

namespace {
// Without an end the chapter stays open. NormalizedChapter::make also cleans the title, so a test
// that needs a blank title has to set the field afterwards.
NormalizedChapter ch(const char* title, std::int64_t start, std::optional<std::int64_t> end = std::nullopt)
{
    return NormalizedChapter::make(QString::fromUtf8(title), start, end);
}

// The warnings stand for what a parser has already reported, so a test can check that they are
// carried on or affect validity.
SidecarParseResult resultOf(const QList<NormalizedChapter>& chapters, const QList<SidecarWarning>& warnings = {})
{
    SidecarParseResult r;
    r.chapters = chapters;
    r.warnings = warnings;
    return r;
}

const SidecarValidationService service;
}

TEST(SidecarValidation, TimeText)
{
    // Hours appear only from 3'600'000 ms, and only then are minutes padded to two digits.
    // 7'384'005 is 2 h (7'200'000) + 3 min (180'000) + 4'005 ms, hence 2:03:04.005. The sign goes
    // before the whole text.
    const std::pair<std::int64_t, const char*> rows[] = {
        {0, "0:00.000"}, {65'432, "1:05.432"}, {3'599'999, "59:59.999"},
        {3'600'000, "1:00:00.000"}, {7'384'005, "2:03:04.005"}, {-5'000, "-0:05.000"},
    };
    for (const auto& [ms, text] : rows)
        EXPECT_EQ(SidecarValidationService::formatTimestamp(ms), QString::fromUtf8(text)) << ms;
}

TEST(SidecarValidation, CountLimits)
{
    const auto carried = SidecarWarning::info(QStringLiteral("from the parser"));
    // The parser's own warnings come first and the service adds its findings after them.
    const auto empty = service.validate(resultOf({}, {carried}), 10'000);
    EXPECT_FALSE(empty.isValid);
    EXPECT_EQ(messages(empty.warnings), QStringList({QStringLiteral("from the parser"), QStringLiteral("No chapters to validate")}));

    QList<NormalizedChapter> many;
    // Distinct starts keep duplicate warnings out, so the count is the one thing wrong with this
    // list.
    for (int i = 0; i < 501; ++i)
        many << ch("c", i * 10'000);
    const auto tooMany = service.validate(resultOf(many), std::nullopt);
    EXPECT_FALSE(tooMany.isValid);
    // Too long a list comes back empty, not cut to its first 500.
    EXPECT_TRUE(tooMany.chapters.isEmpty());
    EXPECT_EQ(messages(tooMany.warnings), QStringList({QStringLiteral("Too many chapters (501); maximum allowed is 500")}));
    // 500 chapters pass: the limit itself is still allowed.
    many.removeLast();
    EXPECT_TRUE(service.validate(resultOf(many), std::nullopt).isValid);

    const auto single = service.validate(resultOf({ch("Only", 0)}), std::nullopt);
    // One chapter is below the recommended number, which earns a warning but not a refusal.
    EXPECT_TRUE(single.isValid);
    EXPECT_EQ(messages(single.warnings), QStringList({QStringLiteral("Only 1 chapter(s) found; minimum recommended is 2")}));
    // Two chapters that become one by a duplicate get no such warning.
    const auto dup = service.validate(resultOf({ch("A", 0), ch("B", 0)}), std::nullopt);
    EXPECT_EQ(messages(dup.warnings), QStringList({QStringLiteral("Duplicate timestamp at 0:00.000; keeping first occurrence")}));
    EXPECT_EQ(titles(dup.chapters), QStringList({QStringLiteral("A")}));
}

TEST(SidecarValidation, SortingDuplicatesAndShortChapters)
{
    // Sorted by start this is 0, three times 10'000, then 30'000. B survives because equal starts
    // must keep their input order; a sort that is not stable could let B2 or B3 win. Each dropped
    // duplicate gets its own warning, after the single one about reordering.
    const auto sorted = service.validate(
        resultOf({ch("C", 30'000), ch("A", 0), ch("B", 10'000), ch("B2", 10'000), ch("B3", 10'000)}), std::nullopt);
    EXPECT_EQ(titles(sorted.chapters), QStringList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(messages(sorted.warnings),
              QStringList({QStringLiteral("Chapters were reordered by start time"),
                           QStringLiteral("Duplicate timestamp at 0:10.000; keeping first occurrence"),
                           QStringLiteral("Duplicate timestamp at 0:10.000; keeping first occurrence")}));
    EXPECT_TRUE(service.validate(resultOf({ch("A", 0), ch("B", 10'000)}), std::nullopt).warnings.isEmpty());

    // The limit is 2'000 ms: Exact lasts just that and passes silently, Intro with 1'500 is
    // reported, and Back, ending before it starts, counts as -1'000. Open has no end and no audio
    // length to measure against, so nothing is said of it.
    const auto shortOnes = service.validate(
        resultOf({ch("Intro", 60'000, 61'500), ch("Exact", 70'000, 72'000), ch("Back", 80'000, 79'000), ch("Open", 90'000)}),
        std::nullopt);
    EXPECT_EQ(messages(shortOnes.warnings),
              QStringList({QStringLiteral("Chapter 'Intro' is very short (1500ms); keeping anyway"),
                           QStringLiteral("Chapter 'Back' is very short (-1000ms); keeping anyway")}));
    EXPECT_EQ(shortOnes.chapters.size(), 4);
}

TEST(SidecarValidation, AgainstTheAudioLength)
{
    // With 60'000 ms of audio, First moves from 12'000 to 0 but keeps its end. Late starts exactly
    // at the length and already counts as past the end, as does Later. Long is cut from 70'000 to
    // 60'000, so the chapters reach the end and no coverage warning follows.
    const auto result = service.validate(resultOf({ch("First", 12'000, 20'000), ch("Mid", 20'000),
                                                   ch("Long", 50'000, 70'000), ch("Late", 60'000), ch("Later", 65'000)}),
                                         60'000);
    EXPECT_TRUE(result.isValid);
    EXPECT_EQ(starts(result.chapters), QList<std::int64_t>({0, 20'000, 50'000}));
    EXPECT_EQ(result.chapters[0].endMs, 20'000);
    EXPECT_EQ(result.chapters[2].endMs, 60'000);
    EXPECT_EQ(messages(result.warnings),
              QStringList({QStringLiteral("First chapter adjusted from 0:12.000 to 0:00"),
                           QStringLiteral("Chapter 'Late' removed (starts at 1:00.000, after audio ends at 1:00.000)"),
                           QStringLiteral("Chapter 'Later' removed (starts at 1:05.000, after audio ends at 1:00.000)"),
                           QStringLiteral("2 chapter(s) removed for starting beyond audio duration"),
                           QStringLiteral("Chapter 'Long' trimmed from 1:10.000 to audio duration 1:00.000")}));

    // Coverage: a last end at 85.9 % is reported as 85.
    const auto partial = service.validate(resultOf({ch("A", 0), ch("B", 10'000, 85'900)}), 100'000);
    // The uncovered rest is 100'000 - 85'900 = 14'100 ms. The percentage is cut down, not rounded,
    // or it would read 86.
    EXPECT_EQ(messages(partial.warnings), QStringList({QStringLiteral("Chapters cover only 85% of audio; 0:14.100 uncovered")}));

    // Without a length (or 0) nothing is moved, dropped or trimmed; negative starts still go.
    for (std::optional<std::int64_t> length : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0)}) {
        // A length of 0 has to mean "unknown": taken literally, it would put both remaining starts
        // past the end of the audio.
        const auto unknown = service.validate(resultOf({ch("Neg", -5'000), ch("A", 12'000), ch("B", 900'000'000)}), length);
        EXPECT_EQ(starts(unknown.chapters), QList<std::int64_t>({12'000, 900'000'000}));
        EXPECT_EQ(messages(unknown.warnings), QStringList({QStringLiteral("Negative timestamp removed: -0:05.000")}));
    }
    // A negative first chapter is not moved to 0; the next one keeps its start.
    const auto negative = service.validate(resultOf({ch("Neg", -5'000), ch("A", 12'000)}), 60'000);
    // Unlike First in the case above, A only becomes the first chapter once Neg is gone, and that
    // does not earn it the move to 0:00.
    EXPECT_EQ(starts(negative.chapters), QList<std::int64_t>({12'000}));

    // An error that came with the parse result makes the list invalid.
    EXPECT_FALSE(service.validate(resultOf({ch("A", 0), ch("B", 10'000)}, {SidecarWarning::error(QStringLiteral("x"))}), 60'000)
                     .isValid);
}

TEST(SidecarValidation, AListWithNothingLeftIsRefused)
{
    // Only negative starts: every chapter is dropped, and an empty list has nothing to lay over the book.
    for (std::optional<std::int64_t> length : {std::optional<std::int64_t>(60'000), std::optional<std::int64_t>()}) {
        const auto negative = service.validate(resultOf({ch("A", -2'000), ch("B", -1'000)}), length);
        EXPECT_FALSE(negative.isValid);
        EXPECT_TRUE(negative.chapters.isEmpty());
        // The refusal is added last, after the warnings about removed chapters, and as an error,
        // not a mere warning.
        EXPECT_EQ(negative.warnings.last().message, SidecarValidationService::nothingLeftMessage());
        EXPECT_EQ(negative.warnings.last().severity, SidecarWarningSeverity::error);
    }
    // Chapters all past the end: the first is moved to 0:00 before the others are dropped.
    const auto past = service.validate(resultOf({ch("A", 70'000), ch("B", 80'000)}), 60'000);
    EXPECT_TRUE(past.isValid);
    // A goes from 70'000 to 0 and B is dropped at 80'000, which leaves one chapter. Dropping
    // before moving would leave none and refuse the list.
    EXPECT_EQ(starts(past.chapters), QList<std::int64_t>({0}));
}

TEST(SidecarValidation, StrictTable)
{
    // A row without a reason must be accepted.
    struct Row {
        QList<std::int64_t> starts;
        std::int64_t length;
        std::optional<const char*> reason;
    };
    // Chapter numbers in the reasons count from 1. Lengths run to the next start or to the end of
    // the audio: a last start of 55'001 leaves 4'999 ms and fails, 55'000 leaves exactly 5'000 and
    // passes. Equal starts are reported as not increasing, although they are also too close, so
    // that check has precedence over the minimum length.
    const Row rows[] = {
        {{}, 60'000, "no valid timestamps found"},
        {{0}, 60'000, "at least 2 chapters required"},
        {{0, 0}, 60'000, "timestamps must be increasing (at chapter 2)"},
        {{0, 20'000, 10'000}, 60'000, "timestamps must be increasing (at chapter 3)"},
        {{-100, 10'000}, 60'000, "negative timestamp (at chapter 1)"},
        {{0, 60'000}, 60'000, "timestamp outside audio length (at chapter 2)"},
        {{0, 55'001}, 60'000, "chapters must be at least 5 seconds long (at chapter 2)"},
        {{0, 4'000, 30'000}, 60'000, "chapters must be at least 5 seconds long (at chapter 1)"},
        {{0, 55'000}, 60'000, std::nullopt},
        {{150, 10'000}, 60'000, std::nullopt},
        {{201, 10'000}, 60'000, std::nullopt},
    };
    for (const auto& r : rows) {
        QList<NormalizedChapter> chapters;
        for (auto s : r.starts)
            chapters << ch("T", s);
        const auto result = service.validateStrict(chapters, r.length);
        EXPECT_EQ(result.isAccepted, !r.reason) << r.starts.size();
        if (r.reason) {
            EXPECT_EQ(result.rejectionReason, QString::fromUtf8(*r.reason));
            EXPECT_TRUE(result.chapters.isEmpty());
        }
    }
    // A first start of 150 is left alone while 201 below is moved to 0, so small offsets are
    // tolerated. These two values place the limit between them without fixing it exactly.
    const auto kept = service.validateStrict({ch("A", 150), ch("B", 10'000)}, 60'000);
    EXPECT_EQ(starts(kept.chapters), QList<std::int64_t>({150, 10'000}));
    const auto moved = service.validateStrict({ch("A", 201), ch("B", 10'000), ch(" \t", 20'000)}, 60'000);
    EXPECT_EQ(starts(moved.chapters), QList<std::int64_t>({0, 10'000, 20'000}));
    // No ends were given: each is filled from the next start, and the last from the audio length.
    EXPECT_EQ(moved.chapters[0].endMs, 10'000);
    EXPECT_EQ(moved.chapters[2].endMs, 60'000);
    EXPECT_EQ(moved.chapters[2].title, QStringLiteral("Untitled")); // cleaned by the chapter itself
    // A title that is blank only after trimming spaces and tabs becomes its number.
    auto third = ch("x", 20'000);
    // Set on the field directly, since passing it through ch would already have turned it into
    // "Untitled".
    third.title = QStringLiteral(" \t ");
    const auto numbered = service.validateStrict({ch("A", 0), ch("B", 10'000), third}, 60'000);
    EXPECT_EQ(numbered.chapters[2].title, QStringLiteral("Chapter 3"));
}
