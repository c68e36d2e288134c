#pragma once

// The one export window of the process: a top-level "export.window", 450 px
// wide (wider where a language's buttons need it), with a toolbar row (the title, the Presets / Custom control while
// idle, the sheet's "Log" and "Open in …" items) over the export sheet. Its
// height follows the screens' content reports; it refuses the user's close
// while a build or metadata update runs; closing it cleans the model up and
// empties the process-wide slots, so the next request builds a new window.

#include "model/ExportState.h"
#include "ui/export/ExportViewModel.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ExportSheet;
class ExportTabsControl;
class QLabel;
class QHBoxLayout;

// The window's delegate: close rules, clean-up, the tab control's action and
// the state of content-size reports.
class ExportWindowDelegate : public QObject {
    Q_OBJECT
public:
    QPointer<ExportViewModel> vm;
    std::function<void()> onClose;
    QPointer<ExportTabsControl> segmentedControl;
    QPointer<ExportSheet> hostingController;
    QSizeF reportedContentSize{0, 0};
    bool suppressAnimatedResize = false;
    std::optional<QString> lastResizedState;
    std::function<void(QSize)> onSizeChange;

    // The user asks to close: false while work runs; a finished build or
    // update returns the model to idle first.
    bool windowShouldClose();
    // Settings cached for the next opening, the build cancelled, the model
    // cleaned up, then `onClose`.
    void windowWillClose();
    void segmentedControlChanged(ExportViewModel::ExportTab tab);
};

class ExportWindowWidget : public QWidget {
    Q_OBJECT
public:
    explicit ExportWindowWidget(ExportWindowDelegate* delegate, QWidget* parent = nullptr);

    ExportWindowDelegate* delegate() const { return m_delegate; }
    QWidget* toolbar() const { return m_toolbar; }
    QLabel* titleItem() const { return m_title; }
    bool isCloseButtonEnabled() const { return m_closeEnabled; }
    void setCloseButtonEnabled(bool enabled);
    // Hosts the sheet under the toolbar and places its toolbar items.
    void setSheet(ExportSheet* sheet);
    void setTabsControl(ExportTabsControl* tabs);
    // Closes without asking the delegate (the clean-up still runs).
    void forceClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Tab follows reading order over the toolbar and the current screen.
    bool focusNextPrevChild(bool next) override;
    // Opened fresh, the default button takes the focus.
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    QPointer<ExportWindowDelegate> m_delegate;
    QWidget* m_toolbar = nullptr;
    QHBoxLayout* m_toolbarRow = nullptr;
    QLabel* m_title = nullptr;
    bool m_closeEnabled = true;
    bool m_forced = false;
    bool m_cleanedUp = false;
};

namespace ExportWindow {

using Tab = ExportViewModel::ExportTab;

// The process-wide slots.
ExportWindowWidget* sharedWindow();
ExportWindowDelegate* sharedDelegate();
QWidget* sharedToolbar();
QList<QMetaObject::Connection>& subscriptions();
void setSlots(ExportWindowWidget* window, ExportWindowDelegate* delegate, QWidget* toolbar);

QString title(const ExportState& state);
// The window height for a state and tab: 300 without a report; the content
// height (at most 800) plus 113 of chrome, at most 1200 (no 800 cap on the
// Presets tab while idle); 200 while the save dialog is open; 300 on failure.
QSize contentSize(const ExportState& state, Tab tab, const ExportWindowDelegate* delegate);
void applyContentSize(QWidget* window, int height);
void animateToContentHeight(ExportWindowWidget* window);
// A content report: ignored when within 2 px of the last in both directions.
void resizeToContent(ExportWindowDelegate* delegate, QSize reported);
void syncSegmentedControl(ExportWindowDelegate* delegate, Tab tab);
void refresh(const ExportState& state, ExportWindowWidget* window, ExportWindowDelegate* delegate);
// Brings an existing window back at the height of its state.
void show(ExportViewModel* vm, ExportWindowDelegate* delegate, ExportWindowWidget* window);
// Sets the model idle and closes the window, even while work runs.
void closeExportWindow();
// Empties the subscriptions and the slots.
void reset();

} // namespace ExportWindow
