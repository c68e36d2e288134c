#include "ui/import/AudioOpenPanel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs the panel the main window's Add button runs and, once it shows, types
// `typed` into its file name field as a user would and presses Open (or
// Cancel when `typed` is empty). A panel that does not close on Open is
// cancelled after a while, so a panel refusing the choice returns nothing.
QList<QUrl> chooseInAddPanel(const QString& folder, const QString& typed)
{
    QTimer watch;
    watch.setInterval(20);
    int tries = 0;
    QPointer<QFileDialog> answered;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String(audioOpenPanelObjectName))
            return;
        if (answered == dialog) {
            if (++tries > 25)
                dialog->reject();
            return;
        }
        answered = dialog;
        if (typed.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder);
        // The dialog's own file name field, as typed into.
        if (auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            field->setText(typed);
        else
            dialog->selectFile(typed);
        // Open, as the dialog's button presses it.
        static_cast<QDialog*>(dialog)->accept();
    });
    watch.start();
    return presentAudioOpenPanel(nullptr);
}

} // namespace

// Add offers files and folders: a folder alone, or folders and files at
// once, come back as chosen; Cancel imports nothing.
TEST(AudioOpenPanel, AddTakesFilesAndFoldersTogether)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("Book"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = dir.filePath(QStringLiteral("Extra.mp3"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("audio");
    out.close();
    struct Case {
        const char* name;
        QString typed;
        QList<QUrl> chosen;
    };
    const Case cases[] = {
        {"a folder", QStringLiteral("Book"), {QUrl::fromLocalFile(folder)}},
        {"a folder and a file", QStringLiteral("\"Book\" \"Extra.mp3\""),
         {QUrl::fromLocalFile(folder), QUrl::fromLocalFile(file)}},
        {"a file", QStringLiteral("Extra.mp3"), {QUrl::fromLocalFile(file)}},
        {"cancelled", QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseInAddPanel(dir.path(), c.typed), c.chosen);
    }
}
