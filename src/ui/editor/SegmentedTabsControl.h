#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QToolButton;

// The Essentials/Extras switch of the editor's toolbar: two checkable
// buttons of which exactly one is down. A click writes the segment's index
// through `onSelect`; `update` moves the selection to a value from outside
// without calling it, and relabels the segments in the interface language.
// The tooltips keep the language in force when the control was made.
class SegmentedTabsControl : public QWidget {
    Q_OBJECT
public:
    SegmentedTabsControl(int selection, std::function<void(int)> onSelect, QWidget* parent = nullptr);

    void update(int selection);
    int selectedSegment() const;
    QToolButton* segment(int index) const;

private:
    void relabel();

    std::function<void(int)> m_onSelect;
    QButtonGroup* m_group;
    QToolButton* m_segments[2];
};
