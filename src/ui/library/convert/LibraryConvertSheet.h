#pragma once

#include "ui/library/convert/LibraryConvertSheetModel.h"

#include <QDialog>
#include <QPointer>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

// The Convert Library sheet: a window-modal dialog over the main window to
// queue many library books in one output format. It shows its model's
// choices, per-book plan, summary and free-space warning; Cancel and the end
// of an enqueue run close it through the model's dismiss action.
class LibraryConvertSheet : public QDialog {
    Q_OBJECT
public:
    LibraryConvertSheet(LibraryConvertSheetModel* model, QWidget* parent = nullptr);

    LibraryConvertSheetModel* model() const { return m_model; }
    QListWidget* list() const { return m_list; }

    // Opens a sheet over `window` on every "tolvane.library.showConvert"
    // while `services` gives a library store and a way into the queue.
    static void attach(QWidget* window, std::function<LibraryConvertSheetModel::Services()> services);

protected:
    void reject() override;

private:
    void refresh();
    void rebuildRows();

    QPointer<LibraryConvertSheetModel> m_model;
    QComboBox* m_format = nullptr;
    QComboBox* m_settingsChoice = nullptr;
    QComboBox* m_preset = nullptr;
    QCheckBox* m_copy = nullptr;
    QLabel* m_destination = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QLabel* m_summary = nullptr;
    QWidget* m_warning = nullptr;
    QLabel* m_warningText = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_primary = nullptr;
    LibraryConvertPreflight::Plan m_shownPlan;
    OutputFormat m_shownTarget = OutputFormat::m4b;
    bool m_hasShownPlan = false;
};
