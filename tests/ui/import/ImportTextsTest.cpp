/*
 * Pins the exact wording an import shows the user: the report on repaired and skipped files, the
 * refusals of M4B files and the list of failed videos. Small helpers build file lists, ImportTexts
 * turns them into texts, and the tests compare whole strings. The last test opens a real message
 * box and switches the language under it. Language is shared by the whole process, so that test
 * puts English back, which the other expectations rely on.
 */
#include "platform/Localization.h"
#include "ui/import/ImportServices.h"
#include "ui/import/ImportTexts.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The paths need not exist, since the texts are made from the file names alone. Numbering starts
// at 1.
QList<QUrl> files(int n, const QString& stem = QStringLiteral("part"))
{
    QList<QUrl> out;
    for (int i = 1; i <= n; ++i)
        out << QUrl::fromLocalFile(QStringLiteral("/books/%1 %2.mp3").arg(stem).arg(i));
    return out;
}

// Each entry carries zeroDuration, the reason whose wording is held in zeroReason below.
QList<TrackLoadOutcome::UnreadableFile> unreadable(int n)
{
    QList<TrackLoadOutcome::UnreadableFile> out;
    for (const QUrl& url : files(n, QStringLiteral("bad")))
        out << TrackLoadOutcome::UnreadableFile{url, TrackLoadOutcome::FailureReason::zeroDuration};
    return out;
}

const QString zeroReason = QStringLiteral("no readable audio (file is truncated or empty)");

} // namespace

TEST(ImportReportTexts, RepairedOnlySkippedOnlyAndMixed)
{
    // With nothing repaired and nothing skipped there is no report, and so no empty alert.
    EXPECT_EQ(ImportTexts::importReport({}, {}), std::nullopt);

    const auto repaired = ImportTexts::importReport(files(1), {});
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(repaired);
    EXPECT_FALSE(repaired->warning);
    EXPECT_EQ(repaired->title, QStringLiteral("Tolvane recovered damaged files"));
    EXPECT_EQ(repaired->message,
              QStringLiteral("1 file was automatically repaired during import and added to your book:\n\n• part 1.mp3"));

    const auto skipped = ImportTexts::importReport({}, unreadable(2));
    ASSERT_TRUE(skipped);
    EXPECT_TRUE(skipped->warning);
    EXPECT_EQ(skipped->title, QStringLiteral("Some files couldn't be imported"));
    EXPECT_EQ(skipped->message, QStringLiteral("2 files couldn't be read and were skipped:\n\n• bad 1.mp3 — ")
                                    + zeroReason + QStringLiteral("\n• bad 2.mp3 — ") + zeroReason);

    // One skipped file is enough to make the report a warning, even next to a successful repair.
    // Both lists then get headings of their own.
    const auto mixed = ImportTexts::importReport(files(1), unreadable(1));
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(mixed->warning);
    EXPECT_EQ(mixed->title, QStringLiteral("Import finished with warnings"));
    EXPECT_EQ(mixed->message, QStringLiteral("Tolvane repaired 1 damaged file automatically. Another 1 file(s) "
                                             "couldn't be read and were skipped.\n\nRepaired:\n• part 1.mp3\n\n"
                                             "Skipped:\n• bad 1.mp3 — ")
                                  + zeroReason);
}

TEST(ImportReportTexts, ListsStopAtEightFilesWithACountedTail)
{
    struct Case {
        int count;
        qsizetype lines;
        QString tail;
    };
    // Eight names fit without a tail. Nine files give eight names and "1 more" (9 - 8), and twenty
    // give eight names and "12 more" (20 - 8), so the list stays at nine lines.
    const Case cases[] = {{8, 8, QString()}, {9, 9, QStringLiteral("• … and 1 more")}, {20, 9, QStringLiteral("• … and 12 more")}};
    for (const Case& c : cases) {
        const QStringList repairedLines = ImportTexts::repairedFileList(files(c.count)).split(QLatin1Char('\n'));
        const QStringList skippedLines = ImportTexts::unreadableFileList(unreadable(c.count)).split(QLatin1Char('\n'));
        EXPECT_EQ(repairedLines.size(), c.lines) << c.count;
        EXPECT_EQ(skippedLines.size(), c.lines) << c.count;
        // Index 7 is the eighth name, the last one shown before a tail.
        EXPECT_EQ(repairedLines[7], QStringLiteral("• part 8.mp3"));
        if (!c.tail.isEmpty()) {
            EXPECT_EQ(repairedLines.last(), c.tail);
            EXPECT_EQ(skippedLines.last(), c.tail);
        }
    }
}

// Inserted values are not scanned again. Otherwise the file name "%1$d.mp3" could itself turn into
// "3.mp3".
TEST(ImportReportTexts, PlaceholdersFillInOnePass)
{
    // A file name holding a placeholder is shown as it is.
    EXPECT_EQ(ImportTexts::fill(QStringLiteral("%1$d of %2$@"), {QStringLiteral("3"), QStringLiteral("%1$d.mp3")}),
              QStringLiteral("3 of %1$d.mp3"));
    // Placeholders without a number take the values in order, the letters right behind them stay,
    // and %% becomes a single percent sign.
    EXPECT_EQ(ImportTexts::fill(QStringLiteral("%ldh %ldm, 100%%"), {QStringLiteral("2"), QStringLiteral("5")}),
              QStringLiteral("2h 5m, 100%"));
}

TEST(ImportAlerts, RefusalAndVideoTexts)
{
    using V = ImportRules::M4BVerdict;
    // An accepted selection has no refusal text, so callers have to check before they dereference;
    // the three verdicts below each have one.
    EXPECT_EQ(ImportTexts::m4bRefusal(V::accept), std::nullopt);
    EXPECT_EQ(ImportTexts::m4bRefusal(V::mixedSelection)->title, QStringLiteral("Cannot import M4B with other formats"));
    EXPECT_EQ(ImportTexts::m4bRefusal(V::cannotMixM4B)->title, QStringLiteral("Cannot mix M4B with other formats"));
    EXPECT_EQ(ImportTexts::m4bRefusal(V::cannotAddM4B)->title, QStringLiteral("Cannot add M4B to existing files"));
    // Each line holds the bare file name and the reason, without the folder, in the order given.
    const ImportAlertText videos = ImportTexts::videoFailures(
        {{QUrl::fromLocalFile("/v/a.mkv"), QStringLiteral("no audio")}, {QUrl::fromLocalFile("/v/b.mov"), QStringLiteral("x")}});
    EXPECT_EQ(videos.title, QStringLiteral("Some videos couldn’t be imported"));
    EXPECT_EQ(videos.message, QStringLiteral("• a.mkv: no audio\n• b.mov: x"));
    EXPECT_TRUE(videos.warning);
}

TEST(ImportAlerts, ReportIsRelabelledWhenTheLanguageChangesWhileOpen)
{
    // "xx" has no plural rules of its own, so every count takes the "other" form.
    Localization::shared().registerTable(
        QStringLiteral("xx"), {{QStringLiteral("import.report.repaired.only.title"), QStringLiteral("Réparé")},
                               {QStringLiteral("import.report.repaired.only.message#other"),
                                QStringLiteral("%1$d réparé(s):\n\n%2$@")},
                               {QStringLiteral("alert.button.ok"), QStringLiteral("D'accord")}});
    const QList<QUrl> repaired = files(1);
    QString before, after, button, icon;
    // Queued before showAlert, which blocks in the event loop of the box. The timer fires inside
    // that loop and is what drives and closes the box.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        before = box->text();
        icon = box->icon() == QMessageBox::Information ? QStringLiteral("info") : QStringLiteral("other");
        // The texts are read right after this call with no events processed in between, so the box
        // has to relabel itself before setLanguage returns.
        Localization::shared().setLanguage(QStringLiteral("xx"));
        after = box->text() + QLatin1Char('|') + box->informativeText();
        button = box->buttons().first()->text();
        // Ends the modal loop, which lets showAlert below return.
        box->buttons().first()->click();
    });
    // A function is passed instead of a finished text so that the presenter can build the text
    // again in the new language. Dereferencing is fine because one repaired file always gives a
    // report.
    MessageBoxImportAlertPresenter().showAlert([repaired] { return *ImportTexts::importReport(repaired, {}); });
    // Restores the language for the tests that run after this one in the same process.
    Localization::shared().setLanguage(QStringLiteral("en"));
    EXPECT_EQ(before, QStringLiteral("Tolvane recovered damaged files"));
    EXPECT_EQ(icon, QStringLiteral("info"));
    EXPECT_EQ(after, QStringLiteral("Réparé|1 réparé(s):\n\n• part 1.mp3"));
    EXPECT_EQ(button, QStringLiteral("D'accord"));
}
