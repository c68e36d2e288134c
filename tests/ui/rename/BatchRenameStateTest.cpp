/*
 * Drives the batch rename state by hand: advance() moves the time, release() lets the regex worker
 * return, and the model answers when told to. In regex mode an edit starts a 180 ms pause, then
 * one pass goes to the worker, and a pass still out after 600 ms is given up as too slow. Basic
 * mode changes the rows at once. The AI tests follow titles to the model and back, and the commit
 * tests check what Apply, Apply and Close, and Cancel send out. A regex edit shows in the rows
 * only after both the pause and the release.
 */
#include "RenameTestSupport.h"

#include "platform/Localization.h"

#include <gtest/gtest.h>

using RenameTest::Harness;

namespace {

// Builds a template from the chapter's name with fixed text around it: nameWith("1 ") turns
// "Alpha" into "1 Alpha". An empty side adds no token at all.
ChapterFormatTemplate nameWith(const QString& before, const QString& after = {})
{
    ChapterFormatTemplate t;
    if (!before.isEmpty())
        t.tokens.append(FormatToken::makeText(before));
    t.tokens.append(FormatToken::makeVariable(FormatVariable::chapterName()));
    if (!after.isEmpty())
        t.tokens.append(FormatToken::makeText(after));
    return t;
}

// One pass: the pause, then the worker returns at once.
void runPass(Harness& h)
{
    h.advance(180);
    // A failed ASSERT leaves only this helper, not the test that called it; it does keep release()
    // from being called with nothing pending.
    ASSERT_FALSE(h.worker.pending.empty());
    h.worker.release();
}

} // namespace

// MARK: the regex pass

TEST(BatchRenamePipeline, TypingStartsOnePassAfterTheLastPause)
{
    Harness h({"Alpha", "Beta"});
    h.state->setRenameMode(BatchRenameMode::regex);
    const QString typed = QStringLiteral("Alpha");
    // Five edits, 50 ms apart. Each one restarts the pause, so 250 ms pass in total without a pass
    // being started.
    for (int i = 1; i <= 5; ++i) {
        h.setFind(typed.left(i), QStringLiteral("X"));
        h.advance(50);
    }
    EXPECT_EQ(h.worker.started, 0);
    // The loop already waited 50 ms after its last edit, and 50 + 129 = 179.
    h.advance(129); // 179 ms after the last keystroke
    EXPECT_EQ(h.worker.started, 0);
    h.advance(1);
    ASSERT_EQ(h.worker.started, 1);
    EXPECT_TRUE(h.state->regexPassInFlight());
    h.worker.release();
    EXPECT_FALSE(h.state->regexPassInFlight());
    EXPECT_EQ(h.transformed(), (QStringList{"X", "Beta"}));
    EXPECT_EQ(h.state->regexMatchedCount(), 1);
    EXPECT_EQ(h.state->matchSummaryText(), QStringLiteral("Matches in 1 of 2 chapters"));
    // A finished pass does not start another by itself.
    h.advance(2000);
    EXPECT_EQ(h.worker.started, 1);
}

TEST(BatchRenamePipeline, TriggersWhileTheWorkerComputesGiveExactlyOneRerun)
{
    Harness h({"Alpha", "Beta"});
    h.state->setRenameMode(BatchRenameMode::regex);
    h.setFind(QStringLiteral("A"), QStringLiteral("1"));
    h.advance(180);
    ASSERT_EQ(h.worker.started, 1);
    // Three more keystrokes while the worker computes (it never times out here: it is released at 590 ms).
    h.setFind(QStringLiteral("B"), QStringLiteral("2"));
    h.advance(100);
    h.setFind(QStringLiteral("Be"), QStringLiteral("2"));
    // The pause after "Be" ends 180 ms into this step and finds the worker busy. That only notes
    // that a rerun is wanted; no second pass is started beside the first.
    h.advance(200);
    EXPECT_EQ(h.worker.started, 1) << "no second worker while one computes";
    EXPECT_TRUE(h.state->regexRerunRequested());
    h.advance(100);
    // The pass has been out for 100 + 200 + 100 = 400 ms, inside the 600 ms limit, so what
    // discards its result is the newer input and not the time.
    h.worker.release(); // the first pass was superseded: its result is not shown
    EXPECT_FALSE(h.state->regexPassInFlight());
    EXPECT_EQ(h.transformed(), (QStringList{"Alpha", "Beta"}));
    // The rerun does not start at the release but waits a full pause of its own: nothing after 179
    // ms, the pass at 180.
    h.advance(179);
    EXPECT_EQ(h.worker.started, 1);
    h.advance(1);
    ASSERT_EQ(h.worker.started, 2);
    EXPECT_FALSE(h.state->regexRerunRequested());
    h.worker.release();
    // The rerun looks for "Be", the last text typed, so "Beta" becomes "2ta". The "B" typed in
    // between never gets a pass.
    EXPECT_EQ(h.transformed(), (QStringList{"Alpha", "2ta"})) << "the rerun reads the settings of its own moment";
    h.advance(5000);
    EXPECT_EQ(h.worker.started, 2);
}

TEST(BatchRenamePipeline, AWorkerPast600msShowsTooSlowOnceAndItsLateResultIsDropped)
{
    Harness h({"Alpha", "Beta"});
    h.state->setRenameMode(BatchRenameMode::regex);
    h.setFind(QStringLiteral("a"), QStringLiteral("x"));
    h.advance(180);
    ASSERT_EQ(h.worker.started, 1);
    // The limit counts from the start of the pass, not from the keystroke: 599 ms are still fine,
    // the next one is too many.
    h.advance(599);
    EXPECT_FALSE(h.state->regexError());
    h.advance(1);
    EXPECT_EQ(h.state->regexError(), BatchRenameState::tooSlowText());
    EXPECT_EQ(h.announcements, QStringList{BatchRenameState::tooSlowText()});
    EXPECT_EQ(h.transformed(), (QStringList{"Alpha", "Beta"}));
    // A pass given up leaves no count and no changes, so there is nothing half-computed to apply.
    EXPECT_FALSE(h.state->regexMatchedCount());
    EXPECT_FALSE(h.state->hasChanges());
    EXPECT_TRUE(h.state->regexPassInFlight()) << "until the abandoned worker returns";
    // The late return only ends the pass. Rows and error text stay as they are, and the error is
    // not announced a second time.
    h.worker.release();
    EXPECT_FALSE(h.state->regexPassInFlight());
    EXPECT_EQ(h.transformed(), (QStringList{"Alpha", "Beta"}));
    EXPECT_EQ(h.state->regexError(), BatchRenameState::tooSlowText());
    EXPECT_EQ(h.announcements.size(), 1);
    // A later pass without an error clears the text.
    h.setFind(QStringLiteral("B"), QStringLiteral("b"));
    runPass(h);
    EXPECT_FALSE(h.state->regexError());
    EXPECT_EQ(h.transformed(), (QStringList{"Alpha", "beta"}));
}

TEST(BatchRenamePipeline, SwitchingToBasicDuringAPassKeepsTheBasicRows)
{
    Harness h({"Alpha", "Beta"});
    h.state->setFormatTemplate(nameWith(QStringLiteral("1 ")));
    h.state->setRenameMode(BatchRenameMode::regex);
    h.setFind(QStringLiteral("a"), QStringLiteral("x"));
    h.advance(180);
    ASSERT_EQ(h.worker.started, 1);
    // Basic rows need no worker, so they are there at once even though the regex pass is still
    // out.
    h.state->setRenameMode(BatchRenameMode::basic);
    const QStringList basic{"1 Alpha", "1 Beta"};
    EXPECT_EQ(h.transformed(), basic);
    // The 600 ms limit passes in this time. In basic mode it must neither show nor announce the
    // too-slow text, since the user no longer waits for that pass.
    h.advance(1000); // past the pass's wait
    EXPECT_EQ(h.transformed(), basic);
    EXPECT_FALSE(h.state->regexError());
    EXPECT_TRUE(h.announcements.isEmpty());
    EXPECT_TRUE(h.state->regexPassInFlight());
    // The worker's return clears the flag and nothing else; its titles must not replace the basic
    // rows.
    h.worker.release();
    EXPECT_FALSE(h.state->regexPassInFlight());
    EXPECT_EQ(h.transformed(), basic);
    EXPECT_TRUE(h.state->hasChanges());
}

TEST(BatchRenamePipeline, RegexErrorsAreAnnouncedWhenNewAndBlockApply)
{
    Harness h({"One", "Two", "Three"});
    h.state->setRenameMode(BatchRenameMode::regex);
    h.setFind(QStringLiteral("("));
    runPass(h);
    ASSERT_TRUE(h.state->regexError());
    EXPECT_TRUE(h.state->regexError()->startsWith(QStringLiteral("Invalid pattern: ")));
    EXPECT_FALSE(h.state->matchSummaryText());
    EXPECT_FALSE(h.state->hasChanges());
    // The new replacement starts another pass, but the error text is the same as before, so it is
    // not announced again.
    h.setFind(QStringLiteral("("), QStringLiteral("x")); // the same error again
    runPass(h);
    EXPECT_EQ(h.announcements.size(), 1);
    h.setFind(QStringLiteral("^T"), QStringLiteral("t"));
    runPass(h);
    EXPECT_FALSE(h.state->regexError());
    EXPECT_EQ(h.state->matchSummaryText(), QStringLiteral("Matches in 2 of 3 chapters"));
    h.setFind(QStringLiteral("zzz"));
    runPass(h);
    EXPECT_EQ(h.state->matchSummaryText(), QStringLiteral("No matches"));
    // An empty pattern is not a search without a hit: the summary disappears instead of reading
    // "No matches".
    h.setFind(QString());
    runPass(h);
    EXPECT_FALSE(h.state->matchSummaryText());
    EXPECT_FALSE(h.state->hasChanges());
}

TEST(BatchRenamePipeline, FindReplaceBranches)
{
    struct Case {
        const char* find;
        const char* replace;
        bool regex;
        bool matchCase;
        QStringList expected;
        qint64 matched;
    };
    const QStringList titles{"Part a", "PART $1 b", "c"};
    // Without regex, "$1" is plain text and goes in as it stands. In the fourth case "PART $1 b"
    // matches only from "1 b" on, because the last letter must follow a word and one space; the
    // groups swap to "b-1" and "PART $" stays in front. A "$1" that belongs to the title itself is
    // left alone in all cases.
    const Case cases[] = {
        {"", "x", true, false, titles, 0},
        {"part", "$1", false, false, {"$1 a", "$1 $1 b", "c"}, 2},
        {"part", "X", false, true, titles, 0},
        {"(\\w+) (\\w)$", "$2-$1", true, false, {"a-Part", "PART $b-1", "c"}, 2},
        {"part", "p", true, false, {"p a", "p $1 b", "c"}, 2},
    };
    for (const Case& c : cases) {
        // Called directly, without a harness: the computation depends only on the titles and the
        // four settings.
        const FindReplaceResult r = BatchRenameState::computeFindReplace(
            titles, {QString::fromUtf8(c.find), QString::fromUtf8(c.replace), c.regex, c.matchCase});
        EXPECT_EQ(r.titles, c.expected) << c.find;
        EXPECT_EQ(r.matchedCount, c.matched) << c.find;
        EXPECT_FALSE(r.error) << c.find;
    }
}

// MARK: AI titles

TEST(BatchRenameAI, TitlesOfTheWrongCountAreIgnored)
{
    Harness h({"01 One", "02 Two"});
    BatchRenameOptions o = h.state->options();
    o.removeNumericPrefix = true;
    h.state->setOptions(o);
    h.state->startAIEnhancement();
    ASSERT_EQ(h.model.calls.size(), 1);
    // The model gets the titles after the options were applied, so the numbers are already gone.
    EXPECT_EQ(h.model.calls[0].titles, (QStringList{"One", "Two"}));
    EXPECT_TRUE(h.state->isEnhancingWithAI());
    // One title for two chapters cannot be matched to rows. The answer is stored, but the rows
    // keep their own titles and no error is shown.
    h.model.succeed({"Only one"});
    EXPECT_FALSE(h.state->isEnhancingWithAI());
    EXPECT_EQ(h.state->aiEnhancedTitles(), QStringList{"Only one"});
    EXPECT_EQ(h.transformed(), (QStringList{"One", "Two"}));
    EXPECT_FALSE(h.state->aiEnhanceErrorMessage());
}

TEST(BatchRenameAI, TitlesSurviveATemplateChangeButNotAnOptionsChange)
{
    Harness h({" one ", "two"});
    h.state->startAIEnhancement();
    ASSERT_EQ(h.model.calls.size(), 1);
    EXPECT_EQ(h.model.calls[0].titles, (QStringList{"one", "two"}));
    // A blank title counts as an answer for its chapter and shows as "Untitled"; the count still
    // fits, so the titles are used.
    h.model.succeed({"Chapter One", ""});
    EXPECT_EQ(h.transformed(), (QStringList{"Chapter One", "Untitled"}));
    // The template is applied on top of the model's titles, so changing it needs no new request.
    // The numbering below behaves the same way.
    h.state->setFormatTemplate(nameWith(QStringLiteral("> ")));
    EXPECT_EQ(h.transformed(), (QStringList{"> Chapter One", "> Untitled"}));
    NumberingConfig n;
    n.startNumber = 5;
    h.state->setNumberingConfig(n);
    EXPECT_TRUE(h.state->aiEnhancedTitles());
    BatchRenameOptions o = h.state->options();
    o.changeCaseEnabled = true;
    o.capitalization = BatchRenameOptions::CapitalizationStyle::uppercase;
    // The options shape the text the model was given, so its answer no longer fits and is dropped.
    // The rows are built from the chapters' own titles again: " one " becomes "> ONE".
    h.state->setOptions(o);
    EXPECT_FALSE(h.state->aiEnhancedTitles());
    EXPECT_EQ(h.transformed(), (QStringList{"> ONE", "> TWO"}));
}

TEST(BatchRenameAI, RegexModeSendsTheReplacedTitlesAndFailuresAreAnnounced)
{
    Harness h({"Alpha", "Beta"});
    h.state->setRenameMode(BatchRenameMode::regex);
    // The replacement ends in a real tab, which must not reach the model.
    h.setFind(QStringLiteral("a$"), QStringLiteral("a\t"));
    runPass(h);
    h.state->startAIEnhancement();
    ASSERT_EQ(h.worker.pending.size(), 1u) << "the input is computed off the GUI thread";
    // The request goes out only once the worker has returned the replaced titles.
    h.worker.release();
    ASSERT_EQ(h.model.calls.size(), 1);
    EXPECT_EQ(h.model.calls[0].titles, (QStringList{"Alpha", "Beta"})) << "tabs trimmed";
    h.model.fail(QStringLiteral("AI returned no titles."));
    EXPECT_EQ(h.state->aiEnhanceErrorMessage(), QStringLiteral("AI returned no titles."));
    EXPECT_TRUE(h.announcements.contains(QStringLiteral("AI returned no titles.")));
    EXPECT_FALSE(h.state->isEnhancingWithAI());
}

TEST(BatchRenameAI, NoChaptersMeansNoRequest)
{
    Harness h({});
    h.state->startAIEnhancement();
    EXPECT_TRUE(h.model.calls.isEmpty());
    EXPECT_FALSE(h.state->isEnhancingWithAI());
    EXPECT_FALSE(h.state->hasChanges());
}

TEST(BatchRenameAI, UnsupportedLanguageFollowsTheTitles)
{
    Harness h({"Un", "Deux"});
    h.language = QStringLiteral("nl");
    // The reason is held in a cache. Changing the template changes the titles, and with them the
    // reason is worked out again; the "+ " below does the same after the language is gone.
    h.state->setFormatTemplate(nameWith(QStringLiteral("- ")));
    ASSERT_TRUE(h.state->cachedAIUnsupportedReason());
    EXPECT_TRUE(h.state->cachedAIUnsupportedReason()->startsWith(QStringLiteral("The on-device model doesn't yet support Dutch.")));
    h.language.reset();
    h.state->setFormatTemplate(nameWith(QStringLiteral("+ ")));
    EXPECT_FALSE(h.state->cachedAIUnsupportedReason());
}

// MARK: pending changes

// The case change follows the book's language: a Turkish book's titles get
// their dotted capital İ; a book without a language follows the interface's.
TEST(BatchRenameChanges, TitleCaseFollowsTheBooksLanguage)
{
    BatchRenameOptions o;
    o.changeCaseEnabled = true;
    const QStringList titles {QStringLiteral("istanbul yolu"), QStringLiteral("iki insan")};
    // The language is given by name here and as a code for the English book below; both forms must
    // be understood.
    Harness turkish(titles, QStringLiteral("Book"), QStringLiteral("Turkish"));
    turkish.state->setOptions(o);
    EXPECT_EQ(turkish.transformed(), (QStringList {QString::fromUtf8("İstanbul Yolu"), QString::fromUtf8("İki İnsan")}));
    Harness english(titles, QStringLiteral("Book"), QStringLiteral("eng"));
    english.state->setOptions(o);
    EXPECT_EQ(english.transformed(), (QStringList {QStringLiteral("Istanbul Yolu"), QStringLiteral("Iki Insan")}));
    // A book without a language follows no language's rules, whatever the interface speaks.
    Localization::shared().setLanguage(QStringLiteral("tr"));
    Harness unstated(titles);
    unstated.state->setOptions(o);
    EXPECT_EQ(unstated.transformed(), (QStringList {QStringLiteral("Istanbul Yolu"), QStringLiteral("Iki Insan")}));
    o.capitalization = BatchRenameOptions::CapitalizationStyle::lowercase;
    Harness intro({QStringLiteral("INTRO")});
    intro.state->setOptions(o);
    EXPECT_EQ(intro.transformed(), QStringList {QStringLiteral("intro")});
    // The language is shared by the whole process, so later tests would otherwise run in Turkish.
    Localization::shared().setLanguage(QStringLiteral("en"));
}

TEST(BatchRenameChanges, NoChangeForCompositionEdgeSpaceEmptyTemplateOrRegexError)
{
    {
        // Each row has an entry among the diffs even when nothing changed.
        Harness h({QStringLiteral("Caf\u00e9"), QStringLiteral("Plain")});
        EXPECT_FALSE(h.state->hasChanges());
        EXPECT_EQ(h.state->cachedRowDiffs().size(), 2);
    }
    {
        // The decomposed form and edge white space, against the composed and trimmed one.
        BatchRenameOptions o;
        // The accent is a separate character here and there is white space at both ends. Trimming
        // is switched off, so it is the comparison itself that has to see past both.
        Harness h({QStringLiteral(" Cafe\u0301 \n")});
        o.trimWhitespace = false;
        h.state->setOptions(o);
        EXPECT_FALSE(h.state->hasChanges());
        // A no-break space at the edge counts as white space too, so the added prefix is not a
        // change.
        h.state->setFormatTemplate(nameWith(QStringLiteral("\u00a0")));
        EXPECT_FALSE(h.state->hasChanges());
    }
    {
        Harness h({"One"});
        // An empty template would give every chapter an empty title. That does not count as a
        // change, so it cannot be applied, and the row has no diff.
        h.state->setFormatTemplate({});
        EXPECT_EQ(h.transformed(), QStringList{QString()});
        EXPECT_FALSE(h.state->hasChanges());
        EXPECT_EQ(h.state->cachedRowDiffs(), (QList<std::optional<CharacterDiff>>{std::nullopt}));
    }
    {
        Harness h({"One"});
        // This template leaves out the chapter's name, so old and new title have nothing to
        // compare letter by letter: there is a change, but the row gets no diff.
        ChapterFormatTemplate numbers;
        numbers.tokens = {FormatToken::makeText(QStringLiteral("Chapter ")),
                          FormatToken::makeVariable(FormatVariable::chapterNumber())};
        h.state->setFormatTemplate(numbers);
        EXPECT_TRUE(h.state->hasChanges());
        EXPECT_FALSE(h.state->usesCharacterDiff());
        EXPECT_EQ(h.state->cachedRowDiffs(), (QList<std::optional<CharacterDiff>>{std::nullopt}));
    }
}

// MARK: the commit

namespace {

// Changes the titles by regex: `find` replaced by `replace` in every title.
void regexEdit(Harness& h, const QString& find, const QString& replace)
{
    // Works from any mode, but the replacement is in the rows only because runPass() waits out the
    // pause and releases the worker.
    h.state->setRenameMode(BatchRenameMode::regex);
    h.setFind(find, replace);
    runPass(h);
}

} // namespace

TEST(BatchRenameCommit, ApplyCommitsResetsAndLayers)
{
    Harness h({"One", "Two", "Three"});
    EXPECT_FALSE(h.state->hasChanges());
    EXPECT_FALSE(h.state->canApplyAndClose());
    // With no change and nothing applied before, this does nothing: it neither commits nor closes.
    h.state->applyAndClose();
    EXPECT_TRUE(h.commits.isEmpty());
    EXPECT_EQ(h.cancels, 0);

    h.state->setFormatTemplate(nameWith(QStringLiteral("1 ")));
    BatchRenameOptions o = h.state->options();
    // Changes none of these titles; it is set so that the check of the options below can tell a
    // reset from options that were never touched.
    o.removeDuplicateWords = true;
    h.state->setOptions(o);
    h.state->applyChanges();
    ASSERT_EQ(h.commits.size(), 1);
    EXPECT_EQ(h.byPosition(h.commits[0]), (QMap<int, QString>{{0, "1 One"}, {1, "1 Two"}, {2, "1 Three"}}));
    // The applied titles become the base for further edits. Options and template go back to their
    // start, because a template left in place would add its "1 " a second time.
    EXPECT_EQ(h.state->workingTitles(), (QStringList{"1 One", "1 Two", "1 Three"}));
    EXPECT_EQ(h.state->options(), BatchRenameState::startingOptions());
    EXPECT_EQ(h.state->formatTemplate(), BatchRenameState::startingTemplate());
    EXPECT_FALSE(h.state->hasChanges());
    // Unlike at the opening, the button works without a pending change: something was applied, and
    // closing is still possible.
    EXPECT_TRUE(h.state->canApplyAndClose());

    // A second Apply sends only what changed since the first.
    regexEdit(h, QStringLiteral("^1 T"), QStringLiteral("2 T"));
    h.state->applyChanges();
    ASSERT_EQ(h.commits.size(), 2);
    EXPECT_EQ(h.byPosition(h.commits[1]), (QMap<int, QString>{{1, "2 Two"}, {2, "2 Three"}}));
    // Only the two texts are cleared; the regex switch and the mode stay, so the user can go on in
    // the same way.
    EXPECT_EQ(h.state->findReplace().find, QString());
    EXPECT_EQ(h.state->findReplace().replace, QString());
    EXPECT_TRUE(h.state->findReplace().useRegex);
    EXPECT_EQ(h.state->renameMode(), BatchRenameMode::regex);
}

TEST(BatchRenameCommit, AChapterBroughtBackToItsOpeningTitleIsRenamedBack)
{
    Harness h({"One", "Two"});
    h.state->setFormatTemplate(nameWith({}, QStringLiteral(" X")));
    h.state->applyChanges();
    ASSERT_EQ(h.commits.size(), 1);
    // "One X" does not match, so only the second chapter goes back to the title it had when the
    // window opened.
    regexEdit(h, QStringLiteral("^Two X$"), QStringLiteral("Two"));
    h.state->applyChanges();
    ASSERT_EQ(h.commits.size(), 2);
    // Compared with the opening titles this chapter would be left out, and
    // the book would keep "Two X" while the preview showed "Two".
    EXPECT_EQ(h.byPosition(h.commits[1]), (QMap<int, QString>{{1, "Two"}}));
}

TEST(BatchRenameCommit, ApplyThenApplyAndCloseSendsNothingTwice)
{
    Harness h({"One", "Two"});
    h.state->setFormatTemplate(nameWith(QStringLiteral("A ")));
    h.state->applyChanges();
    ASSERT_EQ(h.commits.size(), 1);
    // Nothing changed since Apply, so the map is empty, but the commit is still sent and the
    // window still closes.
    h.state->applyAndClose();
    ASSERT_EQ(h.commits.size(), 2);
    EXPECT_TRUE(h.commits[1].isEmpty()) << "the caller ignores an empty map: no empty undo step";
    EXPECT_EQ(h.cancels, 1);
}

TEST(BatchRenameCommit, SequencesOfTheThreeButtons)
{
    struct Step {
        // The kinds stand for the user's actions. An edit sets a template with the given prefix,
        // except for "#back", which removes "A " again by regex.
        enum Kind { edit, apply, applyAndClose, cancel } kind;
        const char* prefix = "";
    };
    struct Case {
        const char* name;
        QList<Step> steps;
        QList<QMap<int, QString>> commits;
        int cancels;
    };
    // Edits build on what was applied: after "A " has been applied, the prefix "B " gives "B A
    // One" and not "B One". Cancel after Apply closes without taking the first commit back. Each
    // sequence closes exactly once.
    const QList<Case> cases = {
        {"apply & close", {{Step::edit, "A "}, {Step::applyAndClose}}, {{{0, "A One"}, {1, "A Two"}}}, 1},
        {"cancel", {{Step::edit, "A "}, {Step::cancel}}, {}, 1},
        {"apply, cancel", {{Step::edit, "A "}, {Step::apply}, {Step::cancel}}, {{{0, "A One"}, {1, "A Two"}}}, 1},
        {"apply, edit, apply & close",
         {{Step::edit, "A "}, {Step::apply}, {Step::edit, "B "}, {Step::applyAndClose}},
         {{{0, "A One"}, {1, "A Two"}}, {{0, "B A One"}, {1, "B A Two"}}},
         1},
        {"apply & close to the opening titles",
         {{Step::edit, "A "}, {Step::apply}, {Step::edit, "#back"}, {Step::applyAndClose}},
         {{{0, "A One"}, {1, "A Two"}}, {{0, "One"}, {1, "Two"}}},
         1},
    };
    for (const Case& c : cases) {
        Harness h({"One", "Two"});
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case Step::edit:
                // Compared as a QByteArray, because == on two char pointers would compare
                // addresses and not text.
                if (QByteArray(s.prefix) == "#back")
                    regexEdit(h, QStringLiteral("^A "), QString());
                else
                    h.state->setFormatTemplate(nameWith(QString::fromUtf8(s.prefix)));
                break;
            case Step::apply:
                h.state->applyChanges();
                break;
            case Step::applyAndClose:
                h.state->applyAndClose();
                break;
            case Step::cancel:
                h.state->cancel();
                break;
            }
        }
        QList<QMap<int, QString>> got;
        for (const auto& map : h.commits)
            got << h.byPosition(map);
        EXPECT_EQ(got, c.commits) << c.name;
        EXPECT_EQ(h.cancels, c.cancels) << c.name;
    }
}

TEST(BatchRenameCommit, BlankTitlesBecomeUntitledAndOnlySpacesAndTabsAreTrimmed)
{
    Harness h({"One", "Two", "Three"});
    h.state->setRenameMode(BatchRenameMode::regex);
    h.setFind(QStringLiteral("^One$|^Two$"), QString(), true);
    runPass(h);
    // The preview shows the blank titles as they are; "Untitled" is filled in only when they are
    // committed.
    EXPECT_EQ(h.transformed(), (QStringList{"", "", "Three"}));
    h.state->applyAndClose();
    ASSERT_EQ(h.commits.size(), 1);
    EXPECT_EQ(h.byPosition(h.commits[0]), (QMap<int, QString>{{0, "Untitled"}, {1, "Untitled"}}));

    Harness k({"One", "Two"});
    k.state->setRenameMode(BatchRenameMode::regex);
    // Trimming takes the tab and the space in front and the space at the end, then stops at the
    // line break. So "\t Deux\n " is committed as "Deux\n", and the unchanged "One" is not sent.
    k.setFind(QStringLiteral("Two"), QStringLiteral("\t Deux\n "), false);
    runPass(k);
    k.state->applyChanges();
    ASSERT_EQ(k.commits.size(), 1);
    EXPECT_EQ(k.byPosition(k.commits[0]), (QMap<int, QString>{{1, "Deux\n"}}));
}
