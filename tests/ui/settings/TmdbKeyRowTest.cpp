/*
 * Drives the TMDB key row of the settings window the way a user would, typing or setting text and
 * clicking Save, then compares what the row shows with what TmdbKeyStore finds under the fixture's
 * data folder. The first test follows one key through saving, reopening the window and removal,
 * while a message handler gathers the log lines written during the save. The second feeds in
 * malformed keys, then a key file written by hand. Both tests discard the window and open a new
 * one to see how a saved state is read back.
 */
#include "SettingsTestSupport.h"

#include "lookup/TmdbKeyStore.h"
#include "ui/settings/TmdbKeyRow.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <sys/stat.h>

using namespace settings_test;

namespace tmdb_key_row_test {

// The list is a function-local static because a Qt message handler is a plain function pointer and
// cannot carry a capture. Its lines outlive a test, so a user clears it first.
QStringList& loggedLines()
{
    static QStringList lines;
    return lines;
}

void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    loggedLines() << message;
}

} // namespace tmdb_key_row_test

TEST_F(SettingsWindowFixture, TheTmdbKeyIsSavedToItsOwnFileOnlyAndNeverShownOrLogged)
{
    using tmdb_key_row_test::loggedLines;
    const QString key = QStringLiteral("00112233445566778899aabbccddeeff");
    SettingsWindowWidget* window = open();
    auto* row = find<TmdbKeyRow>(window, QStringLiteral("settings.row.tmdbKey"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("No key is saved."));

    store->setValue(QStringLiteral("exportFilenameFormat"), QStringLiteral("title"));
    store->sync();
    // Reads the raw bytes on disk rather than the values in memory. A file that cannot be opened
    // gives an empty array, which the assertion below rejects, so two failed reads cannot pass as
    // equal.
    const auto settingsText = [this] {
        QFile file(store->fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray settingsBefore = settingsText();
    ASSERT_FALSE(settingsBefore.isEmpty());

    loggedLines().clear();
    const QtMessageHandler previous = qInstallMessageHandler(&tmdb_key_row_test::collect);
    QTest::keyClicks(row->field(), key);
    QTest::mouseClick(row->saveButton(), Qt::LeftButton);
    qInstallMessageHandler(previous);

    const TmdbKeyStore keys(data.path());
    EXPECT_EQ(keys.key(), key);
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(keys.filePath()).constData(), &info), 0);
    // The mask drops the file type bits; 0600 is read and write for the owner, nothing for group
    // and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The preferences are untouched.
    store->sync();
    EXPECT_EQ(settingsText(), settingsBefore);
    // Logged, but never with the key; the field is emptied and the key not shown back.
    EXPECT_FALSE(loggedLines().isEmpty());
    for (const QString& line : loggedLines())
        EXPECT_FALSE(line.contains(key)) << line.toStdString();
    EXPECT_TRUE(row->field()->text().isEmpty());
    EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("A key is saved."));
    for (QLabel* label : window->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(key));

    // A new window shows only that a key is saved; an empty field removes it.
    SettingsWindow::discard();
    window = open();
    // The earlier row went with the discarded window, so the pointer has to be looked up again.
    row = find<TmdbKeyRow>(window, QStringLiteral("settings.row.tmdbKey"));
    EXPECT_TRUE(row->field()->text().isEmpty());
    EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("A key is saved."));
    QTest::mouseClick(row->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(keys.hasKey());
    EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("No key is saved."));
}

TEST_F(SettingsWindowFixture, OnlyAWellFormedTmdbKeyIsSaved)
{
    SettingsWindowWidget* window = open();
    auto* row = find<TmdbKeyRow>(window, QStringLiteral("settings.row.tmdbKey"));
    ASSERT_NE(row, nullptr);
    const TmdbKeyStore keys(data.path());
    // The first has 31 digits instead of 32, the second the right length but capital letters, the
    // third no hex form.
    for (const QString& typed : {QStringLiteral("00112233445566778899aabbccddeef"),
                                 QStringLiteral("00112233445566778899AABBCCDDEEFF"), QStringLiteral("not a key")}) {
        SCOPED_TRACE(typed.toStdString());
        row->field()->setText(typed);
        QTest::mouseClick(row->saveButton(), Qt::LeftButton);
        EXPECT_FALSE(keys.hasKey());
        EXPECT_TRUE(row->statusLabel()->text().startsWith(QStringLiteral("This is not a TMDB access key")));
        EXPECT_FALSE(row->statusLabel()->text().contains(typed));
    }

    // A key file written by other means that holds no key of that form is named as such.
    QFile file(keys.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ABC\n");
    file.close();
    SettingsWindow::discard();
    window = open();
    row = find<TmdbKeyRow>(window, QStringLiteral("settings.row.tmdbKey"));
    EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("The saved key is not a TMDB access key; enter a new one."));
}
