#pragma once
// A library window as the application builds it, on a preferences file of
// the test's own: a main window whose toolbar holds an editor's items and
// whose centre is the three-pane controller over a sources list, a books
// list and an editor. The screen's usable area, Reduce Motion and the beep
// are the test's to set.

#include "ui/library/window/LibraryThreePaneController.h"

#include <QAction>
#include <QApplication>
#include <QSplitter>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QMainWindow>
#include <QPixmap>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace LibraryWindowTest {

inline QString outputFolder()
{
    QString folder = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/tolvane-library-window");
    QDir().mkpath(folder);
    return folder;
}

inline QString grabToPng(QWidget* widget, const QString& name)
{
    const QString path = QDir(outputFolder()).filePath(name + QStringLiteral(".png"));
    QFile::remove(path);
    const QPixmap pixmap = widget->grab();
    if (pixmap.isNull() || !pixmap.save(path, "PNG"))
        return {};
    return path;
}

inline QListView* makeList(QWidget* parent, int rows, const QString& prefix)
{
    auto* list = new QListView(parent);
    auto* model = new QStandardItemModel(list);
    for (int i = 0; i < rows; ++i)
        model->appendRow(new QStandardItem(prefix + QStringLiteral(" %1").arg(i + 1)));
    list->setModel(model);
    return list;
}

inline QWidget* makeColumn(const QString& prefix, int rows, QListView** list)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    *list = makeList(column, rows, prefix);
    layout->addWidget(*list);
    return column;
}

struct Window {
    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings;
    std::optional<QRect> screen = QRect(0, 0, 1920, 1080);
    bool reduceMotion = true;
    bool activeBook = false;
    int beeps = 0;
    std::unique_ptr<QMainWindow> main;
    QToolBar* toolbar = nullptr;
    QAction* editorFirst = nullptr;
    QAction* editorLast = nullptr;
    LibraryThreePaneController* controller = nullptr;
    QListView* sourcesList = nullptr;
    QListView* booksList = nullptr;
    QListView* editorList = nullptr;

    // Columns shown unless a test stores otherwise (a new user starts with them hidden).
    Window()
    {
        settings = std::make_unique<QSettings>(folder.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        settings->setValue(QStringLiteral("library.panelsState"), QStringLiteral("booksAndSources"));
    }

    // A new window over the same preferences (a restart).
    void build(int bookRows = 30)
    {
        controller = nullptr;
        main.reset();
        main = std::make_unique<QMainWindow>();
        main->setObjectName(QStringLiteral("main"));
        // As the application's main window: never narrower than the editor.
        main->setMinimumWidth(495);
        toolbar = new QToolBar(main.get());
        toolbar->setObjectName(QStringLiteral("main.toolbar"));
        toolbar->setMovable(false);
        editorFirst = toolbar->addAction(QStringLiteral("Join"));
        editorLast = toolbar->addAction(QStringLiteral("Build"));
        main->addToolBar(Qt::TopToolBarArea, toolbar);
        LibraryThreePaneEnvironment env;
        env.settings = settings.get();
        env.reduceMotion = [this] { return reduceMotion; };
        env.screenArea = [this](const QWidget*) { return screen; };
        env.beep = [this] { ++beeps; };
        env.hasActiveBook = [this] { return activeBook; };
        QWidget* sources = makeColumn(QStringLiteral("Filter"), 8, &sourcesList);
        QWidget* books = makeColumn(QStringLiteral("Book"), bookRows, &booksList);
        QWidget* editor = makeColumn(QStringLiteral("Chapter"), 40, &editorList);
        controller = new LibraryThreePaneController(sources, books, editor, env);
        controller->setMinimumHeight(513);
        main->setCentralWidget(controller);
        main->setGeometry(100, 100, 495, 600);
    }

    void show()
    {
        main->show();
        QApplication::setActiveWindow(main.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        settle();
    }

    static void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }

    QString stored(const char* key) const { return settings->value(QLatin1String(key)).toString(); }

    // x of the two dividers: where the sources and the books column end.
    std::pair<int, int> dividers() const
    {
        const QRect sources = controller->sourcesPane()->geometry();
        const QRect books = controller->booksPane()->geometry();
        return {sources.x() + sources.width(), books.x() + books.width()};
    }

    QStringList toolbarIDs(int count) const
    {
        QStringList ids;
        const QList<QAction*> items = toolbar->actions();
        for (int i = 0; i < std::min<int>(count, items.size()); ++i)
            ids << (items.at(i)->objectName().isEmpty() ? items.at(i)->text() : items.at(i)->objectName());
        return ids;
    }
};

} // namespace LibraryWindowTest
