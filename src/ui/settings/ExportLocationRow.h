#pragma once

// The default export folder of the Export tab: the folder (abbreviated under
// the home folder) or "Always ask", "Choose…"/"Change…" and a clear button.

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppSettingsService;
class AppearancePrefs;
class QLabel;
class QPushButton;
class QToolButton;

class ExportLocationViewModel : public QObject {
    Q_OBJECT
public:
    // Returns the chosen folder, none when cancelled; gets the folder to start in.
    using FolderPanel = std::function<std::optional<QString>(const QString& startFolder)>;

    explicit ExportLocationViewModel(AppSettingsService& settings, QObject* parent = nullptr);

    QString displayPath() const { return m_displayPath; }
    bool hasCustomLocation() const { return m_hasCustomLocation; }
    // The path field's text: "Always ask", or the path with the home folder as "~".
    QString displayText() const;

    void refresh();
    void chooseFolder(const FolderPanel& panel);
    void clearLocation();

    // `path` with the home folder `home` written "~": the home itself is "~",
    // a path inside it "~/…"; any other path (a sibling whose name merely
    // begins with the home's name included) stays whole.
    static QString abbreviatingHome(const QString& path, const QString& home);

signals:
    void changed();

private:
    AppSettingsService& m_settings;
    QString m_displayPath;
    bool m_hasCustomLocation = false;
};

class ExportLocationRow : public QWidget {
    Q_OBJECT
public:
    ExportLocationRow(AppSettingsService& settings, AppearancePrefs* appearance,
                      std::function<std::optional<QString>(QWidget*, const QString&)> panel, QWidget* parent = nullptr);

    ExportLocationViewModel* viewModel() const { return m_model; }
    QLabel* label() const { return m_label; }
    QLabel* pathField() const { return m_path; }
    QToolButton* clearButton() const { return m_clear; }
    QPushButton* chooseButton() const { return m_choose; }

    // The default panel: a folder dialog that may make new folders.
    static std::optional<QString> runFolderPanel(QWidget* parent, const QString& startFolder);
    // The row's label while no folder is chosen ("Default Export Location:").
    static QString title();

private:
    void update();

    ExportLocationViewModel* m_model = nullptr;
    AppearancePrefs* m_appearance = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_path = nullptr;
    QToolButton* m_clear = nullptr;
    QPushButton* m_choose = nullptr;
};
