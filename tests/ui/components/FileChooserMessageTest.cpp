/*
 * Opens three file choosers for real, in two languages, and checks the short window title and the
 * longer instruction inside each. The call that opens a chooser blocks until it closes, so a timer
 * started beforehand finds the dialog from within its event loop, records what it shows and
 * rejects it. The record comes back as a Seen, which the test compares with the localized texts.
 */
#include "ui/components/FileChooserMessage.h"

#include "platform/Localization.h"
#include "ui/queue/QueueDestinationPanel.h"
#include "ui/settings/CompletionSoundRows.h"
#include "ui/settings/SpeedTabRows.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// What a chooser showed while it was open.
struct Seen {
    QString title;
    QString message;
    bool messageAboveTheFiles = false;
};

// Runs `open` (which shows a chooser and waits for it), looks at the chooser
// once it shows and cancels it.
Seen lookAtChooser(const std::function<void()>& open)
{
    Seen seen;
    bool looked = false;
    QTimer poll;
    poll.setInterval(10);
    // Ticks that come before the dialog is visible return early, and the next one tries again 10
    // ms later.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || looked || !dialog->isVisible())
            return;
        // Set before the dialog is rejected, so that later ticks do not record or reject anything
        // again.
        looked = true;
        seen.title = dialog->windowTitle();
        // A missing or hidden label leaves the message empty and the flag false, which the test
        // then reports.
        if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("fileChooser.message")); label && label->isVisible()) {
            seen.message = label->text();
            // The label and the file views may have different parents, so both edges are mapped to
            // the dialog before they are compared. A label at 10 that is 40 high ends at 50, and a
            // view that starts at 50 still counts as below it.
            const int labelBottom = label->mapTo(dialog, QPoint(0, label->height())).y();
            for (QAbstractItemView* files : dialog->findChildren<QAbstractItemView*>())
                if (files->isVisible())
                    seen.messageAboveTheFiles = labelBottom <= files->mapTo(dialog, QPoint(0, 0)).y();
        }
        // Ends the dialog's event loop, which lets the blocked open() return with no file chosen.
        dialog->reject();
    });
    poll.start();
    open();
    poll.stop();
    EXPECT_TRUE(looked) << "no chooser showed";
    return seen;
}

} // namespace

// A chooser's window title is a few words the window manager shows whole;
// its instruction stands in the chooser, above the folders, in the language
// of the interface.
TEST(FileChooserMessage, ChoosersShowAShortTitleAndTheirInstructionInside)
{
    // One chooser: how to open it, and the key and English text of its title and its instruction.
    // The name serves only to label failures.
    struct Case {
        const char* name;
        std::function<void()> open;
        const char* titleKey;
        const char* title;
        const char* messageKey;
        const char* message;
    };
    const Case cases[] = {
        {"queue destination", [] { QueueDestinationPanel::choose(); }, "queue.destination.panel.title",
         "Build Queue Folder", "queue.destination.panel.message",
         "Choose where the build queue saves finished zedudizoks. You can change this later."},
        {"speed test audio", [] { PerformanceSpeedTestBlock::runAudioPanel(nullptr); },
         "settings.performance.test.chooseTitle", "Speed Test Audio", "settings.performance.test.chooseMessage",
         "Choose audio to test export speed with. The files are only read \u2014 never imported or changed."},
        {"completion sound", [] { SoundSettingsViewModel::runSoundPanel(nullptr); }, "settings.sound.custom.choose.title",
         "Custom Sound", "settings.sound.custom.choose.message",
         "Choose a sound file to play when Tolvane finishes. It's copied into Tolvane, so it keeps working even if "
         "you move or delete the original."},
    };
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        Localization::shared().setLanguage(language);
        for (const Case& c : cases) {
            SCOPED_TRACE((QString::fromLatin1(c.name) + QLatin1Char(' ') + language).toStdString());
            const Seen seen = lookAtChooser(c.open);
            const QString title = Localization::text(c.titleKey, c.title);
            EXPECT_EQ(seen.title, title);
            // Checked in both languages, since a translation can be longer than the English title.
            EXPECT_LE(title.size(), 40) << title.toStdString();
            EXPECT_EQ(seen.message, Localization::text(c.messageKey, c.message));
            EXPECT_TRUE(seen.messageAboveTheFiles);
            // The expected title is itself looked up, so a missing translation that came back in
            // English could match on both sides; comparing it with the English text rules that
            // out.
            if (language != QLatin1String("en")) {
                EXPECT_NE(title, QString::fromUtf8(c.title)) << "translated";
            }
        }
    }
    // Puts the shared language back for the tests that run later in this process.
    Localization::shared().setLanguage(QStringLiteral("en"));
}
