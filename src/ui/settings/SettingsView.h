#pragma once

// The whole content of the settings window: the selected tab's column of
// sections and group boxes. It owns the two models several rows share (the
// completion sounds and the speed test) and builds a tab's rows afresh from
// the stored values each time the tab is shown and after a language switch.

#include "ui/settings/SettingsEnvironment.h"
#include "ui/settings/SettingsTab.h"

#include <QPointer>
#include <QWidget>

class AppSettingsService;
class AppearancePrefs;
class PerformanceBenchmarkViewModel;
class SoundSettingsViewModel;
class QVBoxLayout;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 460;

    SettingsView(SettingsTabState& tabState, SettingsEnvironment environment, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsTabState& tabState() const { return m_tabState; }
    SoundSettingsViewModel* soundSettings() const { return m_soundSettings; }
    // Made when the view is first built.
    PerformanceBenchmarkViewModel* performanceModel() const { return m_performance; }
    // The column of the tab shown now.
    QWidget* currentColumn() const { return m_column; }
    // Counts the rebuilds a language switch caused.
    int languageIdentity() const { return m_languageIdentity; }
    // The height the content wants at the view's width.
    int fittingHeight() const;

    AppSettingsService& settings() const { return *m_settings; }

    // Builds the selected tab anew.
    void rebuild();

    // Puts a mnemonic on each push button and buddied label of `root`, unique
    // within it.
    static void assignMnemonics(QWidget* root);

    // A setting the window shows from the preferences store: where it stands
    // (its tab, the section it stands in, if any, and its label, as the
    // window shows them in the interface language) and the keys of the store
    // it shows.
    struct ShownSetting {
        SettingsTab tab;
        QString section;
        QString label;
        QStringList keys;
    };
    // Every such setting, in the window's reading order. The language row
    // shows `languageKeys`, those the application keeps the chosen language
    // under. (Rows of actions and of other files than the store, such as
    // Reset Warnings or the TMDB key, are not among them.)
    static QList<ShownSetting> shownSettings(const QStringList& languageKeys);

signals:
    // The speed-test state or the parallel-encoder choice changed while the
    // Speed tab is shown: the window re-fits its height.
    void speedContentChanged();

private:
    QWidget* buildGeneral();
    QWidget* buildImports();
    QWidget* buildExport();
    QWidget* buildSpeed();
    QWidget* buildLibrary();
    QWidget* column(const QList<QWidget*>& blocks, int spacing);

    SettingsTabState& m_tabState;
    SettingsEnvironment m_environment;
    AppSettingsService* m_settings = nullptr;
    AppearancePrefs* m_appearance = nullptr;
    SoundSettingsViewModel* m_soundSettings = nullptr;
    PerformanceBenchmarkViewModel* m_performance = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_column;
    int m_languageIdentity = 0;
};
