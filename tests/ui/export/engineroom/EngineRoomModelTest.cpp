/*
 * Checks the model that turns export log text into a feed of classified lines. A block given to
 * ingest is kept whole for the full log and also split into lines; each line loses its time stamp,
 * is classified, may supply the current speed, and enters the feed under a running number unless
 * it is empty or a check result. The first tests call the static parsing steps alone, the next
 * ones feed blocks by hand, and the last attaches a model to the shared logger, whose lines arrive
 * through the event loop.
 */
#include "platform/ExportDiagnosticLogger.h"
#include "ui/export/engineroom/EngineRoomModel.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Kind = EngineLineKind;

// A stamp needs the opening "[+", then only digits or dots, then "s]" with text after it. If any
// of that is missing, the whole line comes back as text and the stamp stays empty.
TEST(EngineRoomModelTest, SplitsTheElapsedStampOnlyWhenItIsWellFormed)
{
    struct Case {
        const char* line;
        std::optional<QString> stamp;
        const char* text;
    };
    // The accepted rows mark the edges: the digits may be absent altogether, a digit of another
    // script counts, and white space around the remaining text is trimmed.
    const Case cases[] = {
        {"[+12.345s] [MUX] done", QStringLiteral("+12.345s"), "[MUX] done"},
        {"[+12.345s]   spaced\t", QStringLiteral("+12.345s"), "spaced"},
        {"[+s] x", QStringLiteral("+s"), "x"},
        {"[+12.345s]", std::nullopt, "[+12.345s]"},           // nothing after the bracket
        {"[12.345s] no plus", std::nullopt, "[12.345s] no plus"},
        {"[+12.345] no s", std::nullopt, "[+12.345] no s"},
        {"[+1a.5s] letter", std::nullopt, "[+1a.5s] letter"},
        {"[+1.5s no bracket", std::nullopt, "[+1.5s no bracket"},
        {"plain line", std::nullopt, "plain line"},
        {"[+\u0663.5s] arabic digit", QStringLiteral("+\u0663.5s"), "arabic digit"},
    };
    for (const Case& c : cases) {
        const auto [stamp, text] = EngineRoomModel::splitTimestamp(QString::fromUtf8(c.line));
        EXPECT_EQ(stamp, c.stamp) << c.line;
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.line;
    }
}

// The rules are tried in a fixed order and the first match wins, so a line that fits several shows
// which comes earlier. Reordering them changes the colour of lines: a metadata timeout, for one,
// would become trouble.
TEST(EngineRoomModelTest, ClassifiesByTheFirstRuleThatApplies)
{
    struct Case {
        const char* text;
        Kind kind;
    };
    // Bracketed tags must stand at the very start, so " [Mux]" with a leading space is plain info,
    // while the "=====" of a section may be indented. Success words match anywhere in a line,
    // which is why "exitCode=05" passes as exitCode=0.
    const Case cases[] = {
        {"[Metadata] write TIMEOUT", Kind::metadata},            // rule 1 before rule 3
        {"[MetadataWriting] chapters", Kind::info},               // not the "[METADATA]" tag
        {"[Source] 12 files", Kind::probe},
        {"[FFmpeg] process KILLED", Kind::trouble},
        {"[FFmpeg] FAILED stderr: boom", Kind::trouble},          // rule 3 before rule 6
        {"stream is corrupt", Kind::trouble},
        {"\u274C nope", Kind::trouble},
        {"[FFmpeg] completed exitCode=1", Kind::ffmpeg},
        {"[FFmpeg] completed exitCode=0", Kind::success},
        {"[FFmpeg] completed", Kind::success},
        {"UNFINISHED business", Kind::success},                   // plain substring test
        {"exitCode=05", Kind::success},
        {"===== EXPORT FINISHED =====", Kind::success},           // rule 4 before rule 5
        {"===== EXPORT STARTED =====", Kind::section},
        {"  ===== indented", Kind::section},
        {"[FFmpeg] stderr: frame=1", Kind::muted},
        {"[FFmpeg] args", Kind::ffmpeg},
        {"[Mux] concat", Kind::mux},
        {"[Inspect] a", Kind::probe},
        {"[CachedFormat] a", Kind::probe},
        {"[OutputFormats] a", Kind::probe},
        {"[HEAAC] a", Kind::probe},
        {"[WholeFile] a", Kind::probe},
        {"[BatchEncoding] 3 workers", Kind::encoding},
        {" [Mux] leading space", Kind::info},
        {"something else", Kind::info},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EngineRoomModel::classify(QString::fromUtf8(c.text)), c.kind) << c.text;
}

TEST(EngineRoomModelTest, ReadsTheSpeedOnlyInItsExactForm)
{
    struct Case {
        const char* text;
        std::optional<QString> speed;
    };
    // Needs lower-case "speed=", directly followed by a number and "x", and a decimal point must
    // have digits after it. The first match in the line wins, and the "x" is shown as a
    // multiplication sign.
    const Case cases[] = {
        {"frame=1 speed=12.5x", QStringLiteral("12.5\u00D7")},
        {"speed=3x", QStringLiteral("3\u00D7")},
        {"a speed=1.25x b speed=9x", QStringLiteral("1.25\u00D7")},
        {"speed= 3x", std::nullopt},
        {"speed=3.x", std::nullopt},
        {"SPEED=3x", std::nullopt},
        {"speed=N/A", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EngineRoomModel::parseSpeed(QString::fromUtf8(c.text)), c.speed) << c.text;
}

TEST(EngineRoomModelTest, IngestDropsEmptyAndCheckLinesButKeepsTheRawBlock)
{
    EngineRoomModel model;
    // Six lines, of which two are kept. An indented check tag in lower case is dropped like the
    // others, but "[Pa]" is not, as only the full tag counts.
    const QString block =
        QStringLiteral("[+1.000s] [Mux] joined\n\n[PASS] duration matches\n  [skip] cover\n\t \n[Pa] kept");
    model.ingest(block);
    ASSERT_EQ(model.feed().size(), 2);
    EXPECT_EQ(model.feed().at(0), (EngineFeedLine{0, QStringLiteral("+1.000s"), QStringLiteral("[Mux] joined"), Kind::mux}));
    // The number is 1 although four lines lay between: dropped lines use up no numbers.
    EXPECT_EQ(model.feed().at(1), (EngineFeedLine{1, std::nullopt, QStringLiteral("[Pa] kept"), Kind::info}));
    EXPECT_EQ(model.rawBlocks(), QStringList{block});
}

// The speed is read before the line is dropped. A later line without a speed keeps the last value
// and emits no signal.
TEST(EngineRoomModelTest, ASpeedOnADroppedLineStillCounts)
{
    EngineRoomModel model;
    QSignalSpy speed(&model, &EngineRoomModel::speedTextChanged);
    model.ingest(QStringLiteral("[PASS] speed=2.5x"));
    EXPECT_TRUE(model.feed().isEmpty());
    EXPECT_EQ(model.speedText(), QStringLiteral("2.5\u00D7"));
    model.ingest(QStringLiteral("no speed here"));
    EXPECT_EQ(model.speedText(), QStringLiteral("2.5\u00D7"));
    EXPECT_EQ(speed.count(), 1);
}

TEST(EngineRoomModelTest, CapsTheFeedAt600PerBlockAndKeepsCounting)
{
    EngineRoomModel model;
    QStringList lines;
    for (int i = 0; i < 601; ++i)
        lines << QStringLiteral("[+0.%1s] line %2").arg(i, 3, 10, QLatin1Char('0')).arg(i);
    QSignalSpy changes(&model, &EngineRoomModel::feedChanged);
    model.ingest(lines.join(QLatin1Char('\n')));
    ASSERT_EQ(model.feed().size(), 600);
    // The 601 lines are numbered 0 to 600, and trimming to 600 removes the oldest, number 0.
    EXPECT_EQ(model.feed().first().id, 1);
    EXPECT_EQ(model.feed().last().id, 600);
    EXPECT_EQ(changes.count(), 2) << "one append and one trim";
    model.ingest(QStringLiteral("next"));
    // Numbering goes on from 600 after a trim, so a number is not given twice within a session.
    EXPECT_EQ(model.feed().last().id, 601);
    EXPECT_EQ(model.rawBlocks().size(), 2);
    EXPECT_TRUE(model.fullLog().contains(QStringLiteral("line 0\n")));
}

TEST(EngineRoomModelTest, ResetEmptiesEverythingAndNumbersFromZero)
{
    EngineRoomModel model;
    model.ingest(QStringLiteral("a speed=2x\nb"));
    model.reset();
    EXPECT_TRUE(model.feed().isEmpty());
    EXPECT_TRUE(model.rawBlocks().isEmpty());
    // The speed is an empty optional again, not an empty text.
    EXPECT_FALSE(model.speedText());
    model.ingest(QStringLiteral("c"));
    EXPECT_EQ(model.feed().first().id, 0);
}

// Gives the shared logger a temporary folder for the length of one test.
class EngineRoomAttachTest : public ::testing::Test {
protected:
    void SetUp() override { ExportDiagnosticLogger::setLogFolder(dir.path()); }
    void TearDown() override
    {
        auto& logger = ExportDiagnosticLogger::shared();
        // The logger outlives the test, so an open session or a handler left set would carry over
        // into the next one. The folder setting is cleared here too, before the temporary
        // directory is deleted along with the fixture.
        logger.endSession();
        logger.setOnLine(nullptr);
        logger.setOnSessionStart(nullptr);
        ExportDiagnosticLogger::setLogFolder(QString());
    }
    QTemporaryDir dir;
    static void drain()
    {
        // Several rounds, because handling one queued line can post further events.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
};

TEST_F(EngineRoomAttachTest, CatchesUpWithARunningSessionOnceAndFollowsIt)
{
    auto& logger = ExportDiagnosticLogger::shared();
    logger.startSilentSession();
    logger.log(QStringLiteral("[Mux] before attach"));
    // Delivers the first line before there is a model, so the model can get it only by catching
    // up.
    drain();

    EngineRoomModel model;
    model.attach();
    // Checked without draining: attach itself brings in the session so far.
    ASSERT_FALSE(model.feed().isEmpty());
    EXPECT_EQ(model.feed().first().id, 0);
    EXPECT_TRUE(model.fullLog().contains(QStringLiteral("[Mux] before attach")));
    const auto caughtUp = model.feed().size();

    // A repeated attach must not replay the session, or each line would appear twice.
    model.attach(); // a second attach changes nothing
    EXPECT_EQ(model.feed().size(), caughtUp);

    logger.log(QStringLiteral("[FFmpeg] after attach speed=4x"));
    // Lines logged after attaching reach the model through the event loop, so the checks have to
    // wait for it.
    drain();
    EXPECT_EQ(model.feed().last().kind, Kind::ffmpeg);
    EXPECT_EQ(model.speedText(), QStringLiteral("4\u00D7"));

    // A new session empties the feed; its header comes first.
    logger.endSession();
    // Starting a session acts like reset on the attached model: numbering begins at 0 again, and
    // the old log text and speed are gone.
    logger.startSilentSession();
    drain();
    ASSERT_FALSE(model.feed().isEmpty());
    EXPECT_EQ(model.feed().first().id, 0);
    EXPECT_FALSE(model.fullLog().contains(QStringLiteral("after attach")));
    EXPECT_FALSE(model.speedText());
}

} // namespace
