#pragma once

#include <QMainWindow>

class AppController;
class AppMenus;
class ContentView;

// The application's main window (identifier "main") with the menu bar, the
// open book's content and the main toolbar. Closing it goes through the
// application's quit path.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    explicit MainWindow(AppController* controller, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppMenus* menus() const { return m_menus; }
    // The content (none until the controller has an import coordinator).
    ContentView* content() const { return m_content; }

    // The toolbar shows no menu to hide or customise it.
    QMenu* createPopupMenu() override { return nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // Tab follows reading order, the toolbar's buttons included.
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Never narrower than the menu bar's titles or the content's texts need.
    void fitMinimumWidth();
    // Never lower than the content needs, nor taller than the screen leaves.
    void fitMinimumHeight();
    // The menu bar's and the top toolbars' height above the content.
    int chromeHeight() const;

    AppController* m_controller = nullptr;
    AppMenus* m_menus = nullptr;
    ContentView* m_content = nullptr;
    bool m_minimumWidthFitPending = false;
};
