/*
 * Offers a dropdown of interface languages and passes the choice on through two callbacks given at
 * construction. The menu works on plain strings: language codes plus one sentinel that stands for
 * no choice of the user's own. currentSelection() turns a missing code into the sentinel, and
 * applySelection() turns it back, so the setter receives either a code or nothing.
 */
#include "ui/settings/LanguageSettingsRow.h"

#include "platform/Localization.h"
#include "ui/components/MinimalistDropdowns.h"

LanguageSettingsRow::LanguageSettingsRow(Getter userSelectedLanguage, Setter setLanguage, AppearancePrefs* appearance,
                                         QWidget* parent)
    : SettingsBlockWithToggle(title(), {}, LineLimitedLabel::Truncation::tail, nullptr, parent),
      m_get(std::move(userSelectedLanguage)),
      m_set(std::move(setLanguage))
{
    setObjectName(QStringLiteral("settings.row.language"));
    QStringList codes;
    for (const auto& entry : languages())
        codes << entry.first;
    // The binding asks the getter at each read and keeps no copy, so a language switched elsewhere
    // is what the dropdown gets when it next reads.
    auto* dropdown = new MinimalistDropdownWithDivider<QString>(
        Binding<QString> {[this] { return currentSelection(); },
                          [this](const QString& value) { applySelection(value); }},
        {QString::fromLatin1(systemSentinel)}, codes, &LanguageSettingsRow::displayName,
        tr_text("settings.language.a11y", "Language"));
    // The accessibility identifier of the picker.
    dropdown->setObjectName(QStringLiteral("languagePicker"));
    if (appearance)
        dropdown->setAppearance(appearance);
    m_dropdown = dropdown;
    setControl(dropdown);
}

QString LanguageSettingsRow::title()
{
    return tr_text("settings.language.label", "Language");
}

const QList<QPair<QString, QString>>& LanguageSettingsRow::languages()
{
    // The names are not passed through tr_text(), so they read the same whatever the interface
    // language is. The codes are the values the setter receives.
    static const QList<QPair<QString, QString>> table {
        {QStringLiteral("en"), QStringLiteral("English")},       {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("es"), QStringLiteral("Español")},       {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("it"), QStringLiteral("Italiano")},      {QStringLiteral("pt"), QStringLiteral("Português")},
        {QStringLiteral("tr"), QStringLiteral("Türkçe")},        {QStringLiteral("ru"), QStringLiteral("Русский")},
        {QStringLiteral("uk"), QStringLiteral("Українська")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},        {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("zh-Hans"), QStringLiteral("简体中文")},
    };
    return table;
}

QString LanguageSettingsRow::displayName(const QString& selection)
{
    if (selection == QLatin1String(systemSentinel))
        return tr_text("settings.language.system", "System Default");
    for (const auto& entry : languages())
        if (entry.first == selection)
            return entry.second;
    // A code outside the table, such as "nl", is shown as it stands instead of as a blank entry.
    return selection;
}

QString LanguageSettingsRow::currentSelection() const
{
    if (m_get)
        if (const auto code = m_get())
            return *code;
    return QString::fromLatin1(systemSentinel);
}

void LanguageSettingsRow::applySelection(const QString& selection)
{
    if (!m_set)
        return;
    if (selection == QLatin1String(systemSentinel))
        m_set(std::nullopt);
    else
        m_set(selection);
}
