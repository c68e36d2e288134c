#pragma once

// The tabs of the settings window, their toolbar identifiers, labels and
// icons, and the one shared selection of the window.

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

// `export_` carries a trailing underscore: "export" is a C++ keyword.
enum class SettingsTab { general = 0, imports = 1, export_ = 2, performance = 3, library = 4 };

namespace SettingsTabs {

// Every tab in toolbar order.
QList<SettingsTab> all();
// The tab of a raw value 0-4; none for any other value.
std::optional<SettingsTab> fromRawValue(int raw);
int rawValue(SettingsTab tab);

// "settings.tab.general", ..., "settings.tab.performance", "settings.tab.library".
QString identifier(SettingsTab tab);
// The tab whose identifier is `identifier`, first in table order; none for others.
std::optional<SettingsTab> fromIdentifier(const QString& identifier);
// The label's key: the identifier, except "settings.tab.speed" for the Speed tab.
QString labelKey(SettingsTab tab);
QString englishLabel(SettingsTab tab);
// The label in the current interface language.
QString label(SettingsTab tab);
// The desktop theme's icon name for the tab, and the style's standard icon
// (a QStyle::StandardPixmap) in its place when the theme has none.
QString iconName(SettingsTab tab);
int fallbackIcon(SettingsTab tab);

// The toolbar's item identifiers: the four fixed tabs, and the library tab only
// when "library.enabled" is true in `store` (false when absent).
QStringList itemIdentifiers(QSettings& store);

} // namespace SettingsTabs

// The selected tab of the one settings window (`general` at first).
class SettingsTabState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    SettingsTab selectedTab() const { return m_selectedTab; }
    // Sets the tab and announces it, also when it is already selected.
    void setSelectedTab(SettingsTab tab);

signals:
    void selectedTabChanged(SettingsTab tab);

private:
    SettingsTab m_selectedTab = SettingsTab::general;
};
