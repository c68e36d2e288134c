#pragma once

// The batch rename screen: the settings of the current mode on top, the
// "3. Before & After" preview below, and a footer with Cancel, Apply and
// Apply & Close. It shows the state (BatchRenameState, which it owns) and
// forwards the user's actions to it; it also makes the Basic / Regex tabs
// that its window puts into the toolbar. A change of the interface language
// rebuilds the controls with the new texts; the state survives.

#include "ui/rename/BatchRenameState.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class BatchRenameTabsControl;
class PreviewListView;
class PreviewRowsModel;
class QLabel;
class QLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class BatchRenameView : public QWidget {
    Q_OBJECT
public:
    using Mode = BatchRenameMode;

    // Takes ownership of `state`.
    explicit BatchRenameView(BatchRenameState* state, QWidget* parent = nullptr);
    ~BatchRenameView() override;

    BatchRenameState& state() const { return *m_state; }
    // The toolbar item of the window: the Basic / Regex tabs.
    BatchRenameTabsControl* tabsControl() const { return m_tabs; }
    qint64 updateCounter() const { return m_updateCounter; }

    // The footer's actions.
    void cancel();
    void applyChanges();
    void applyAndClose();

    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* applyAndCloseButton() const { return m_applyAndClose; }
    // The place of the current mode's sections (the Basic or the Regex tab host).
    QWidget* modeContent() const { return m_modeContent; }
    // The width the sections need to show whole: on a narrower screen they
    // scroll sideways.
    int sectionsWidth() const { return m_modeContent->minimumSizeHint().width(); }
    // Where the Enhance with AI button sits, in the preview header.
    QWidget* aiButtonHost() const { return m_aiHost; }
    // The "Before & After" list and the rows it shows.
    PreviewListView* previewList() const { return m_list; }
    PreviewRowsModel* previewRows() const;

    // The view's height with room for `rows` preview rows under the current
    // mode's sections.
    int heightShowingRows(int rows);
    // On a screen too low for the whole view the preview list gives way,
    // down to one row (its rows scroll); otherwise it keeps its own minimum.
    void letPreviewGiveWay(bool giveWay);
    // The preview's scroll area (its viewport shows the rows).
    QWidget* previewArea() const;

    // The focus at opening: the first field of the mode's sections, else the mode tabs.
    void focusFirstControl();

    // Gives the options and field labels of the current mode's sections
    // their letters, unique in the window beside the tabs' and the footer's,
    // as they are made (once the tabs are in the window's toolbar).
    void markLetters();

    // When the window closes: stops the pending work of the state.
    void disappear();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The preview list's height that shows `rows` rows.
    int listHeightShowing(int rows) const;
    // Takes every widget out of `layout`: out of the tree at once, deleted
    // once the event that led here is done, and with the view at the latest.
    void retire(QLayout* layout);
    void buildControls();
    void rebuildModeContent();
    void rebuildAIButton();
    void showRows();
    void updateButtons();
    void retranslate();

    BatchRenameState* m_state;
    QPointer<BatchRenameTabsControl> m_tabs;
    // Sections and buttons taken out, until their deferred delete.
    QList<QPointer<QWidget>> m_retired;
    QWidget* m_modeContent = nullptr;
    QVBoxLayout* m_modeLayout = nullptr;
    QLabel* m_previewTitle = nullptr;
    QWidget* m_aiHost = nullptr;
    PreviewListView* m_list = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_applyAndClose = nullptr;
    qint64 m_updateCounter = 0;
    bool m_appeared = false;
};
