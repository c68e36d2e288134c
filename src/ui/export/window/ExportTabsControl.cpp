/*
 * Builds the two tab buttons and keeps the checked one in step with the bound tab. A click travels
 * from the button group through changed() to the binding's setter; the other way runs when
 * update() is called, which reads the getter and checks the matching button. Button index, group
 * id and the tab's integer value are used as one number, so presets must stay 0 and custom 1.
 */
#include "ui/export/window/ExportTabsControl.h"

#include "platform/Localization.h"
#include "ui/components/TabKeys.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace {
QString tabLabel(int index)
{
    return index == 0 ? Localization::text("export.window.tab.presets", "Presets", "Presets tab label")
                      : Localization::text("export.window.tab.custom", "Custom", "Custom tab label");
}

// The labels with their letters, the same on both pages.
QStringList letteredLabels()
{
    return TabKeys::lettered({tabLabel(0), tabLabel(1)}, {QStringLiteral("Presets"), QStringLiteral("Custom")});
}
} // namespace

ExportTabsControl::ExportTabsControl(Binding selection, QWidget* parent) : QWidget(parent), m_selection(std::move(selection))
{
    setObjectName(QStringLiteral("export.tabs"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    const char* names[2] = {"export.tab.presets", "export.tab.custom"};
    const char* icons[2] = {"tools-wizard", "configure"};
    const QStringList texts = letteredLabels();
    for (int i = 0; i < 2; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(names[i]));
        b->setCheckable(true);
        b->setAutoRaise(false);
        b->setText(texts.at(i));
        const QIcon icon = QIcon::fromTheme(QString::fromLatin1(icons[i]));
        if (!icon.isNull()) {
            b->setIcon(icon);
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        b->setAccessibleName(tabLabel(i));
        b->setToolTip(i == 0 ? Localization::text("export.window.tab.presets.tooltip", "Export presets")
                             : Localization::text("export.window.tab.custom.tooltip", "Custom export settings"));
        m_group->addButton(b, i);
        row->addWidget(b);
        m_segments[i] = b;
    }
    TabKeys::markTabs({m_segments[0], m_segments[1]});
    // Without a getter neither button starts checked, and selectedSegment() gives -1 until a
    // click.
    if (m_selection.get)
        m_segments[static_cast<int>(m_selection.get())]->setChecked(true);
    // idClicked comes from clicks, not from setChecked(), so update() can move the check without
    // writing back through the binding. A click on the segment already checked also arrives here
    // and sets the same tab again.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int) { changed(); });
}

void ExportTabsControl::update()
{
    if (m_selection.get) {
        const int wanted = static_cast<int>(m_selection.get());
        if (selectedSegment() != wanted) {
            // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted
            // while both are cleared and restored before the wanted one is checked.
            m_group->setExclusive(false);
            for (QToolButton* b : m_segments)
                b->setChecked(false);
            m_group->setExclusive(true);
            m_segments[wanted]->setChecked(true);
        }
    }
    // The labels are set even when the tab has not moved, because a language switch comes through
    // here too.
    const QStringList texts = letteredLabels();
    for (int i = 0; i < 2; ++i)
        m_segments[i]->setText(texts.at(i));
}

int ExportTabsControl::selectedSegment() const
{
    return m_group->checkedId();
}

QToolButton* ExportTabsControl::segment(int index) const
{
    return index >= 0 && index < 2 ? m_segments[index] : nullptr;
}

ExportTabsControl::Tab ExportTabsControl::tabForSegment(int segment)
{
    return segment == 0 ? Tab::presets : Tab::custom;
}

void ExportTabsControl::changed()
{
    if (m_selection.set)
        m_selection.set(tabForSegment(selectedSegment()));
}
