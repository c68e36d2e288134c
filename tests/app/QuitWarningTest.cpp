/*
 * Checks whether a quit needs a warning and which texts it carries, given the in-place updates,
 * the queue's activity and a running export. Each table row goes through QuitWarning::evaluate,
 * and a row without a mode expects no warning. Rows hold only the opening line of the text; the
 * loop adds the consequence that belongs to the mode.
 */
#include "app/QuitWarning.h"

#include <gtest/gtest.h>

namespace {

struct QuitCase {
    const char* name;
    int inPlace;
    // No value means there is no queue at all, which differs from a queue that is idle.
    std::optional<QueueActivity> queue;
    std::optional<RunningExport> running;
    std::optional<QuitWarning::Mode> mode;
    const char* informative;
    const char* keep;
};

QueueActivity quitQueue(bool processing, bool single, std::optional<QString> title, int pending)
{
    return QueueActivity{processing, single, std::move(title), pending};
}

} // namespace

TEST(QuitWarning, ChoosesTheBusyModeAndBuildsItsTexts)
{
    const QString q = QStringLiteral("If you quit, the current build stops. Unfinished books stay queued and can be resumed at next launch.");
    const QString s = QStringLiteral("If you quit, the export stops and its progress is lost. Queued books stay queued for later.");
    const QString i = QStringLiteral("If you quit now, a file may be left corrupted. Let the update finish first.");
    // An in-place update wins over everything else: with Emma building, 3 books pending and an
    // export running, the text says only "3 more queued". A pending count of 0 adds no line.
    const std::vector<QuitCase> cases = {
        {"idle", 0, std::nullopt, std::nullopt, std::nullopt, "", ""},
        {"idle queue", 0, quitQueue(false, false, std::nullopt, 0), std::nullopt, std::nullopt, "", ""},
        {"running export without library", 0, std::nullopt, RunningExport{QStringLiteral("Dune")},
         QuitWarning::Mode::singleExport, "Building “Dune” now\n", "Keep Building"},
        {"export of an untitled book", 0, std::nullopt, RunningExport{}, QuitWarning::Mode::singleExport, "", "Keep Building"},
        {"queue run", 0, quitQueue(true, false, QStringLiteral("Emma"), 2), std::nullopt, QuitWarning::Mode::queueRun,
         "Building “Emma” now · 2 more queued\n", "Keep Building"},
        {"queue without running job", 0, quitQueue(true, false, std::nullopt, 0), std::nullopt,
         QuitWarning::Mode::queueRun, "", "Keep Building"},
        {"in-place beats queue", 1, quitQueue(true, false, QStringLiteral("Emma"), 3), RunningExport{},
         QuitWarning::Mode::inPlaceUpdate, "3 more queued\n", "Keep Updating"},
    };
    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto w = QuitWarning::evaluate(c.inPlace, c.queue, c.running);
        // After this check both are set or both are empty, so the mode can be dereferenced below
        // the continue.
        ASSERT_EQ(w.has_value(), c.mode.has_value());
        if (!w)
            continue;
        EXPECT_EQ(w->mode, *c.mode);
        const QString consequence = *c.mode == QuitWarning::Mode::queueRun       ? q
                                    : *c.mode == QuitWarning::Mode::singleExport ? s
                                                                                 : i;
        // The opening line brings its own line break, so an empty one leaves no blank line.
        EXPECT_EQ(w->informativeText, QString::fromUtf8(c.informative) + consequence);
        EXPECT_EQ(w->keepButton, QString::fromUtf8(c.keep));
        EXPECT_EQ(w->quitButton, QStringLiteral("Quit Anyway"));
    }
}
