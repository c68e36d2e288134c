/*
 * Answers questions about a settings tab from one constant table, indexed by the tab's enum
 * number; a lookup by identifier scans the same table the other way. The free functions keep no
 * state of their own, while SettingsTabState holds the selection and signals each set, so its
 * listeners follow the tab without knowing who changed it.
 */
#include "ui/settings/SettingsTab.h"

#include "platform/Localization.h"

#include <QStyle>

namespace settings_tab_detail {

struct TabInfo {
    SettingsTab tab;
    const char* identifier;
    const char* labelKey;
    const char* english;
    const char* icon;
    QStyle::StandardPixmap fallback;
};

// Rows must stand in the order of the enum's values, since info() uses the value as the row index:
// performance is 3 and finds the fourth row. That row's label key differs from its identifier, so
// renaming one does not rename the other.
constexpr TabInfo table[] = {
    {SettingsTab::general, "settings.tab.general", "settings.tab.general", "General", "preferences-system",
     QStyle::SP_FileDialogInfoView},
    {SettingsTab::imports, "settings.tab.import", "settings.tab.import", "Import", "document-import",
     QStyle::SP_ArrowDown},
    {SettingsTab::export_, "settings.tab.export", "settings.tab.export", "Export", "document-export",
     QStyle::SP_ArrowUp},
    {SettingsTab::performance, "settings.tab.performance", "settings.tab.speed", "Speed", "speedometer",
     QStyle::SP_MediaSeekForward},
    {SettingsTab::library, "settings.tab.library", "settings.tab.library", "Library", "accessories-dictionary",
     QStyle::SP_DirIcon},
};

const TabInfo& info(SettingsTab tab)
{
    return table[static_cast<int>(tab)];
}

} // namespace settings_tab_detail

using settings_tab_detail::info;

QList<SettingsTab> SettingsTabs::all()
{
    return {SettingsTab::general, SettingsTab::imports, SettingsTab::export_, SettingsTab::performance,
            SettingsTab::library};
}

std::optional<SettingsTab> SettingsTabs::fromRawValue(int raw)
{
    // 4 is the value of library; the bound must grow with the enum, and a number let through
    // beyond it would index past the table.
    if (raw < 0 || raw > 4)
        return std::nullopt;
    return static_cast<SettingsTab>(raw);
}

int SettingsTabs::rawValue(SettingsTab tab)
{
    return static_cast<int>(tab);
}

QString SettingsTabs::identifier(SettingsTab tab)
{
    return QString::fromLatin1(info(tab).identifier);
}

std::optional<SettingsTab> SettingsTabs::fromIdentifier(const QString& identifier)
{
    for (const auto& entry : settings_tab_detail::table)
        if (identifier == QLatin1String(entry.identifier))
            return entry.tab;
    return std::nullopt;
}

QString SettingsTabs::labelKey(SettingsTab tab)
{
    return QString::fromLatin1(info(tab).labelKey);
}
QString SettingsTabs::englishLabel(SettingsTab tab)
{
    return QString::fromLatin1(info(tab).english);
}

QString SettingsTabs::label(SettingsTab tab)
{
    return Localization::text(info(tab).labelKey, info(tab).english, "Settings window tab name");
}

QString SettingsTabs::iconName(SettingsTab tab)
{
    return QString::fromLatin1(info(tab).icon);
}
int SettingsTabs::fallbackIcon(SettingsTab tab)
{
    return info(tab).fallback;
}

QStringList SettingsTabs::itemIdentifiers(QSettings& store)
{
    QStringList ids {identifier(SettingsTab::general), identifier(SettingsTab::imports),
                     identifier(SettingsTab::export_), identifier(SettingsTab::performance)};
    if (store.value(QStringLiteral("library.enabled"), false).toBool())
        ids << identifier(SettingsTab::library);
    return ids;
}

void SettingsTabState::setSelectedTab(SettingsTab tab)
{
    // Stored before the signal, because SettingsView::rebuild takes no tab and reads selectedTab()
    // while the signal is being delivered.
    m_selectedTab = tab;
    emit selectedTabChanged(tab);
}
