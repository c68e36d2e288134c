#pragma once

// The online lookup sheet of the metadata editor: a window-modal dialog
// ("metadata.lookup.window") over a MetadataLookupViewModel. The header
// holds the title, the catalogue picker, the search field and the search
// tips; the middle shows searching, an error, a hint or the results beside
// the selected result's details; the bottom bar chooses what to apply.
//
// The sheet keeps no state of the search: it shows the view model's fields
// at every change. It starts a search on Return in the field, and when the
// catalogue (or, with Audible, the store) changes while no search runs and
// the query is not blank. Apply hands the view model's result to onApply;
// Apply, Cancel, Escape and closing the window all stop a chapter preview,
// call onDismiss once and close the sheet.

#include "lookup/MetadataLookupResult.h"
#include "ui/lookup/sheet/LookupApplyBar.h"

#include <QDialog>
#include <QImage>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class ChapterPlaybackKeyboardMonitor;
class ChapterPreviewPlayback;
class LookupHelpButton;
class MetadataFieldsPopover;
class LookupChapterPreviewList;
class LookupDetailPane;
class SaveChaptersButton;
class MetadataLookupViewModel;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QSettings;
class QStackedWidget;
class ReleaseRow;
class SearchField;
class SourcePicker;
class UncertainChaptersConfirmation;

class MetadataLookupView : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* identifier = "metadata.lookup.window";
    static constexpr int sheetWidth = 800;
    static constexpr int minimumSheetHeight = 520;

    struct Hooks {
        // Hands the result to the editor; may be empty.
        std::function<void(const MetadataLookupResult&)> onApply;
        // The sheet closes; may be empty.
        std::function<void()> onDismiss;
        // The application-wide "an alert runs" flag; may be empty.
        std::function<void(bool)> setAlertActive;
        // Where the "Don't show this again" choice is kept (none: the application's settings).
        std::shared_ptr<QSettings> settings;
    };

    // Takes ownership of `viewModel`.
    MetadataLookupView(MetadataLookupViewModel* viewModel, Hooks hooks, QWidget* parent = nullptr);
    ~MetadataLookupView() override;

    MetadataLookupViewModel* viewModel() const { return m_vm; }

    // What the middle area and the detail column show.
    enum class MiddleState { searching, error, hint, results };
    enum class DetailState { loading, details, empty };
    MiddleState middleState() const;
    DetailState detailState() const;

    SearchField* searchField() const { return m_searchField; }
    SourcePicker* sourcePicker() const { return m_picker; }
    LookupHelpButton* searchHelpButton() const { return m_helpButton; }
    QListWidget* resultList() const { return m_list; }
    LookupApplyBar* applyBar() const { return m_applyBar; }
    ReleaseRow* rowAt(int index) const;
    // The middle area's text (the error or the hint) as shown.
    QString middleText() const;
    // The last row of the list: "Load More", "No more results" or nothing.
    QWidget* lastRow() const { return m_lastRow; }
    QLabel* detailHint() const { return m_detailHint; }
    LookupDetailPane* detailPane() const { return m_detailPane; }
    LookupChapterPreviewList* chapterList() const { return m_chapterList; }
    // The decoded cover of the selected result (none while there is none).
    const std::optional<QImage>& cachedCoverImage() const { return m_cachedCoverImage; }
    bool chaptersSectionShown() const { return m_chaptersShown; }
    UncertainChaptersConfirmation* confirmation() const { return m_confirmation; }
    // The chapter preview on the book's player, and its keys (live while the chapters show).
    ChapterPreviewPlayback* chapterPreview() const { return m_preview; }
    ChapterPlaybackKeyboardMonitor* keyboardMonitor() const { return m_keyboardMonitor; }
    // The metadata-fields popover while it is open.
    MetadataFieldsPopover* fieldsPopover() const;
    bool showFieldsPopover() const;
    void toggleFieldsPopover();
    // The chapters checkbox's rule (with its confirmation).
    void setApplyChapterNames(bool value);
    // The view model's chapters carry enough timing to lay them out.
    bool hasChapterTimings() const;

    void applyLookup();
    void cancelLookup();

signals:
    // The selected result's chapter list is shown / removed: the chapter
    // playback keys are live exactly in between.
    void chaptersSectionAppeared();
    void chaptersSectionDisappeared();

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildHeader(class QVBoxLayout* column);
    void buildMiddle(class QVBoxLayout* column);
    void buildBottom(class QVBoxLayout* column);
    void retranslate();

    void startSearch();
    void sourceChanged();
    void marketplaceChanged();
    bool queryIsBlank() const;

    void refreshHeader();
    void refreshMiddle();
    void refreshRows();
    void refreshLastRow();
    void syncSelection();
    void refreshDetails();
    void refreshApplyBar();
    void rowSelected();
    // Selects the selected row's result again when its requests failed.
    void retrySelection(QListWidgetItem* item);
    void loadCachedCoverImage();
    void finish(bool apply);

    MetadataLookupViewModel* m_vm;
    Hooks m_hooks;
    bool m_finished = false;
    bool m_syncingSelection = false;
    bool m_chaptersShown = false;
    quint64 m_coverGeneration = 0;
    std::optional<QImage> m_cachedCoverImage;

    QLabel* m_title = nullptr;
    SourcePicker* m_picker = nullptr;
    SearchField* m_searchField = nullptr;
    LookupHelpButton* m_helpButton = nullptr;
    QStackedWidget* m_middle = nullptr;
    QLabel* m_searchingLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
    QLabel* m_hintLabel = nullptr;
    QWidget* m_split = nullptr;
    QListWidget* m_list = nullptr;
    QListWidgetItem* m_lastItem = nullptr;
    QWidget* m_lastRow = nullptr;
    QStackedWidget* m_detail = nullptr;
    QLabel* m_detailHint = nullptr;
    LookupDetailPane* m_detailPane = nullptr;
    LookupChapterPreviewList* m_chapterList = nullptr;
    SaveChaptersButton* m_saveChapters = nullptr;
    LookupApplyBar* m_applyBar = nullptr;
    UncertainChaptersConfirmation* m_confirmation = nullptr;
    ChapterPreviewPlayback* m_preview = nullptr;
    ChapterPlaybackKeyboardMonitor* m_keyboardMonitor = nullptr;
    QPointer<QWidget> m_fieldsPopover;
};
