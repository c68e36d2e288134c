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
    m_mainFields = new MainFieldsSectionView(vm, &m_drafts, essentials);
    row->addWidget(m_mainFields, 1, Qt::AlignTop);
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

    m_tabs = new SegmentedTabsControl(vm->selectedTab(), [vm](int tab) { vm->setSelectedTab(tab); }, this);

    m_footer = new EditorFooter(false, [this] { cancel(); }, [this] { saveAndClose(); },
                                [this] { requestLookup(false); }, this);
    // The online lookup is not part of this build yet.
    if (m_footer->fetchButton())
        m_footer->fetchButton()->setEnabled(false);

    connect(vm, &BookMetadataEditorViewModel::selectedTabChanged, this, &BookMetadataEditorView::showTab);
    connect(vm, &BookMetadataEditorViewModel::draftChanged, this, &BookMetadataEditorView::updateDirty);
    connect(vm, &BookMetadataEditorViewModel::coverImageDataChanged, this, [this] {
        m_coverDigest = EditorDraftSignature::digest(m_vm->coverImageData());
        updateDirty();
    });
    connect(vm, &BookMetadataEditorViewModel::pendingRestoreChanged, this, &BookMetadataEditorView::restorePending);
    connect(vm, &BookMetadataEditorViewModel::fetchedChapterChangesRemain, this, [this] {
        auto* box = new QMessageBox(QMessageBox::Information,
                                    Localization::text("metadata.undo.fetch.chapters.title", "Chapter Changes Kept",
                                                       "Title of the note after undoing a fetch whose chapter changes stay"),
                                    Localization::text("metadata.undo.fetch.chapters.message",
                                                       "The fetched metadata was undone, but its chapter changes remain "
                                                       "because chapters were edited after it. Undo in the main window "
                                                       "reaches them.",
                                                       "Note after undoing a fetch whose chapter changes stay"),
                                    QMessageBox::Ok, window());
        box->setObjectName(QStringLiteral("editor.fetchUndo.note"));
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
    connect(&BookMetadataEditorWindow::Notifications::shared(),
            &BookMetadataEditorWindow::Notifications::showFetchMetadata, this, [this] { requestLookup(true); });

    m_coverDigest = EditorDraftSignature::digest(vm->coverImageData());
    m_chapterCovers = m_bookmarks ? EditorDraftSignature::chapterCovers(m_bookmarks->bookmarks()) : QString();
    showTab(vm->selectedTab());
}

void BookMetadataEditorView::showTab(int tab)
{
    m_pages->setCurrentIndex(tab == 0 || tab == 1 ? tab : 2);
    m_tabs->update(tab);
}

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

void BookMetadataEditorView::placeFooter()
{
    // Over the content, bottom-trailing, 18 above the bottom edge.
    const QSize hint = m_footer->sizeHint();
    const int width = std::min(hint.width(), this->width() - 32);
    m_footer->setGeometry(this->width() - 16 - width, height() - 18 - hint.height(), width, hint.height());
    m_footer->raise();
}

void BookMetadataEditorView::showDrafts()
{
    m_mainFields->showDrafts();
    m_extras->showDrafts();
}

void BookMetadataEditorView::seed()
{
    if (m_seededOnce || !m_book)
        return;
    const BookMetadataFields& f = m_book->fields();
    EditorDrafts& d = m_drafts;
    d.title = f.title;
    d.author = f.author;
    m_vm->updateDraft([&](BookMetadata& m) {
        m.title = d.title;
        m.author = d.author;
    });
    d.narrator = f.narrator.value_or(QString());
    m_vm->updateDraft([&](BookMetadata& m) { m.narrator = d.narrator; });
    d.language = f.language.value_or(QString());
    d.year = f.year.value_or(QString());
    d.genre = f.genre.value_or(QString());
    d.seriesName = f.seriesName.value_or(QString());
    m_vm->setLanguage(d.language);
    m_vm->setYear(d.year);
    m_vm->setGenre(d.genre);
    m_vm->setSeriesName(d.seriesName);
    d.seriesPart = f.seriesIndex ? QString::number(*f.seriesIndex) : QString();
    m_vm->setSeriesIndex(d.seriesPart);
    d.description = f.description.value_or(QString());
    d.summary = f.summary.value_or(QString());
    d.comments = f.comment.value_or(QString());
    d.copyright = f.copyright.value_or(QString());
    d.encodedBy = f.encodedBy.value_or(QString());
    m_vm->updateDraft([&](BookMetadata& m) {
        m.description = d.description;
        m.summary = d.summary;
        m.comment = d.comments;
        m.copyright = d.copyright;
        m.encodedBy = d.encodedBy;
        m.sortTitle = f.sortTitle;
        m.sortAuthor = f.sortAuthor;
    });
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
    m_seededOnce = true;
    updateDirty();
}

QString BookMetadataEditorView::draftSignature() const
{
    return EditorDraftSignature::make(m_drafts, m_vm->draft(), m_vm->coverImageData(), m_coverDigest, m_chapterCovers);
}

bool BookMetadataEditorView::isDirty() const
{
    return m_seededOnce && draftSignature() != m_baselineSignature;
}

void BookMetadataEditorView::updateDirty()
{
    const bool dirty = isDirty();
    m_footer->setDirty(dirty);
    if (dirty != m_lastDirty) {
        m_lastDirty = dirty;
        emit dirtyChanged(dirty);
    }
}

void BookMetadataEditorView::saveAndClose()
{
    if (!isDirty())
        return;
    m_vm->save();
    BookMetadataEditorWindow::close();
    m_baselineSignature = draftSignature();
    updateDirty();
}

void BookMetadataEditorView::cancel()
{
    BookMetadataEditorWindow::close();
}

void BookMetadataEditorView::requestLookup(bool)
{
    // The lookup sheet comes with the online lookup; until then there is
    // nothing to open, from the footer or from outside.
}

void BookMetadataEditorView::applyLookupResult(const MetadataLookupResult& result)
{
    EditorDrafts& d = m_drafts;
    const MetadataDraftSnapshot before{d.title,       d.author,  d.narrator, d.language, d.year,
                                       d.genre,       d.seriesName, d.seriesPart, d.description, d.summary,
                                       d.comments,    d.copyright, d.encodedBy, m_vm->coverImageData()};
    const BookMetadataPatch& p = result.patch;
    if (p.title)
        d.title = *p.title;
    if (p.author)
        d.author = *p.author;
    if (p.narrator)
        d.narrator = *p.narrator;
    if (p.year)
        d.year = *p.year;
    if (p.genre)
        d.genre = *p.genre;
    if (p.language)
        d.language = *p.language;
    if (p.seriesName)
        d.seriesName = *p.seriesName;
    if (p.seriesIndex)
        d.seriesPart = QString::number(*p.seriesIndex);
    if (p.description)
        d.description = *p.description;
    m_vm->applyFetchedMetadata(result, before, m_undoStack);
    showDrafts();
    updateDirty();
}

void BookMetadataEditorView::restorePending()
{
    if (!m_vm->pendingRestore())
        return;
    const MetadataDraftSnapshot s = *m_vm->pendingRestore();
    m_vm->clearPendingRestore();
    EditorDrafts& d = m_drafts;
    d.title = s.title;
    d.author = s.author;
    m_vm->updateDraft([&](BookMetadata& m) {
        m.title = s.title;
        m.author = s.author;
    });
    d.narrator = s.narrator;
    d.year = s.year;
    d.genre = s.genre;
    d.language = s.language;
    d.seriesName = s.seriesName;
    d.seriesPart = s.seriesPart;
    m_vm->setNarrator(s.narrator);
    m_vm->setYear(s.year);
    m_vm->setGenre(s.genre);
    m_vm->setLanguage(s.language);
    m_vm->setSeriesName(s.seriesName);
    m_vm->setSeriesIndex(s.seriesPart);
    d.description = s.description;
    d.summary = s.summary;
    d.comments = s.comments;
    d.copyright = s.copyright;
    d.encodedBy = s.encodedBy;
    m_vm->updateDraft([&](BookMetadata& m) {
        m.description = s.description;
        m.summary = s.summary;
        m.comment = s.comments;
        m.copyright = s.copyright;
        m.encodedBy = s.encodedBy;
    });
    if (s.coverData)
        m_vm->setCoverImage(*s.coverData, std::nullopt);
    else
        m_vm->removeCoverImage();
    showDrafts();
    updateDirty();
}
