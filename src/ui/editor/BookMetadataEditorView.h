#pragma once

// The content of the Edit Book Info window. It owns the thirteen field
// texts, fills them once from the open book when first shown, lays out the
// Essentials tab (cover and main fields) and the Extras tab, and shows the
// footer with Fetch Metadata, Cancel and Save & Close. The editor is dirty
// while the signature of everything it can change differs from the one taken
// after filling. It applies a lookup result to the texts and the view model,
// and puts the texts back when the view model asks for a restore.

#include "ui/editor/EditorFields.h"
#include "ui/lookup/sheet/LookupSheetServices.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class BookMetadataEditorViewModel;
class BookMetadataStore;
class BookmarksStore;
class CoverSectionView;
class EditorFooter;
class MetadataLookupView;
class ExtrasSectionView;
class MainFieldsSectionView;
class QStackedWidget;
class QUndoStack;
class SegmentedTabsControl;
struct MetadataLookupResult;

class BookMetadataEditorView : public QWidget {
    Q_OBJECT
public:
    using Field = EditorField;

    // Takes ownership of `vm`.
    BookMetadataEditorView(BookMetadataEditorViewModel* vm, std::shared_ptr<BookMetadataStore> book,
                           std::shared_ptr<BookmarksStore> bookmarks, QUndoStack* undoStack, QWidget* parent = nullptr);

    BookMetadataEditorViewModel* viewModel() const { return m_vm; }
    const EditorDrafts& drafts() const { return m_drafts; }
    bool seededOnce() const { return m_seededOnce; }
    bool isDirty() const;
    QString draftSignature() const;
    const QString& baselineSignature() const { return m_baselineSignature; }

    SegmentedTabsControl* tabsControl() const { return m_tabs; }
    EditorFooter* footer() const { return m_footer; }
    MainFieldsSectionView* mainFields() const { return m_mainFields; }
    ExtrasSectionView* extras() const { return m_extras; }
    CoverSectionView* coverSection() const { return m_cover; }
    QUndoStack* undoStack() const { return m_undoStack; }

    // Fills the texts from the open book (once).
    void seed();
    void saveAndClose();
    void cancel();
    // Applies what the lookup sheet hands over as one undoable step.
    void applyLookupResult(const MetadataLookupResult& result);
    // The lookup sheet, asked for by Fetch Metadata (always a fresh lookup)
    // or from outside (only while none is open).
    void requestLookup(bool fromOutside);
    void setLookupServices(LookupSheetServices services) { m_lookupServices = std::move(services); }
    // The open lookup sheet, or none.
    MetadataLookupView* lookupSheet() const;

signals:
    void dirtyChanged(bool dirty);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restorePending();
    // The texts into the drafts and the view model, each field its own way.
    void writeTexts(const EditorDrafts& texts, bool narratorAsIs);
    void showTab(int tab);
    void updateDirty();
    void placeFooter();
    void showDrafts();

    BookMetadataEditorViewModel* m_vm;
    std::shared_ptr<BookMetadataStore> m_book;
    std::shared_ptr<BookmarksStore> m_bookmarks;
    QPointer<QUndoStack> m_undoStack;
    EditorDrafts m_drafts;
    bool m_seededOnce = false;
    QString m_baselineSignature;
    QString m_coverDigest;
    QString m_chapterCovers;
    bool m_lastDirty = false;

    SegmentedTabsControl* m_tabs = nullptr;
    QStackedWidget* m_pages = nullptr;
    CoverSectionView* m_cover = nullptr;
    MainFieldsSectionView* m_mainFields = nullptr;
    ExtrasSectionView* m_extras = nullptr;
    EditorFooter* m_footer = nullptr;
    LookupSheetServices m_lookupServices;
    QPointer<MetadataLookupView> m_lookup;
};
