/*
 * Shows a book's metadata for editing on tabbed pages under a floating footer, and tells whether
 * anything differs from a baseline. The texts live in one drafts object that both field sections
 * point to, while the view model holds the draft that is saved, so code that changes texts here
 * brings both in line and then has the fields show them again. The first show seeds the texts from
 * the book and takes the baseline signature; later changes reach the dirty check through signals.
 * A metadata lookup and a pending restore write over the drafts by the same route.
 */
#include "ui/editor/BookMetadataEditorView.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "lookup/MetadataLookupResult.h"
#include "platform/Localization.h"
#include "ui/components/EditorFooter.h"
#include "ui/editor/BookMetadataEditorViewModel.h"
#include "ui/editor/BookMetadataEditorWindow.h"
#include "ui/editor/CoverSection.h"
#include "ui/editor/EditorDraftSignature.h"
#include "ui/editor/FieldSections.h"
#include "ui/editor/SegmentedTabsControl.h"
#include "ui/lookup/MetadataLookupViewModel.h"
#include "ui/lookup/sheet/MetadataLookupView.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QUndoStack>
#include <QVBoxLayout>

BookMetadataEditorView::BookMetadataEditorView(BookMetadataEditorViewModel* vm, std::shared_ptr<BookMetadataStore> book,
                                               std::shared_ptr<BookmarksStore> bookmarks, QUndoStack* undoStack,
                                               QWidget* parent)
    : QWidget(parent), m_vm(vm), m_book(std::move(book)), m_bookmarks(std::move(bookmarks)), m_undoStack(undoStack)
{
    setObjectName(QStringLiteral("editor.view"));
    // The view takes ownership: as its child, the view model is deleted with it, so the lambdas
    // below can hold the plain pointer.
    vm->setParent(this);
    setMinimumWidth(580);
    setFixedHeight(460);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 0, 16, 0);
    outer->setSpacing(0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    // Essentials: the cover, then the main fields, 15 apart, 12 from the top.
    auto* essentials = new QWidget(m_pages);
    essentials->setObjectName(QStringLiteral("editor.tab.essentials"));
    auto* row = new QHBoxLayout(essentials);
    row->setContentsMargins(0, 12, 0, 0);
    row->setSpacing(15);
    m_cover = new CoverSectionView(vm, essentials);
    row->addWidget(m_cover, 0, Qt::AlignTop);
    // Both field sections get the address of m_drafts and not a copy. The object has to stay where
    // it is, so new texts are assigned into it, and the sections show them only once showDrafts()
    // is called.
    m_mainFields = new MainFieldsSectionView(vm, &m_drafts, essentials);
    row->addWidget(m_mainFields, 1, Qt::AlignTop);
    // The order in which pages are added is the index showTab() selects by: 0 for the essentials,
    // 1 for the extras, 2 for the empty page. A page inserted between them would shift the others.
    m_pages->addWidget(essentials);

    auto* extrasPage = new QWidget(m_pages);
    extrasPage->setObjectName(QStringLiteral("editor.tab.extras"));
    auto* extrasColumn = new QVBoxLayout(extrasPage);
    extrasColumn->setContentsMargins(0, 12, 0, 0);
    m_extras = new ExtrasSectionView(vm, &m_drafts, extrasPage);
    extrasColumn->addWidget(m_extras, 0, Qt::AlignTop);
    extrasColumn->addStretch(1);
    m_pages->addWidget(extrasPage);
    // Any other tab value shows nothing.
    m_pages->addWidget(new QWidget(m_pages));

    // A click only sets the tab in the view model; the page and the control itself follow through
    // selectedTabChanged and showTab(), so a tab chosen from elsewhere takes the same path.
    m_tabs = new SegmentedTabsControl(
        vm->selectedTab(), [vm](int tab) { vm->setSelectedTab(tab); }, this);

    m_footer = new EditorFooter(
        false, [this] { cancel(); }, [this] { saveAndClose(); }, [this] { requestLookup(false); }, this);
    // The footer floats over the content: placed again whenever its texts change size.
    m_footer->installEventFilter(this);

    connect(vm, &BookMetadataEditorViewModel::selectedTabChanged, this, &BookMetadataEditorView::showTab);
    connect(vm, &BookMetadataEditorViewModel::draftChanged, this, &BookMetadataEditorView::updateDirty);
    // The signature is built from the stored digest, so the digest has to be renewed before
    // updateDirty() compares. The chapter covers below follow the same order.
    connect(vm, &BookMetadataEditorViewModel::coverImageDataChanged, this, [this] {
        m_coverDigest = EditorDraftSignature::digest(m_vm->coverImageData());
        updateDirty();
    });
    connect(vm, &BookMetadataEditorViewModel::pendingRestoreChanged, this, &BookMetadataEditorView::restorePending);
    connect(vm, &BookMetadataEditorViewModel::fetchedChapterChangesRemain, this, [this] {
        auto* box =
            new QMessageBox(QMessageBox::Information,
                            Localization::text("metadata.undo.fetch.chapters.title", "Chapter Changes Kept",
                                               "Title of the note after undoing a fetch whose chapter changes stay"),
                            Localization::text("metadata.undo.fetch.chapters.message",
                                               "The fetched metadata was undone, but its chapter changes remain "
                                               "because chapters were edited after it. Undo in the main window "
                                               "reaches them.",
                                               "Note after undoing a fetch whose chapter changes stay"),
                            QMessageBox::Ok, window());
        box->setObjectName(QStringLiteral("editor.fetchUndo.note"));
        // open() returns at once, so the box outlives this lambda and deletes itself when it is
        // closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    if (m_bookmarks)
        connect(m_bookmarks.get(), &BookmarksStore::bookmarksChanged, this, [this](const QList<Bookmark>& list) {
            m_chapterCovers = EditorDraftSignature::chapterCovers(list);
            updateDirty();
        });
    connect(&Localization::shared(), &Localization::languageChanged, this,
            [this] { m_tabs->update(m_vm->selectedTab()); });
    // This request comes from outside the view, so it leaves a lookup that is already open alone;
    // the footer's button passes false and starts a new one.
    connect(&BookMetadataEditorWindow::Notifications::shared(),
            &BookMetadataEditorWindow::Notifications::showFetchMetadata, this, [this] { requestLookup(true); });

    // The signals connected above tell only of later changes, so the starting values are read
    // here, before a signature is needed. Without bookmarks the chapter covers stay an empty text.
    m_coverDigest = EditorDraftSignature::digest(vm->coverImageData());
    m_chapterCovers = m_bookmarks ? EditorDraftSignature::chapterCovers(m_bookmarks->bookmarks()) : QString();
    showTab(vm->selectedTab());
}

void BookMetadataEditorView::showTab(int tab)
{
    m_pages->setCurrentIndex(tab == 0 || tab == 1 ? tab : 2);
    m_tabs->update(tab);
}

// Each show calls seed(), but only the first one with a book fills the fields, so hiding the
// window and showing it again keeps the edits.
void BookMetadataEditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    seed();
    placeFooter();
}

void BookMetadataEditorView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeFooter();
}

bool BookMetadataEditorView::eventFilter(QObject* watched, QEvent* event)
{
    // A LayoutRequest reaches the footer when its contents ask for another size, which no resize
    // of this view would report. The event is only watched and still goes on to the footer.
    if (watched == m_footer && event->type() == QEvent::LayoutRequest)
        placeFooter();
    return QWidget::eventFilter(watched, event);
}

void BookMetadataEditorView::placeFooter()
{
    // Over the content, bottom-trailing, 18 above the bottom edge.
    const QSize hint = m_footer->sizeHint();
    // The footer keeps 16 free on either side. In a view 580 wide, a hint of 300 gives x = 580 -
    // 16 - 300 = 264; a hint of 700 is cut to 548 and starts at x = 16.
    const int width = std::min(hint.width(), this->width() - 32);
    m_footer->setGeometry(this->width() - 16 - width, height() - 18 - hint.height(), width, hint.height());
    m_footer->raise();
}

void BookMetadataEditorView::showDrafts()
{
    m_mainFields->showDrafts();
    m_extras->showDrafts();
}

// Puts a full set of texts into the shared drafts and the view model's draft. The drafts are
// assigned first, so whatever reacts to the view model's signals on the way already reads the new
// texts. With `narratorAsIs` the narrator goes into the draft unchanged, otherwise through its
// setter. The fields are not refreshed here; callers do that with showDrafts().
void BookMetadataEditorView::writeTexts(const EditorDrafts& texts, bool narratorAsIs)
{
    m_drafts = texts;
    const EditorDrafts& d = m_drafts;
    m_vm->updateDraft([&](BookMetadata& m) {
        m.title = d.title;
        m.author = d.author;
        if (narratorAsIs)
            m.narrator = d.narrator;
    });
    if (!narratorAsIs)
        m_vm->setNarrator(d.narrator);
    m_vm->setLanguage(d.language);
    m_vm->setYear(d.year);
    m_vm->setGenre(d.genre);
    m_vm->setSeriesName(d.seriesName);
    m_vm->setSeriesIndex(d.seriesPart);
    m_vm->updateDraft([&](BookMetadata& m) {
        m.description = d.description;
        m.summary = d.summary;
        m.comment = d.comments;
        m.copyright = d.copyright;
        m.encodedBy = d.encodedBy;
    });
}

void BookMetadataEditorView::seed()
{
    if (m_seededOnce || !m_book)
        return;
    const BookMetadataFields& f = m_book->fields();
    EditorDrafts texts;
    texts.title = f.title;
    texts.author = f.author;
    // A value the book does not have becomes an empty text, so in the fields it looks the same as
    // a stored empty one. A series index of 2 becomes "2".
    texts.narrator = f.narrator.value_or(QString());
    texts.language = f.language.value_or(QString());
    texts.year = f.year.value_or(QString());
    texts.genre = f.genre.value_or(QString());
    texts.seriesName = f.seriesName.value_or(QString());
    texts.seriesPart = f.seriesIndex ? QString::number(*f.seriesIndex) : QString();
    texts.description = f.description.value_or(QString());
    texts.summary = f.summary.value_or(QString());
    texts.comments = f.comment.value_or(QString());
    texts.copyright = f.copyright.value_or(QString());
    texts.encodedBy = f.encodedBy.value_or(QString());
    // The narrator is taken as stored; the field's setter cleans it on the next edit.
    writeTexts(texts, true);
    // The sort texts are not among those writeTexts() carries, so they go straight into the draft.
    m_vm->updateDraft([&](BookMetadata& m) {
        m.sortTitle = f.sortTitle;
        m.sortAuthor = f.sortAuthor;
    });
    // A cover the view model already holds is kept; the book's own is taken only when there is
    // none.
    if (!m_vm->coverImageData()) {
        if (f.artworkData)
            m_vm->setCoverImage(*f.artworkData, f.coverSourceURL);
        else
            m_vm->removeCoverImage();
    }
    // The fields show the texts before the baseline is taken, so what they
    // make of them counts as unchanged.
    showDrafts();
    m_baselineSignature = draftSignature();
    // Set only after the baseline is taken: until then isDirty() is false, so signals sent while
    // the texts are being filled in cannot mark the book as changed.
    m_seededOnce = true;
    updateDirty();
}

QString BookMetadataEditorView::draftSignature() const
{
    return EditorDraftSignature::make(m_drafts, m_vm->draft(), m_vm->coverImageData(), m_coverDigest, m_chapterCovers);
}

// Compares whole signatures and does not remember that an edit took place: a title changed from
// "A" to "AB" and back to "A" counts as unchanged again.
bool BookMetadataEditorView::isDirty() const
{
    return m_seededOnce && draftSignature() != m_baselineSignature;
}

void BookMetadataEditorView::updateDirty()
{
    const bool dirty = isDirty();
    m_footer->setDirty(dirty);
    // The footer is told each time, but the signal goes out only when the state flips, so typing
    // on in a changed book does not repeat it.
    if (dirty != m_lastDirty) {
        m_lastDirty = dirty;
        emit dirtyChanged(dirty);
    }
}

void BookMetadataEditorView::saveAndClose()
{
    // With nothing changed, this neither saves nor closes.
    if (!isDirty())
        return;
    m_vm->save();
    BookMetadataEditorWindow::close();
    // What was just saved becomes the new baseline, so the view counts as unchanged from here on.
    m_baselineSignature = draftSignature();
    updateDirty();
}

void BookMetadataEditorView::cancel()
{
    BookMetadataEditorWindow::close();
}

void BookMetadataEditorView::requestLookup(bool fromOutside)
{
    if (fromOutside && m_lookup)
        return;
    // The lookup needs both stores: the book is dereferenced below and the bookmarks are handed
    // on.
    if (!m_book || !m_bookmarks)
        return;
    if (m_lookup) {
        // Fetch Metadata always starts afresh.
        m_lookup->cancelLookup();
        m_lookup = nullptr;
    }
    auto* vm = new MetadataLookupViewModel(*m_book, m_bookmarks, m_lookupServices.player,
                                           m_lookupServices.environment ? *m_lookupServices.environment
                                                                        : MetadataLookupEnvironment {});
    MetadataLookupView::Hooks hooks;
    // The sheet's parent is the window and not this view, so its hooks may run after the view is
    // gone; the guarded pointer makes them do nothing then.
    hooks.onApply = [self = QPointer<BookMetadataEditorView>(this)](const MetadataLookupResult& result) {
        if (self)
            self->applyLookupResult(result);
    };
    hooks.onDismiss = [self = QPointer<BookMetadataEditorView>(this)] {
        // Clearing the pointer is also what lets a request from outside open a sheet again.
        if (self)
            self->m_lookup = nullptr;
    };
    hooks.setAlertActive = m_lookupServices.setAlertActive;
    hooks.settings = m_lookupServices.environment ? m_lookupServices.environment->settings : nullptr;
    auto* sheet = new MetadataLookupView(vm, std::move(hooks), window());
    m_lookup = sheet;
    sheet->open();
}

void BookMetadataEditorView::applyLookupResult(const MetadataLookupResult& result)
{
    EditorDrafts& d = m_drafts;
    // The snapshot has to be filled before the patch touches the drafts, since it carries the old
    // texts and cover to the view model along with the undo stack. The cast assigns only the text
    // part; the cover is added separately.
    MetadataDraftSnapshot before;
    static_cast<EditorDrafts&>(before) = d;
    before.coverData = m_vm->coverImageData();
    // Present patch values replace their texts, the empty text included.
    const BookMetadataPatch& p = result.patch;
    using Text = std::optional<QString> BookMetadataPatch::*;
    const std::pair<Text, EditorField> texts[] = {
        {&BookMetadataPatch::title, EditorField::title},
        {&BookMetadataPatch::author, EditorField::author},
        {&BookMetadataPatch::narrator, EditorField::narrator},
        {&BookMetadataPatch::year, EditorField::year},
        {&BookMetadataPatch::genre, EditorField::genre},
        {&BookMetadataPatch::language, EditorField::language},
        {&BookMetadataPatch::seriesName, EditorField::seriesName},
        {&BookMetadataPatch::description, EditorField::description},
    };
    // A patch with the year "1965" and no genre replaces the year and leaves the genre as it was.
    for (const auto& [from, to] : texts)
        if (p.*from)
            d[to] = *(p.*from);
    if (const std::optional<QString> part = BookMetadataEditorViewModel::seriesPartOf(p))
        d.seriesPart = *part;
    m_vm->applyFetchedMetadata(result, before, m_undoStack);
    showDrafts();
    updateDirty();
}

void BookMetadataEditorView::restorePending()
{
    if (!m_vm->pendingRestore())
        return;
    // The snapshot is copied because the next line clears the one it comes from. Clearing comes
    // before the writes, so a call that arrives in the meantime finds nothing pending and returns.
    const MetadataDraftSnapshot s = *m_vm->pendingRestore();
    m_vm->clearPendingRestore();
    writeTexts(s, false);
    // The snapshot's cover goes back without a source address, and a snapshot without a cover
    // removes the present one, so a fetched cover does not stay behind.
    if (s.coverData)
        m_vm->setCoverImage(*s.coverData, std::nullopt);
    else
        m_vm->removeCoverImage();
    showDrafts();
    updateDirty();
}

MetadataLookupView* BookMetadataEditorView::lookupSheet() const
{
    return m_lookup;
}
