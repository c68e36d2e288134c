#pragma once

#include <QMainWindow>

class AppController;
class AppMenus;
class QLabel;

// The application's main window (identifier "main") with the menu bar.
// Closing it goes through the application's quit path.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    explicit MainWindow(AppController* controller, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppMenus* menus() const { return m_menus; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void retranslate();

    AppController* m_controller = nullptr;
    AppMenus* m_menus = nullptr;
    QLabel* m_placeholder = nullptr;
};
