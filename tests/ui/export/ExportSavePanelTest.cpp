#include "ui/export/ExportBuildDialogs.h"
#include "ui/export/ExportBuildTestSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Types into the save panel's name field the moment the panel shows, before
// the panel has listed its folder: as a user does who types while the window
// is slow to answer.
class TypeOnShow : public QObject {
public:
    explicit TypeOnShow(QString text) : m_text(std::move(text)) {}
    QFileDialog* panel = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QFileDialog*>(watched);
        if (!dialog || event->type() != QEvent::Show || panel)
            return false;
        panel = dialog;
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!field)
            return false;
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, m_text);
        return false;
    }

private:
    QString m_text;
};

// The name typed into the save panel is the file chosen, whatever the panel
// learns of its folder after the typing: a second build's panel opens on a
// folder that already holds the suggested name, and lists it late. Saving
// over the suggested file would first ask to replace it.
TEST(ExportSavePanelTest, TypedNameSurvivesTheFolderListedLate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString suggested = QStringLiteral("Book.m4b");
    roadWriteFile(dir.filePath(suggested), "built before");
    roadWriteFile(dir.filePath(QStringLiteral("Other.m4b")), "another");
    TypeOnShow typing(QStringLiteral("Typed Name.m4b"));
    qApp->installEventFilter(&typing);
    bool askedToReplace = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                askedToReplace = true;
                box->reject();
                if (typing.panel)
                    typing.panel->reject();
                poll.stop();
                return;
            }
        if (!typing.panel)
            return;
        // Accept once the folder is listed: both its files are in the list.
        auto* list = typing.panel->findChild<QListView*>(QStringLiteral("listView"));
        if (!list || !list->model() || list->model()->rowCount(list->rootIndex()) < 2)
            return;
        QMetaObject::invokeMethod(typing.panel, "accept", Qt::QueuedConnection);
    });
    poll.start(10);
    const std::optional<QUrl> chosen = makeStandardExportBuildDialogs()->chooseSaveFile(suggested, dir.path());
    poll.stop();
    qApp->removeEventFilter(&typing);
    EXPECT_FALSE(askedToReplace);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->fileName(), QStringLiteral("Typed Name.m4b"));
}

} // namespace
