#pragma once

// The Basic / Regex switch of the batch rename window's toolbar: two
// checkable buttons of which exactly one is down. It holds no mode of its
// own: a click writes the segment's index through the binding, and
// `update` selects the segment of the bound index (when it differs) and
// relabels both segments in the current interface language. Tooltips and
// the icons' descriptions keep the language the control was made in.

#include "ui/components/MinimalistDropdowns.h"

#include <QWidget>

class QButtonGroup;
class QToolButton;

class BatchRenameTabsControl : public QWidget {
    Q_OBJECT
public:
    BatchRenameTabsControl(Binding<int> selection, qint64 updateCounter, QWidget* parent = nullptr);

    // The update step: runs whenever the inputs change (the mode, or the interface language).
    void refresh(qint64 updateCounter);
    int selectedSegment() const;
    QToolButton* segment(int index) const { return m_segments[index]; }

    static QString label(int index);

private:
    Binding<int> m_selection;
    QButtonGroup* m_group;
    QToolButton* m_segments[2];
};
