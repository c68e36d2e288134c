/*
 * Two checkable buttons share an exclusive QButtonGroup whose ids, 0 and 1, are the tab indices
 * the binding carries. A click goes out through `idClicked` to the binding; `refresh` brings the
 * bound index back to the buttons and sets their texts, names and tooltips anew. Since `idClicked`
 * answers to clicks and not to `setChecked`, `refresh` can move the selection without writing to
 * the binding.
 */
#include "ui/rename/BatchRenameTabsControl.h"

#include "platform/Localization.h"
#include "ui/components/TabKeys.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QToolButton>

QString BatchRenameTabsControl::label(int index)
{
    return index == 0 ? tr_text("batchrename.tab.basic", "Basic", "Basic rename tab label")
                      : tr_text("batchrename.tab.regex", "Regex", "Regex rename tab label");
}

BatchRenameTabsControl::BatchRenameTabsControl(Binding<int> selection, qint64 updateCounter, QWidget* parent)
    : QWidget(parent), m_selection(std::move(selection)), m_group(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("batchrename.tabs"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_group->setExclusive(true);
    // Theme icons standing in for the symbols "textformat" and "curlybraces".
    const char* icons[] = {"format-text-bold", "text-x-script"};
    const char* names[] = {"batchrename.tab.basic", "batchrename.tab.regex"};
    for (int i = 0; i < 2; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(names[i]));
        b->setCheckable(true);
        b->setFocusPolicy(Qt::StrongFocus);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        const QIcon icon = QIcon::fromTheme(QString::fromLatin1(icons[i]));
        if (!icon.isNull())
            b->setIcon(icon);
        m_group->addButton(b, i);
        row->addWidget(b);
        m_segments[i] = b;
    }
    TabKeys::markTabs({m_segments[0], m_segments[1]});
    // `button` returns null for an index that has no segment, and then nothing is checked.
    if (QAbstractButton* b = m_group->button(m_selection.get()))
        b->setChecked(true);
    refresh(updateCounter);
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { m_selection.set(id); });
}

int BatchRenameTabsControl::selectedSegment() const
{
    return m_group->checkedId();
}

// The argument's value is not read: a call does the full update whatever the counter holds.
void BatchRenameTabsControl::refresh(qint64)
{
    const int wanted = m_selection.get();
    if (m_group->checkedId() != wanted) {
        // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while
        // both are cleared. Going from 0 to a bound 1, both come up and then segment 1 goes down;
        // a bound index of 5 would leave none down and `checkedId` at -1.
        m_group->setExclusive(false);
        for (QAbstractButton* b : m_group->buttons())
            b->setChecked(false);
        m_group->setExclusive(true);
        if (QAbstractButton* b = m_group->button(wanted))
            b->setChecked(true);
    }
    const QStringList marked = TabKeys::lettered({label(0), label(1)}, {QStringLiteral("Basic"), QStringLiteral("Regex")});
    // The tooltips, like the labels, follow the interface language.
    const QString tips[] = {
        tr_text("batchrename.tab.basic.tooltip", "Cleanup & format builder", "Tooltip for Basic tab"),
        tr_text("batchrename.tab.regex.tooltip", "Find & replace with regular expressions", "Tooltip for Regex tab")};
    for (int i = 0; i < 2; ++i) {
        m_segments[i]->setText(marked.at(i));
        m_segments[i]->setAccessibleName(label(i));
        m_segments[i]->setAccessibleDescription(label(i));
        m_segments[i]->setToolTip(tips[i]);
    }
    updateGeometry();
    adjustSize();
}
