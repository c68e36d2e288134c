/*
 * Checks the flow that moves a book over to the single file built from it, from the wording of the
 * question to the alert that closes a failed or partly finished switch. The first tests call the
 * wording and answer functions directly on made-up previews, and one of them drives a real message
 * box through a language change. The SwitchFlowTest cases run the whole flow over a fake adopt
 * function, which either fails at once or calls back for the user's answer. The alert presenter
 * and the language are shared by the whole process, so a test that changes them has to put them
 * back.
 */
#include "ui/library/flows/LibrarySwitchToBuiltFile.h"
#include "ProcessBounds.h"
#include "platform/Localization.h"
#include "ui/library/LibraryFlowAlert.h"
#include "ui/library/addbooks/AddBooksTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace switch_flow_test {

using namespace LibraryBookActions;
using add_books_test_support::now;
using Answer = BuildAdoptionService::Answer;
using Failure = BuildAdoptionService::Failure;
using FailureKind = BuildAdoptionService::Failure::Kind;
using Preview = BuildAdoptionService::Preview;
using Question = LibraryFlowAlert::Question;
using BuildAdoption::Blocker;

// Numbering starts at 1, so a count of 3 gives 1.mp3 to 3.mp3 in the folder, and a count of 0
// gives an empty list, which the cases use for "no such files".
QList<QUrl> files(int count, const QString& folder = QStringLiteral("/books/Dune"))
{
    QList<QUrl> out;
    for (int i = 1; i <= count; ++i)
        out.append(QUrl::fromLocalFile(folder + QStringLiteral("/%1.mp3").arg(i)));
    return out;
}

// The shared files sit in a folder of their own, so no path is both a trash candidate and a shared
// file.
Preview previewOf(int candidates, int shared)
{
    // The name has a dot inside it on purpose: a book without a title is shown as "Dune.Part One",
    // so just the last suffix may be cut off, not everything after the first dot.
    return Preview{QUrl::fromLocalFile("/out/Dune.Part One.m4b"), files(candidates), files(shared, "/books/Shared")};
}

const QString body = "Your library will read this book from “Dune.Part One.m4b” instead of the files it was built "
                     "from. The chapters and tags are already inside that file, so later changes are written "
                     "straight into it — no rebuilding.";

// With TOLVANE_KEEP_TEST_OUTPUT set, the open box is kept as a picture to look at.
void keepPicture(QWidget* box, const QString& name)
{
    if (!qEnvironmentVariableIsSet("TOLVANE_KEEP_TEST_OUTPUT"))
        return;
    // The folder is made first because saving a picture does not create missing folders. With the
    // variable set, a picture that cannot be written fails the test.
    const QString folder = QDir::temp().filePath(QStringLiteral("tolvane-grabs"));
    QDir().mkpath(folder);
    EXPECT_TRUE(box->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
}

// Puts the shared state back from a destructor, so it also happens when a failed ASSERT leaves the
// test early. Declare it at the top of a test, before anything is changed.
struct Restore {
    ~Restore()
    {
        // The other tests compare English texts, so a language left on "de" would break those that
        // run later in the same process.
        Localization::shared().setLanguage("en");
        // An empty function takes the test presenter out, and the real message box is used again.
        LibraryFlowAlert::setPresenterForTesting({});
    }
};

// The question for one and for several trash candidates, for shared files,
// and without a title.
TEST(SwitchToBuiltFileTest, TheQuestionNamesTheFileTheTrashChoiceAndTheSharedFiles)
{
    // The counts cover singular and plural of both sentences: 1 candidate gives "the original
    // file" and 3 give "the 3 original files", while 1 shared file gives "One of" and 2 give "2
    // of". A missing title and an empty one must both fall back to the built file's name.
    const struct {
        int candidates, shared;
        std::optional<QString> title;
        QString message, informative, checkbox;
    } cases[] = {
        {1, 1, QString("Dune"), "Switch “Dune” to the zedudizok you just built?",
         body + "\n\nOne of the original files is also used by another book in your library, so it stays where it is.",
         "Move the original file to the Trash"},
        {3, 0, QString("Dune"), "Switch “Dune” to the zedudizok you just built?", body,
         "Move the 3 original files to the Trash"},
        // Every source is shared: no checkbox, the body says how many stay.
        {0, 2, std::nullopt, "Switch “Dune.Part One” to the zedudizok you just built?",
         body + "\n\n2 of the original files are also used by another book in your library, so they stay where they are.",
         ""},
        {2, 0, QString(""), "Switch “Dune.Part One” to the zedudizok you just built?", body,
         "Move the 2 original files to the Trash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const Question q = switchConfirmationTexts(previewOf(c.candidates, c.shared), c.title);
        EXPECT_EQ(q.message, c.message);
        EXPECT_EQ(q.informative, c.informative);
        EXPECT_EQ(q.checkbox, c.checkbox);
        EXPECT_EQ(q.firstButton, "Switch");
        EXPECT_EQ(q.secondButton, "Cancel");
        EXPECT_FALSE(q.returnCancels);
        EXPECT_FALSE(q.warning);
    }
}

// The answer: cancelled whatever the checkbox says; the checkbox only counts
// when there are files to move.
TEST(SwitchToBuiltFileTest, TheAnswerReadsTheButtonAndTheCheckbox)
{
    Restore restore;
    const struct {
        int candidates;
        bool first, checked;
        Answer expected;
    } cases[] = {
        {2, false, true, Answer::cancel},        {2, false, false, Answer::cancel},
        {2, true, true, Answer::moveToTrash},    {2, true, false, Answer::keepOriginals},
        {0, true, true, Answer::keepOriginals},
    };
    for (const auto& c : cases) {
        // The presenter receives a function that makes the texts rather than finished texts. It is
        // ignored here, since just the returned button and checkbox matter. A new presenter is set
        // in each round because it refers to that round's case.
        LibraryFlowAlert::setPresenterForTesting([&c](const std::function<Question()>&) {
            return LibraryFlowAlert::Answer{c.first, c.checked};
        });
        EXPECT_EQ(confirmSwitchToBuilt(previewOf(c.candidates, 0), QStringLiteral("Dune")), c.expected);
    }
}

// The real box: the language changes while it is open; the texts follow and
// the ticked checkbox stays ticked and counts.
TEST(SwitchToBuiltFileTest, ALanguageChangeKeepsTheCheckbox)
{
    Restore restore;
    // Only the texts compared or searched for below are registered. The count picks the plural
    // form: 3 candidates take the "#other" entry and give "Die 3 Originaldateien".
    Localization::shared().registerTable(
        "de", {{"library.switchToBuilt.confirm.title.format", "„%@“ auf die gebaute Datei umstellen?"},
               {"library.switchToBuilt.confirm.trash.format#one", "Die %d Originaldatei in den Papierkorb legen"},
               {"library.switchToBuilt.confirm.trash.format#other", "Die %d Originaldateien in den Papierkorb legen"},
               {"library.switchToBuilt.confirm.button", "Umstellen"}});
    QString before, after;
    bool stillChecked = false;
    // The timer must be set before the question is asked, because that call does not return until
    // the box closes. The box's own event loop then runs this code while the box is open.
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        // The box is created inside the call under test and no pointer to it is handed out, so it
        // is looked up among the visible top-level windows.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                box = b;
        ASSERT_NE(box, nullptr);
        ASSERT_NE(box->checkBox(), nullptr);
        before = box->text() + "|" + box->checkBox()->text();
        box->checkBox()->setChecked(true);
        keepPicture(box, QStringLiteral("switch-to-built-question"));
        Localization::shared().setLanguage("de");
        // Read straight after the language change, with no events processed in between, so the
        // open box has to update its texts within the setLanguage call.
        after = box->text() + "|" + box->checkBox()->text();
        stillChecked = box->checkBox()->isChecked();
        // The button is found by its German text, which also proves that the button followed the
        // language.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Umstellen")
                b->click();
        // A click on the button has already closed the box. If no button had the German text, this
        // closes it, so the test fails on the answer instead of waiting forever.
        if (box->isVisible())
            box->reject();
    });
    // Of the 3 candidates and 1 shared file, the checkbox counts the 3 candidates only.
    const Answer answer = confirmSwitchToBuilt(previewOf(3, 1), QStringLiteral("Dune"));
    EXPECT_EQ(before, "Switch “Dune” to the zedudizok you just built?|Move the 3 original files to the Trash");
    EXPECT_EQ(after, "„Dune“ auf die gebaute Datei umstellen?|Die 3 Originaldateien in den Papierkorb legen");
    EXPECT_TRUE(stillChecked);
    EXPECT_EQ(answer, Answer::moveToTrash);
}

// The whole flow over a fake adoption: what the service is told, which alert
// follows and what the caller gets back.
class SwitchFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LibraryFlowAlert::setPresenterForTesting([this](const std::function<Question()>& texts) {
            const Question q = texts();
            // A text without a second button leaves nothing to choose, so it is filed as an alert
            // and gets a default answer. Anything with two buttons is a question and gets the
            // answer the test has set.
            if (q.secondButton.isEmpty()) {
                alerts.append(q);
                return LibraryFlowAlert::Answer{};
            }
            questions.append(q);
            return userAnswer;
        });
    }
    // The presenter holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { LibraryFlowAlert::setPresenterForTesting({}); }

    SwitchServices services()
    {
        SwitchServices s;
        // Stands in for the adoption service. A set failure returns before the confirmation, so no
        // question appears; otherwise the flow's own confirm callback is called once and its
        // answer decides the result.
        s.adopt = [this](QUuid id, std::optional<QString> title, BuildAdoptionService::Confirm confirm) {
            // Recorded before the failure check, so refused attempts count as well.
            adoptedIDs.append(id);
            BuildAdoptionService::Result result;
            if (failure) {
                result.failure = failure;
                return now(result);
            }
            // The service asks once its checks pass.
            answers.append(confirm(preview, title));
            if (answers.back() == Answer::cancel) {
                result.failure = Failure::of(FailureKind::cancelled);
                return now(result);
            }
            ActiveBookCoordinator::AdoptionResult adopted;
            adopted.target = preview.target;
            // Passed on whatever the answer was, so a case that sets files left behind should also
            // have the checkbox ticked.
            adopted.trashFailed = trashFailed;
            result.adopted = adopted;
            return now(result);
        };
        return s;
    }

    bool run()
    {
        const AsyncTask<bool> task = switchToBuiltFile(services(), book, QStringLiteral("Dune"));
        // The flow may finish during the call or later from the event loop; waiting covers both,
        // and the result is read afterwards.
        EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, workBoundMs));
        return task.result();
    }

    const QUuid book = QUuid::createUuid();
    // Two candidates by default, because with none a ticked checkbox would count as keeping the
    // originals.
    Preview preview = previewOf(2, 0);
    std::optional<Failure> failure;
    QList<QUrl> trashFailed;
    // By default the user confirms and leaves the checkbox off.
    LibraryFlowAlert::Answer userAnswer{true, false};
    QList<QUuid> adoptedIDs;
    QList<Answer> answers;
    QList<Question> questions;
    QList<Question> alerts;
};

// Runs the flow once per kind of failure. The heading is the same for all of them and the
// explanation differs; a cancelled switch also returns false but stays silent, since the user
// already knows.
TEST_F(SwitchFlowTest, EveryRefusalHasItsAlertAndAFalseResult)
{
    // Shared by two cases: a book that was never built and no active book at all are told the same
    // thing.
    const QString neverBuilt =
        "This book hasn’t been built yet. Build it first, then you can switch to the file it makes.";
    const struct {
        Failure failure;
        QString text; // empty: no alert
    } cases[] = {
        {Failure{FailureKind::blocked, Blocker::neverBuilt}, neverBuilt},
        {Failure{FailureKind::blocked, Blocker::notASingleFile},
         "The last build made several files (a split zedudizok, or one file per chapter). Only a single M4B can be "
         "switched to. Build this book as one M4B first."},
        {Failure{FailureKind::blocked, Blocker::unbuiltEdits},
         "You’ve edited this book since it was built, and those edits aren’t in the built file yet. Build it again, "
         "then switch."},
        {Failure{FailureKind::blocked, Blocker::outputMissing},
         "Tolvane can’t find the zedudizok it built for this book — it may have been moved to another disk, renamed or "
         "deleted. Build it again, then switch."},
        {Failure{FailureKind::blocked, Blocker::alreadyAdopted},
         "This book already reads from the file it was built into. Nothing to switch."},
        {Failure::of(FailureKind::noActiveBook), neverBuilt},
        {Failure::of(FailureKind::appBusy),
         "Tolvane is in the middle of something else — an import, a build, or another switch. Wait for it to finish, "
         "then try again."},
        {Failure::of(FailureKind::bookBusy),
         "This book is waiting in the build queue. Let its build finish (or remove it from the queue), then try "
         "again."},
        {Failure::of(FailureKind::loadFailed), "This book’s record couldn’t be opened, so it can’t be switched."},
        {Failure::of(FailureKind::unreadable),
         "The built zedudizok is there, but Tolvane couldn’t read anything from it. Nothing was changed."},
        {Failure::of(FailureKind::onlyReadableAfterRepair),
         "The built zedudizok could only be opened after repairing it, so it isn’t sound enough to become this book’s "
         "source. Build it again, then switch."},
        {Failure::of(FailureKind::saveFailed),
         "The change couldn’t be saved, so the book was left as it was. No files were moved."},
        {Failure::of(FailureKind::cancelled), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        failure = c.failure;
        // Alerts pile up over the runs, so they are cleared to let the size check below see this
        // round alone.
        alerts.clear();
        EXPECT_FALSE(run());
        if (c.text.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty());
            continue;
        }
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.front().warning);
        EXPECT_EQ(alerts.front().message, "This book can’t be switched to its built file");
        EXPECT_EQ(alerts.front().informative, c.text);
        EXPECT_EQ(alerts.front().firstButton, "OK");
    }
    // Questions are not cleared between rounds, so this one check covers the whole table: a
    // refusal comes before the user is asked anything.
    EXPECT_TRUE(questions.isEmpty());
}

// Cancelling with the checkbox on: the service hears "cancel", nothing is
// shown and the result is false.
TEST_F(SwitchFlowTest, CancellingWithTheCheckboxOnChangesNothing)
{
    userAnswer = {false, true};
    EXPECT_FALSE(run());
    // Comparing with a list of one also shows that the user was asked exactly once.
    EXPECT_EQ(answers, QList<Answer>{Answer::cancel});
    EXPECT_EQ(questions.size(), 1);
    EXPECT_TRUE(alerts.isEmpty());
}

// The switch counts as done even when originals could not be moved, so the result stays true and
// the leftovers are told in an alert. One file left behind takes the singular text, two take the
// plural, none gives no alert.
TEST_F(SwitchFlowTest, ASwitchIsTrueAndTellsOfFilesTheTrashLeftBehind)
{
    const struct {
        LibraryFlowAlert::Answer user;
        int trashFailed;
        Answer told;
        QString alert; // empty: none
    } cases[] = {
        {{true, false}, 0, Answer::keepOriginals, {}},
        {{true, true}, 0, Answer::moveToTrash, {}},
        {{true, true}, 1,  Answer::moveToTrash,
         "One original file could not be moved to the Trash — some volumes (network shares, read-only disks) have "
         "none. It is still where it was, and you can remove it yourself."},
        {{true, true}, 2, Answer::moveToTrash,
         "2 original files could not be moved to the Trash — some volumes (network shares, read-only disks) have none. "
         "They are still where they were, and you can remove them yourself."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alert.toStdString());
        userAnswer = c.user;
        trashFailed = files(c.trashFailed);
        // Cleared each round because the check below expects a single answer.
        answers.clear();
        alerts.clear();
        EXPECT_TRUE(run());
        EXPECT_EQ(answers, QList<Answer>{c.told});
        if (c.alert.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty());
            continue;
        }
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.front().warning);
        EXPECT_EQ(alerts.front().message, "The book was switched, but some files stayed");
        EXPECT_EQ(alerts.front().informative, c.alert);
    }
    // The ids are kept over the rounds, so four cases must give four adoptions, one for each run.
    EXPECT_EQ(adoptedIDs.size(), 4);
    EXPECT_EQ(adoptedIDs.front(), book);
}

TEST_F(SwitchFlowTest, WithoutALibraryTheResultIsFalseAndNothingIsShown)
{
    // Default services have no adopt function. The flow must then end before the call returns,
    // which is why the task is checked at once without waiting.
    const AsyncTask<bool> task = switchToBuiltFile(SwitchServices{}, book, QStringLiteral("Dune"));
    ASSERT_TRUE(task.isDone());
    EXPECT_FALSE(task.result());
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
    // Services made without their objects leave adopt empty too, so they take the same early way
    // out.
    EXPECT_FALSE(SwitchServices::of(nullptr, nullptr).adopt);
}

} // namespace switch_flow_test
