#pragma once

#include "ui/library/addbooks/LibraryAddBooksSheetModel.h"

#include <QDialog>
#include <QPointer>

class QButtonGroup;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;
class LibraryAddBooksPresenter;

// The Add Books sheet: a window-modal dialog over the main window that shows
// the plan of a batch add for review (mode picker, notes, one row per book
// with its tick) and runs the add with a progress bar and Cancel. All state
// lives in its model; the dialog never closes itself — its owner closes it
// when the model finishes.
class LibraryAddBooksSheet : public QDialog {
    Q_OBJECT
public:
    LibraryAddBooksSheet(LibraryAddBooksSheetModel* model, QWidget* parent = nullptr);

    LibraryAddBooksSheetModel* model() const { return m_model; }
    QListWidget* list() const { return m_list; }

    // Shows the sheet over `window` whenever `presenter` holds a preparation,
    // and hands the sheet's end to the presenter's `finish`.
    static void attach(QWidget* window, LibraryAddBooksPresenter& presenter);

protected:
    void reject() override;

private:
    void rebuildRows();
    void refresh();

    QPointer<LibraryAddBooksSheetModel> m_model;
    QWidget* m_modeRow = nullptr;
    QButtonGroup* m_modes = nullptr;
    QList<QWidget*> m_notes;
    QVBoxLayout* m_options = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QStackedWidget* m_status = nullptr;
    QLabel* m_summary = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressText = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_add = nullptr;
    LibraryAddPlan::Plan m_shownPlan;
    bool m_hasShownPlan = false;
};
