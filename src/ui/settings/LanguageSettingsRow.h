#pragma once

// "Language": System Default, a divider and every interface language in its
// own name. Choosing one switches the interface at once through the
// application's language manager; the row stores nothing itself.

#include "ui/settings/SettingsLayout.h"

#include <QList>
#include <QPair>

#include <functional>
#include <optional>

class AppearancePrefs;
class MinimalistDropdownBase;

class LanguageSettingsRow : public SettingsBlockWithToggle {
    Q_OBJECT
public:
    using Getter = std::function<std::optional<QString>()>;
    using Setter = std::function<void(const std::optional<QString>&)>;

    LanguageSettingsRow(Getter userSelectedLanguage, Setter setLanguage, AppearancePrefs* appearance = nullptr,
                        QWidget* parent = nullptr);

    static constexpr const char* systemSentinel = "system";

    // The row's label.
    static QString title();

    // (code, name in its own language), in menu order.
    static const QList<QPair<QString, QString>>& languages();
    // "System Default" (localised), a language's own name, or the text itself.
    static QString displayName(const QString& selection);

    // The shown selection: the user's chosen code, else "system".
    QString currentSelection() const;
    void applySelection(const QString& selection);

    MinimalistDropdownBase* dropdown() const { return m_dropdown; }

private:
    Getter m_get;
    Setter m_set;
    MinimalistDropdownBase* m_dropdown = nullptr;
};
