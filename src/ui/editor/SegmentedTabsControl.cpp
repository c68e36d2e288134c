/*
 * Builds two checkable buttons whose ids in an exclusive group are their indexes, 0 and 1, so the
 * group itself holds the selection and no second copy is kept. A user's click goes from the group
 * to the callback, while update() sets the checked button directly and does not come back through
 * the callback. relabel() writes the texts at construction and again on each update().
 */
#include "ui/editor/SegmentedTabsControl.h"

#include "platform/Localization.h"
#include "ui/components/TabKeys.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace {

QString label(int index)
{
    return index == 0 ? Localization::text("metadata.tabs.essentials", "Essentials", "Essentials tab label")
                      : Localization::text("metadata.tabs.extras", "Extras", "Extras tab label");
}

} // namespace

SegmentedTabsControl::SegmentedTabsControl(int selection, std::function<void(int)> onSelect, QWidget* parent)
    : QWidget(parent), m_onSelect(std::move(onSelect)), m_group(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("metadata.tabs"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_group->setExclusive(true);
    const char* icons[] = {"starred", "tag"};
    const char* names[] = {"metadata.tabs.essentials", "metadata.tabs.extras"};
    for (int i = 0; i < 2; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(names[i]));
        b->setCheckable(true);
        b->setAutoRaise(false);
        b->setFocusPolicy(Qt::StrongFocus);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        const QIcon icon = QIcon::fromTheme(QString::fromLatin1(icons[i]));
        // Without a theme icon the segment shows its text alone.
        if (!icon.isNull())
            b->setIcon(icon);
        m_group->addButton(b, i);
        row->addWidget(b);
        m_segments[i] = b;
    }
    m_segments[0]->setToolTip(
        Localization::text("metadata.tabs.essentials.tooltip", "Essential book fields", "Tooltip for Essentials tab"));
    m_segments[1]->setToolTip(
        Localization::text("metadata.tabs.extras.tooltip", "Extra metadata fields", "Tooltip for Extras tab"));
    TabKeys::markTabs({m_segments[0], m_segments[1]});
    relabel();
    // An index other than 0 or 1 has no button, so both segments stay up and selectedSegment()
    // returns -1.
    if (QAbstractButton* b = m_group->button(selection))
        b->setChecked(true);
    // idClicked reports clicks but not setChecked(). It also fires for a click on the segment
    // already down, so the callback can receive the current index again.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_onSelect)
            m_onSelect(id);
    });
}

void SegmentedTabsControl::relabel()
{
    const QStringList texts =
        TabKeys::lettered({label(0), label(1)}, {QStringLiteral("Essentials"), QStringLiteral("Extras")});
    for (int i = 0; i < 2; ++i) {
        m_segments[i]->setText(texts.at(i));
        m_segments[i]->setAccessibleName(label(i));
    }
    // A longer language widens the control in its toolbar.
    updateGeometry();
    adjustSize();
}

// Hides QWidget::update(), so a plain repaint needs the qualified name.
void SegmentedTabsControl::update(int selection)
{
    if (selectedSegment() != selection) {
        // An exclusive group refuses to uncheck its checked button, so the rule is lifted while
        // both are cleared.
        m_group->setExclusive(false);
        for (QToolButton* b : m_segments)
            b->setChecked(false);
        m_group->setExclusive(true);
        if (QAbstractButton* b = m_group->button(selection))
            b->setChecked(true);
    }
    relabel();
}

int SegmentedTabsControl::selectedSegment() const
{
    return m_group->checkedId();
}

QToolButton* SegmentedTabsControl::segment(int index) const
{
    return index >= 0 && index < 2 ? m_segments[index] : nullptr;
}
