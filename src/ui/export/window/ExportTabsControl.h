#pragma once

// The Presets / Custom control of the export window: two checkable buttons in
// one exclusive group, bound two ways to a tab. A click writes the tab
// through the binding; `update()` shows the binding's tab and the labels of
// the current language (the tooltips stay as they were made).

#include "ui/export/ExportViewModel.h"

#include <QWidget>

#include <functional>

class QButtonGroup;
class QToolButton;

class ExportTabsControl : public QWidget {
    Q_OBJECT
public:
    using Tab = ExportViewModel::ExportTab;
    struct Binding {
        std::function<Tab()> get;
        std::function<void(Tab)> set;
    };
    explicit ExportTabsControl(Binding selection, QWidget* parent = nullptr);

    void update();
    // The checked segment: 0, 1, or -1 when none is checked.
    int selectedSegment() const;
    QToolButton* segment(int index) const;
    // What a click reports: segment 0 is Presets, anything else (no segment included) Custom.
    static Tab tabForSegment(int segment);

private:
    void changed();

    Binding m_selection;
    QButtonGroup* m_group = nullptr;
    QToolButton* m_segments[2] = {nullptr, nullptr};
};
