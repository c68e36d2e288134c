#pragma once

// The menu pickers of the export window's settings side. All draw the shared
// compact dropdown face (current choice, up-down chevron in a tinted box,
// hover fill) and a menu that checks the current choice; none keeps the
// value: it lives behind a binding, and choosing a row writes it.
//  - ExportMenuDropdown: the bare menu, with disabled rows, separators after
//    given positions and optional row tooltips.
//  - InlineMenuPicker: the bare menu inside a row that words itself.
//  - ExportHelpPicker: a settings row: title, menu, an optional warning
//    button before the menu and an info button after it.

#include "ui/components/HelpButtons.h"
#include "ui/components/MinimalistDropdowns.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

// Runs a settings edit of several steps as one (the Custom tab reacts to the
// end result, not to each step); empty: the steps run as they are.
using SettingsEditScope = std::function<void(const std::function<void()>&)>;

inline void runSettingsEdit(const SettingsEditScope& scope, const std::function<void()>& edit)
{
    if (scope)
        scope(edit);
    else
        edit();
}

template <typename T>
class ExportMenuDropdown : public MinimalistDropdownBase {
public:
    using Label = std::function<QString(const T&)>;

    ExportMenuDropdown(Binding<T> selection, QList<T> options, Label label,
                       std::optional<QString> accessibilityLabel = std::nullopt,
                       std::optional<QString> accessibilityHint = std::nullopt, QWidget* parent = nullptr)
        : MinimalistDropdownBase(std::move(accessibilityLabel), std::move(accessibilityHint), parent),
          m_selection(std::move(selection)), m_options(std::move(options)), m_label(std::move(label))
    {
        // Runs after the base has filled the menu (connected later).
        QObject::connect(menu(), &QMenu::aboutToShow, this, [this] { applyRowToolTips(); });
        refresh();
    }

    QList<T> options() const { return m_optionsSource ? m_optionsSource() : m_options; }
    void setOptions(QList<T> options)
    {
        m_options = std::move(options);
        refresh();
    }
    // Options read afresh each time the menu is built.
    void setOptionsSource(std::function<QList<T>()> source) { m_optionsSource = std::move(source); }
    const QList<T>& disabledOptions() const { return m_disabled; }
    void setDisabledOptions(QList<T> disabled) { m_disabled = std::move(disabled); }
    void setDividerAfter(QList<int> positions) { m_dividerAfter = std::move(positions); }
    void setRowToolTip(std::function<QString(const T&)> toolTip) { m_rowToolTip = std::move(toolTip); }

    // Chooses `option` as a click on its row does (nothing for a disabled one).
    void choose(const T& option)
    {
        if (m_disabled.contains(option))
            return;
        m_selection.set(option);
        refresh();
    }

protected:
    QString currentFaceText() const override { return m_label(m_selection.get()); }

    QList<RowGroup> menuGroups() const override
    {
        QList<RowGroup> groups{RowGroup{std::nullopt, false, {}}};
        const T current = m_selection.get();
        const QList<T> list = options();
        for (int i = 0; i < list.size(); ++i) {
            const T option = list[i];
            const bool enabled = !m_disabled.contains(option);
            groups.last().rows << Row{m_label(option), option == current,
                                      [this, option] {
                                          if (!m_disabled.contains(option))
                                              m_selection.set(option);
                                      },
                                      enabled};
            if (m_dividerAfter.contains(i))
                groups << RowGroup{std::nullopt, true, {}};
        }
        return groups;
    }

private:
    void applyRowToolTips()
    {
        if (!m_rowToolTip)
            return;
        menu()->setToolTipsVisible(true);
        const QList<T> list = options();
        int index = 0;
        for (QAction* action : menu()->actions()) {
            if (action->isSeparator() || index >= list.size())
                continue;
            action->setToolTip(m_rowToolTip(list[index++]));
        }
    }

    Binding<T> m_selection;
    QList<T> m_options;
    Label m_label;
    std::function<QList<T>()> m_optionsSource;
    QList<T> m_disabled;
    QList<int> m_dividerAfter;
    std::function<QString(const T&)> m_rowToolTip;
};

template <typename T>
class InlineMenuPicker : public ExportMenuDropdown<T> {
public:
    InlineMenuPicker(Binding<T> selection, QList<T> options, typename ExportMenuDropdown<T>::Label label,
                     const QString& accessibilityName, QWidget* parent = nullptr)
        : ExportMenuDropdown<T>(std::move(selection), std::move(options), std::move(label),
                                accessibilityName.isEmpty() ? std::nullopt : std::optional<QString>(accessibilityName),
                                std::nullopt, parent)
    {
    }
};

// The row layout shared by the help picker and the format, codec and cover
// rows: title, stretch, [warning], menu(s), info.
class ExportSettingRow : public QWidget {
public:
    ExportSettingRow(const QString& title, const QString& help, QWidget* parent = nullptr)
        : QWidget(parent)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        m_title = new QLabel(title, this);
        m_title->setObjectName(QStringLiteral("export.row.title"));
        layout->addWidget(m_title);
        layout->addStretch(1);
        m_warning = new WarningHelpButton(QString(), this);
        m_warning->setObjectName(QStringLiteral("export.row.warning"));
        m_warning->hide();
        layout->addWidget(m_warning);
        m_menus = new QHBoxLayout;
        m_menus->setContentsMargins(0, 0, 0, 0);
        m_menus->setSpacing(12);
        layout->addLayout(m_menus);
        m_info = new InfoHelpButton(help, this);
        m_info->setObjectName(QStringLiteral("export.row.info"));
        layout->addWidget(m_info);
    }

    void addMenu(QWidget* menu) { m_menus->addWidget(menu); }
    QLabel* titleLabel() const { return m_title; }
    WarningHelpButton* warningButton() const { return m_warning; }
    InfoHelpButton* infoButton() const { return m_info; }

    // Presence, not content, decides: an empty text still shows the button.
    void setWarningHelpText(const std::optional<QString>& text)
    {
        if (text)
            m_warning->setHelp(*text);
        m_warning->setVisible(text.has_value());
    }

private:
    QLabel* m_title;
    WarningHelpButton* m_warning;
    QHBoxLayout* m_menus;
    InfoHelpButton* m_info;
};

template <typename T>
class ExportHelpPicker : public ExportSettingRow {
public:
    using Label = typename ExportMenuDropdown<T>::Label;

    ExportHelpPicker(const QString& title, Binding<T> selection, QList<T> options, Label label, const QString& help,
                     std::optional<QString> warningHelpText = std::nullopt, QList<T> disabledOptions = {},
                     QList<int> dividerAfter = {}, QWidget* parent = nullptr)
        : ExportSettingRow(title, help, parent)
    {
        m_menu = new ExportMenuDropdown<T>(std::move(selection), std::move(options), std::move(label), title,
                                           std::nullopt, this);
        m_menu->setDisabledOptions(std::move(disabledOptions));
        m_menu->setDividerAfter(std::move(dividerAfter));
        addMenu(m_menu);
        setWarningHelpText(warningHelpText);
    }

    ExportMenuDropdown<T>* menu() const { return m_menu; }
    void setOptions(QList<T> options) { m_menu->setOptions(std::move(options)); }
    void refresh() { m_menu->refresh(); }

private:
    ExportMenuDropdown<T>* m_menu;
};
