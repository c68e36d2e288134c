/*
 * Builds the main window's content column: the book header, a stacked area that shows either the
 * empty-book block or the chapter outline, and the bar and toolbar that act on them. Edits go from
 * the view model through the handlers set in installEditHandlers to commands run by the undo
 * manager. Changes of the stores, the importer and the selection come back as signals that refresh
 * the layout, the toolbar and the published counts. The edit handlers exist from the first show
 * onwards, and the destructor takes the undo manager's callbacks back. The rest handles drops on
 * the outline, the import alerts, and the steps that close a book or start a new one.
 */
#include "ui/mainwindow/ContentView.h"

#include "book/BookMetadataStore.h"
#include "book/BookPersistence.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterEditCommands.h"
#include "book/ChapterListCommands.h"
#include "book/ChapterViewModel.h"
#include "book/DeleteCommands.h"
#include "import/sidecar/SidecarFileCache.h"
#include "model/SuppressibleAlert.h"
#include "platform/Localization.h"
#include "ui/MessageBoxConfirmationPresenter.h"
#include "ui/SuppressibleAlertDialog.h"
#include "ui/import/AudioOpenPanel.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/mainwindow/ChapterBlock.h"
#include "ui/mainwindow/CoverBlock.h"
#include "ui/mainwindow/MainWindowDrops.h"
#include "ui/mainwindow/VisualEffectView.h"
#include "ui/outline/ChapterOutlineView.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCursor>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace content_view_detail {

QString fileName(const Track& track) { return track.url().fileName(); }

// The book header's card of library mode: the window colour around it, the
// material clipped to a rounded rectangle (radius 10) with an inner border.
// Outside library mode it draws nothing of its own.
class HeaderCard : public QWidget {
public:
    using QWidget::QWidget;
    // A plain flag without a repaint of its own: updateChapterArea sets it and then calls update()
    // on the widget.
    bool card = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!card)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), palette().window());
        // The contents margins do double duty: the widget's layout has no margins of its own and
        // so places the cover inside them, and the painted card uses the same inset. Card and
        // cover stay aligned however updateChapterArea changes the margins.
        const QMargins m = contentsMargins();
        const QRectF inner = QRectF(rect()).adjusted(m.left(), m.top(), -m.right(), -m.bottom());
        QPainterPath shape;
        shape.addRoundedRect(inner, 10, 10);
        VisualEffectView::paintMaterial(p, shape, VisualEffectView::Material::UnderWindowBackground,
                                        VisualEffectView::BlendingMode::BehindWindow, false, palette());
        p.setPen(QPen(palette().color(QPalette::Mid), 1));
        p.setBrush(Qt::NoBrush);
        // A pen one unit wide is centred on its path, so the path moves in by 0.5 to keep the
        // whole stroke inside the filled shape. The radius shrinks with it, from 10 to 9.5, which
        // keeps the corners concentric.
        p.drawRoundedRect(inner.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    }
};

} // namespace content_view_detail

using namespace content_view_detail;

// The order of construction matters. The view model and the drop handler come before buildLayout,
// which passes them to the cover, the chapter block and the outline. The first updateChapterArea
// and updateToolbar come last, since they use the widgets and the toolbar without null checks.
// Most services are optional, so what depends on one is wired up just when it is there.
ContentView::ContentView(ContentViewServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("main.content"));
    if (!m_services.confirmationPresenter)
        m_services.confirmationPresenter = std::make_shared<MessageBoxConfirmationPresenter>();
    m_vm = std::make_unique<BookmarksViewModel>(QList<Section>{}, m_services.chaptersService);
    m_vm->setBookmarksStore(m_services.bookmarks.get());
    m_vm->setConfirmationPresenter(m_services.confirmationPresenter);
    if (m_services.settings)
        m_vm->setSettings(m_services.settings);
    if (m_services.setAlertActive)
        m_vm->setAlertActiveHandler(m_services.setAlertActive);
    if (m_services.batchRenameWindow)
        m_vm->setBatchRenameWindow(m_services.batchRenameWindow);
    // With this fallback outlineCallbacks() can call the function without a test. The callbacks
    // inside the result may still be empty, so each use checks its own.
    if (!m_services.outlineCallbacks)
        m_services.outlineCallbacks = [] { return OutlineCallbacks{}; };

    m_drops = new MainWindowDropHandler(m_services, this);
    m_drops->setAlertParent(this);

    MainToolbarActions actions;
    actions.onNewBook = [this] { startNewBook(); };
    actions.onAdd = [this] { addFiles(); };
    actions.onRemove = [this] { removeSelection(); };
    actions.onJoin = [this] { m_vm->joinSelectedBookmarks(); };
    actions.onSplit = [this] { m_vm->splitSelectedBookmark(); };
    actions.onRename = [this] { beginRename(); };
    actions.onBatchRename = [this] { openBatchRename(); };
    actions.onFetchMetadata = [this] { fetchMetadata(); };
    actions.onExport = [this] { startBuild(); };
    m_toolbar = new MainToolbar(std::move(actions), this);

    buildLayout();

    // The timer just gets its interval here; setImageDragHovering starts and stops it.
    m_ringTimer.setInterval(imageDragRingIntervalMs);
    connect(&m_ringTimer, &QTimer::timeout, this, &ContentView::tickImageDragRing);

    if (m_services.bookmarks)
        connect(m_services.bookmarks.get(), &BookmarksStore::bookmarksChanged, this,
                &ContentView::onChapterStoreChanged);
    if (m_services.book)
        connect(m_services.book.get(), &BookMetadataStore::changed, this, &ContentView::scheduleToolbarUpdate);
    if (m_services.importer) {
        connect(m_services.importer, &ImportCoordinator::detectedFilesChanged, this,
                &ContentView::onDetectedFilesChanged);
        connect(m_services.importer, &ImportCoordinator::importingChanged, this, &ContentView::scheduleToolbarUpdate);
    }
    // selectionChanged has two receivers: the counts are published directly, while the toolbar
    // refresh is queued and merged with others.
    connect(m_vm.get(), &BookmarksViewModel::selectionChanged, this, &ContentView::publishCounts);
    connect(m_vm.get(), &BookmarksViewModel::actionFlagsChanged, this, &ContentView::scheduleToolbarUpdate);
    connect(m_vm.get(), &BookmarksViewModel::selectionChanged, this, &ContentView::scheduleToolbarUpdate);
    connect(m_vm.get(), &BookmarksViewModel::trackSelectionChanged, this, &ContentView::scheduleToolbarUpdate);

    // A focused control of the empty column that hides (Browse while an
    // import runs, Cancel when it ends) hands the focus to the window's next
    // field; the chapters take it back once they show.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, m_chapterBlock, [this](QWidget* old, QWidget*) {
        // The visibility test tells a control that was hidden from one the user merely left: only
        // the hidden one lost the focus against the user's will. Each focus change overwrites the
        // flag, so it speaks of the latest change alone, until updateChapterArea uses it up.
        m_focusFellOutOfEmptyColumn = old && m_chapterBlock->isAncestorOf(old) && !old->isVisible();
    });

    // Recorded before any store change arrives, so that a window that starts without chapters does
    // not take its first change for the loss of the last chapter.
    m_wasEmpty = chapterCount() == 0;
    updateChapterArea();
    updateToolbar();
    publishCounts();
}

ContentView::~ContentView()
{
    // The child widgets are destroyed by the QWidget base, after this class's members are gone. A
    // focus change during that time would run the lambda on a half-destroyed object, and its
    // context, the chapter block, is still alive then.
    disconnect(m_focusWatch);
    // The undo manager is shared and can outlive this view, while both callbacks capture `this`.
    // They are cleared only if this view installed them, so a view that was never shown leaves the
    // manager's callbacks alone.
    if (m_services.undoManager && m_installed) {
        m_services.undoManager->onUndoRedoComplete = {};
        m_services.undoManager->onSelectionChange = {};
    }
}

// Asked anew on each call and not cached, so a layout or toolbar update follows the current
// setting.
bool ContentView::libraryMode() const { return m_drops->libraryEnabled(); }

int ContentView::chapterCount() const
{
    // A missing store counts as an empty book, so the callers need no check of their own.
    return m_services.bookmarks ? int(m_services.bookmarks->bookmarks().size()) : 0;
}

int ContentView::selectedChapterCount() const { return int(m_vm->selection().size()); }

// Builds the widgets of both modes once, from top to bottom: header card, divider, chapter area,
// bottom bar. Which of them show, and with which margins, is left to updateChapterArea, so a
// change of mode creates nothing new.
void ContentView::buildLayout()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    CoverBlock::Options coverOptions;
    coverOptions.settings = m_services.settings.get();
    coverOptions.editBookInfo = m_services.showBookInfoWindow;
    m_cover = new CoverBlock(m_services.book.get(), m_vm.get(), m_services.bookmarks.get(), coverOptions, this);
    m_cover->setObjectName(QStringLiteral("main.coverBlock"));
    m_cover->setFixedHeight(coverHeight);

    // Library mode: the header is a card with an inset; otherwise it spans the window.
    m_headerCard = new HeaderCard(this);
    m_headerCard->setObjectName(QStringLiteral("main.headerCard"));
    auto* cardLayout = new QVBoxLayout(m_headerCard);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->addWidget(m_cover);
    root->addWidget(m_headerCard);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setObjectName(QStringLiteral("main.divider"));
    m_divider = divider;
    root->addWidget(divider);

    m_chapterArea = new QStackedWidget(this);
    m_chapterArea->setObjectName(QStringLiteral("main.chapterArea"));
    m_chapterBlock = new ChapterBlock(m_drops, m_chapterArea);
    m_chapterArea->addWidget(m_chapterBlock);

    m_outlineArea = new QWidget(m_chapterArea);
    m_outlineArea->setObjectName(QStringLiteral("main.outlineArea"));
    // The area itself takes the drops, and its drag events pass through eventFilter of this class.
    // A drag that a child widget does not accept is offered to this parent by Qt.
    m_outlineArea->setAcceptDrops(true);
    m_outlineArea->installEventFilter(this);
    auto* outlineLayout = new QVBoxLayout(m_outlineArea);
    outlineLayout->setContentsMargins(0, 0, 0, 0);
    // The choice between the outline and the loading label is made once, here. Without a player
    // store m_outline stays null for the life of the view, which is why its uses test it; with
    // one, m_loading stays null instead.
    if (m_services.outline.playerStore) {
        ChapterOutlineServices outlineServices = m_services.outline;
        // Works on a copy of the outline services. The view model is always this view's own, as
        // selection and edits have to meet in one object; the other fields are filled from the
        // window's services only where the caller left them empty.
        outlineServices.viewModel = m_vm.get();
        if (!outlineServices.store)
            outlineServices.store = m_services.bookmarks;
        if (!outlineServices.undoManager)
            outlineServices.undoManager = m_services.undoManager;
        if (!outlineServices.metadataStore)
            outlineServices.metadataStore = m_services.book;
        if (!outlineServices.settings)
            outlineServices.settings = m_services.settings.get();
        m_outline = new ChapterOutlineView(outlineServices, m_outlineArea);
        m_outline->setObjectName(QStringLiteral("main.outline"));
        outlineLayout->addWidget(m_outline);
    } else {
        m_loading = new QLabel(m_outlineArea);
        m_loading->setObjectName(QStringLiteral("main.loading"));
        m_loading->setAlignment(Qt::AlignCenter);
        outlineLayout->addWidget(m_loading);
    }
    m_chapterArea->addWidget(m_outlineArea);
    // The only stretch factor in the column: the chapter area takes the height that the fixed
    // header and bar leave over.
    root->addWidget(m_chapterArea, 1);

    // The bottom bar of library mode: Add and Remove.
    m_bottomBar = new QWidget(this);
    m_bottomBar->setObjectName(QStringLiteral("main.bottomBar"));
    auto* barColumn = new QVBoxLayout(m_bottomBar);
    barColumn->setContentsMargins(0, 0, 0, 0);
    barColumn->setSpacing(0);
    auto* barDivider = new QFrame(m_bottomBar);
    barDivider->setFrameShape(QFrame::HLine);
    barDivider->setFrameShadow(QFrame::Plain);
    barColumn->addWidget(barDivider);
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(6, 2, 6, 2);
    barRow->setSpacing(8);
    auto makeBarButton = [this](const QString& symbol, const char* name, void (ContentView::*action)()) {
        auto* b = new QToolButton(m_bottomBar);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoRaise(true);
        b->setFixedSize(24, 24);
        b->setIcon(MainToolbar::symbolIcon(symbol, palette(), 12));
        connect(b, &QToolButton::clicked, this, action);
        return b;
    };
    m_bottomAdd = makeBarButton(QStringLiteral("plus"), "main.bottomBar.add", &ContentView::addFiles);
    m_bottomRemove = makeBarButton(QStringLiteral("minus"), "main.bottomBar.remove", &ContentView::removeSelection);
    barRow->addWidget(m_bottomAdd);
    barRow->addWidget(m_bottomRemove);
    barRow->addStretch(1);
    barColumn->addLayout(barRow);
    // Room for one row of buttons and the line above it: 24 for a button, 2 + 2 for the row's
    // margins, and 1 left for the divider.
    m_bottomBar->setFixedHeight(29);
    root->addWidget(m_bottomBar);

    // Every text of this layout is set here, and the same lambda runs again on a language change.
    // A new label with a translated text belongs in it, or it would keep the language the window
    // was built in.
    auto retranslate = [this] {
        if (m_loading)
            m_loading->setText(Localization::text("content.loading", "Loading...",
                                                  "Loading message while player initializes"));
        m_outlineArea->setAccessibleName(
            Localization::text("content.dropzone.label", "Drop zone for audio files", "Accessibility label for drop zone overlay"));
        m_outlineArea->setAccessibleDescription(
            Localization::text("content.dropzone.hint",
                               "Alternatively, use the Add files button in the toolbar to import audio files",
                               "Accessibility hint for drop zone"));
        m_bottomAdd->setToolTip(Localization::text("toolbar.add.tooltip", "Add new track to the project", "Tooltip for Add button"));
        m_bottomAdd->setAccessibleName(Localization::text("toolbar.add", "Add", ""));
        m_bottomRemove->setToolTip(
            Localization::text("toolbar.remove.tooltip", "Remove selected track", "Tooltip for Remove button"));
        m_bottomRemove->setAccessibleName(Localization::text("toolbar.remove", "Remove", ""));
    };
    retranslate();
    connect(&Localization::shared(), &Localization::languageChanged, this, retranslate);
}

// A floating header is outside the layout, so nothing else sizes it. The height is the cover's
// plus the two gaps, the same gaps updateChapterArea sets as contents margins, which leaves the
// cover exactly coverHeight. In the layout the header needs no placing and the call does nothing.
void ContentView::placeFloatingHeader()
{
    if (m_headerFloating)
        m_headerCard->setGeometry(0, 0, width(), coverTopGap + coverHeight + coverBottomGap);
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The layout no longer follows the window's width for a floating card, so each resize has to.
    placeFloatingHeader();
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // First show only; m_installed is set by installEditHandlers. Until then the view model has no
    // handlers from this view, so edit requests made earlier do not reach the commands.
    if (!m_installed) {
        m_vm->ensureSection(QStringLiteral("Ungrouped"));
        installEditHandlers();
    }
}

// ------------------------------------------------------------------ state

void ContentView::updateChapterArea()
{
    const bool library = libraryMode();
    const bool empty = chapterCount() == 0;
    // Read before the page changes below: hiding the page that holds the focus makes Qt move it,
    // and the question of where it was could no longer be answered.
    QWidget* focus = QApplication::focusWidget();
    // Nothing focused (a start with files, before the window took any focus)
    // counts as the empty column's: the chapters take the focus.
    const bool focusOnEmptyColumn = m_focusFellOutOfEmptyColumn || !focus
                                    || focus == m_chapterBlock || m_chapterBlock->isAncestorOf(focus);
    // Also taken before the switch. The focus goes to the outline only on the step from the empty
    // column to the chapters; a later chapter edit, with the outline already showing, leaves the
    // focus where the user put it.
    const bool showsOutline = m_chapterArea->currentWidget() == m_outlineArea;
    m_chapterArea->setCurrentWidget(empty ? static_cast<QWidget*>(m_chapterBlock) : m_outlineArea);
    if (!empty && !showsOutline && focusOnEmptyColumn && m_outline) {
        m_focusFellOutOfEmptyColumn = false;
        m_outline->setFocus(Qt::OtherFocusReason);
    }
    // Library mode: the header is a card inset from the window's edges and
    // the empty column keeps a bottom padding; the bar holds Add and Remove.
    static_cast<HeaderCard*>(m_headerCard)->card = library;
    // The margins become the card's inset in library mode and vanish otherwise, so that the cover
    // spans the window.
    m_headerCard->setContentsMargins(library ? libraryInset : 0, library ? coverTopGap : 0, library ? libraryInset : 0,
                                     library ? coverBottomGap : 0);
    // With chapters, the library's header card floats over the outline,
    // whose first rows start below it.
    const bool floating = library && !empty;
    // Acts on a change of state alone, as this method runs after each chapter change and the card
    // must not be inserted into the layout again each time.
    if (floating != m_headerFloating) {
        m_headerFloating = floating;
        auto* root = static_cast<QVBoxLayout*>(layout());
        if (floating) {
            // removeWidget ends the layout's control but keeps the card a child of this view.
            // Raising it puts it above the chapter area, which now fills the space from the top;
            // without that the outline could cover it.
            root->removeWidget(m_headerCard);
            m_headerCard->raise();
        } else {
            // Index 0 puts the card back above the divider and the chapter area, where buildLayout
            // had it.
            root->insertWidget(0, m_headerCard);
        }
        placeFloatingHeader();
    }
    // The outline runs beneath a floating card, so its first rows are moved down by the inset; in
    // the other cases the inset goes back to 0.
    if (m_outline)
        m_outline->setTopInset(floating ? outlineTopInsetUnderCard : 0);
    m_headerCard->update();
    m_divider->setVisible(!library);
    m_chapterBlock->setContentsMargins(0, 0, 0, library && empty ? libraryInset : 0);
    m_bottomBar->setVisible(library);
}

// Computes the whole state afresh from the stores and the view model and changes nothing, so it
// can also serve as a check before an action, as in startBuild.
MainToolbarState ContentView::toolbarState() const
{
    const int chapters = chapterCount();
    const bool importing = m_services.importer && m_services.importer->isImporting();
    MainToolbarState s;
    // Metadata alone is enough: a book with a title but 0 chapters still holds something that New
    // Book would clear.
    s.canNewBook = chapters > 0 || (m_services.book && m_services.book->hasAnyMetadata());
    s.canJoin = m_vm->canJoin();
    s.canSplit = m_vm->canSplit();
    s.canDelete = m_vm->canDelete();
    s.canRename = m_vm->canRename();
    s.canBatchRename = m_vm->canBatchRename();
    // Fetch Metadata and Build open windows; without them they stay disabled.
    s.canFetchMetadata = chapters > 0 && !importing && bool(m_services.showBookInfoWindow);
    s.canBuild = chapters > 0 && !importing && bool(m_services.openExportWindow);
    s.libraryMode = libraryMode();
    s.batchRenameAvailable = bool(m_services.batchRenameWindow);
    return s;
}

// Merges bursts of signals into one refresh. If selectionChanged and trackSelectionChanged both
// fire in the same turn, the first queues updateToolbar and the second finds the flag set and
// returns. Queuing also means the state is read after the emitting code has finished its own
// changes.
void ContentView::scheduleToolbarUpdate()
{
    if (m_toolbarUpdateScheduled)
        return;
    m_toolbarUpdateScheduled = true;
    QMetaObject::invokeMethod(this, &ContentView::updateToolbar, Qt::QueuedConnection);
}

void ContentView::updateToolbar()
{
    // Cleared before the work: a change caused by apply() or by a receiver of stateChanged can
    // then schedule another pass and is not lost.
    m_toolbarUpdateScheduled = false;
    m_toolbar->apply(toolbarState());
    m_bottomRemove->setEnabled(m_vm->canDelete());
    emit stateChanged();
}

void ContentView::publishCounts()
{
    const int chapters = chapterCount();
    const int selected = selectedChapterCount();
    // Reports changes only. Going from 12 chapters with 1 selected to 12 with 2 is emitted; a
    // second signal with 12 and 2 is dropped.
    if (chapters == m_lastChapterCount && selected == m_lastSelectedCount)
        return;
    m_lastChapterCount = chapters;
    m_lastSelectedCount = selected;
    emit focusedCountsChanged(chapters, selected);
}

// Refreshes the view for each change of the chapters and, when the last one has gone, clears what
// else belongs to the book. The layout, toolbar and counts come first, since they are due even
// when the early returns below end the method.
void ContentView::onChapterStoreChanged()
{
    const bool empty = chapterCount() == 0;
    // Looks for the step from some chapters to none. A store that was empty and stays empty does
    // not close the book again.
    const bool becameEmpty = empty && !m_wasEmpty;
    // Stored before the work below, so a nested change signal with the store still empty is not
    // taken for a second closing.
    m_wasEmpty = empty;
    updateChapterArea();
    scheduleToolbarUpdate();
    publishCounts();
    if (!becameEmpty)
        return;
    // The last chapter went (not by undo or redo): the book is closed.
    if (!m_services.chapters || m_services.chapters->tracks().isEmpty())
        return;
    // Redoing the deletion of the last chapter empties the store as well. Closing the book there
    // would throw away the tracks and metadata that stepping back through the history relies on.
    if (m_services.undoManager && m_services.undoManager->isPerformingUndoRedo())
        return;
    if (m_services.book)
        m_services.book->reset();
    m_vm->clearSelection();
    m_services.chapters->clear();
    if (m_services.importer)
        m_services.importer->reset(m_services.chapters);
    if (m_services.closeExportWindow)
        m_services.closeExportWindow();
    if (m_services.closeBookInfoWindow)
        m_services.closeBookInfoWindow();
    SidecarFileCache::shared().removeAll();
    // The saved state is handled by mode: outside the library the snapshot and the stored metadata
    // are cleared, while in library mode they are left alone and the library is told of an edit,
    // if it gave a hook for that.
    if (!libraryMode()) {
        if (m_services.snapshotService)
            m_services.snapshotService->clearSnapshot();
        if (m_services.metadataPersistence)
            m_services.metadataPersistence->clear();
    } else if (m_services.library.noteEdit) {
        m_services.library.noteEdit();
    }
}

void ContentView::onDetectedFilesChanged()
{
    if (!m_services.importer)
        return;
    // Both lists are copies. The alert methods clear the importer's own list before they return,
    // and the copy keeps the names for the alert.
    const QList<Track> drm = m_services.importer->detectedDRMFiles();
    if (!drm.isEmpty())
        showProtectedFilesAlert(drm);
    const QList<Track> xheaac = m_services.importer->detectedXHEAACFiles();
    if (!xheaac.isEmpty())
        showXHEAACAlert(xheaac);
}

OutlineCallbacks ContentView::outlineCallbacks() const { return m_services.outlineCallbacks(); }

// ------------------------------------------------------------------ drops on the outline

bool ContentView::eventFilter(QObject* watched, QEvent* event)
{
    // This filter serves the outline area alone. For that widget a handled drag event returns
    // true, which ends its processing here; other events go on as usual.
    if (watched != m_outlineArea)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        const QMimeData* mime = e->mimeData();
        // Refused at the entry unless there are URLs or an image. A drag refused here sends no
        // move events, so DragMove can accept without looking at the data again.
        if (!mime || !(mime->hasUrls() || mime->hasImage())) {
            e->ignore();
            return true;
        }
        e->acceptProposedAction();
        // Kept in window coordinates, the form in which the point later goes to the highlight
        // callback. A position of 10,20 in an outline area that starts at 0,150 in the window is
        // stored as 10,170.
        m_lastDragPoint = m_outlineArea->mapTo(window(), e->position().toPoint());
        // The highlight is for a drag of images alone; a drag with other files passes over the
        // outline without it.
        setImageDragHovering(isImageOnlyDrop(mime));
        return true;
    }
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        m_lastDragPoint = m_outlineArea->mapTo(window(), e->position().toPoint());
        e->acceptProposedAction();
        return true;
    }
    case QEvent::DragLeave:
        setImageDragHovering(false);
        event->accept();
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        // A drop is not followed by a leave event, so the timer and the highlight are ended here
        // too; otherwise the ring would go on ticking.
        setImageDragHovering(false);
        const QMimeData* mime = e->mimeData();
        if (!mime) {
            e->ignore();
            return true;
        }
        // Only local files count as URLs. An image dragged from a web page may carry just a web
        // address next to its pixels: the list then stays empty and the image data below is used.
        // Where a local file is present, it wins over the image data.
        QList<QUrl> urls;
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile())
                urls << url;
        QByteArray imageData;
        if (urls.isEmpty() && mime->hasImage()) {
            // Image data without a file: kept as PNG bytes for the normaliser.
            const QImage image = qvariant_cast<QImage>(mime->imageData());
            // The buffer writes straight into imageData. If the image cannot be converted, save()
            // writes no picture and the bytes stay empty.
            QBuffer buffer(&imageData);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
        // Taken from the drop itself and not from m_lastDragPoint, which may be one move behind.
        const QPoint point = m_outlineArea->mapTo(window(), e->position().toPoint());
        e->acceptProposedAction();
        // Accepted at once; the work runs in a later turn, never inside the drop.
        QTimer::singleShot(0, m_drops, [drops = m_drops, urls, imageData, point] {
            // Everything is captured by value, because the event and its mime data are gone when
            // this runs. With the handler as the timer's context, the call is dropped if the
            // handler is destroyed first.
            drops->processDroppedItems(urls, imageData, point);
        });
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// Starts or ends the repeated highlight of the chapter under the pointer. Starting it draws
// nothing at once, the first mark comes with the first tick. Ending it always sends an empty
// target, which takes back a mark left by an earlier tick.
void ContentView::setImageDragHovering(bool hovering)
{
    m_imageDragHovering = hovering;
    m_ringTimer.stop();
    if (hovering) {
        m_ringTimer.start();
        return;
    }
    const OutlineCallbacks callbacks = outlineCallbacks();
    if (callbacks.highlightChapterDropTarget)
        callbacks.highlightChapterDropTarget(std::nullopt);
}

// Sends the last known point at each tick, so the target is worked out again even while the
// pointer rests and no move events arrive.
void ContentView::tickImageDragRing()
{
    const OutlineCallbacks callbacks = outlineCallbacks();
    if (callbacks.highlightChapterDropTarget)
        callbacks.highlightChapterDropTarget(m_lastDragPoint);
}

// ------------------------------------------------------------------ edit handlers

void ContentView::installEditHandlers()
{
    // Besides stopping a second installation on a later show, this tells the destructor that there
    // are callbacks to take back.
    m_installed = true;
    if (m_services.undoManager) {
        m_services.undoManager->onUndoRedoComplete = [this] { reloadOutlineAfterUndoRedo(); };
        m_services.undoManager->onSelectionChange = [this](const QSet<QUuid>& ids) { restoreSelectionAfterUndoRedo(ids); };
    }
    // The view model decides what an action applies to; these handlers turn the request into an
    // undoable command. Join and split return the resulting ids, so the view model can go on with
    // the new chapters.
    m_vm->onDelete = [this](const QSet<QUuid>& ids) { deleteChapters(ids); };
    m_vm->onDeleteTracks = [this](const QSet<QUuid>& ids) { deleteTracks(ids); };
    m_vm->onJoin = [this](const QList<QUuid>& ids) { return joinChapters(ids); };
    m_vm->onSplit = [this](const QUuid& id) { return splitChapter(id); };
    m_vm->onRename = [this](const QUuid& id, const QString& newTitle) {
        // The old title is read when the rename arrives, as the command needs both titles to be
        // reversible. An id that is no longer in the store leaves it empty.
        QString oldTitle;
        if (const auto b = m_services.bookmarks->bookmarkWithID(id))
            oldTitle = b->title;
        renameChapter(id, oldTitle, newTitle);
    };
    m_vm->onBatchRename = [this](const QList<ChapterRename>& renames) { batchRenameChapters(renames); };
}

// Sets both selections together. The callers use the flag to set the selection that carries ids
// first and to empty the other one after it: tracks first with false, chapters first with true.
// The action flags are worked out once, when both have their final value.
void ContentView::applySelection(const QSet<QUuid>& chapters, const QSet<QUuid>& tracks, bool chaptersFirst)
{
    if (chaptersFirst) {
        m_vm->setSelection(chapters);
        m_vm->setTrackSelection(tracks);
    } else {
        m_vm->setTrackSelection(tracks);
        m_vm->setSelection(chapters);
    }
    m_vm->updateActionFlags();
}

void ContentView::deleteChapters(const QSet<QUuid>& ids)
{
    if (!m_services.bookmarks || !m_services.undoManager)
        return;
    // The positions have to be collected before the command runs, since the deleted chapters
    // cannot be found afterwards. For chapters A, B, C, D and the ids of B and C this gives 1 and
    // 2, and the list read after the command has 2 entries.
    QList<qsizetype> positions;
    const QList<Bookmark>& list = m_services.bookmarks->bookmarks();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (ids.contains(list[i].id))
            positions << i;
    m_services.undoManager->execute(
        std::make_shared<DeleteBookmarksCommand>(m_services.bookmarks, ids, m_services.book, m_services.chapters));
    const QList<Bookmark>& now = m_services.bookmarks->bookmarks();
    const std::optional<qsizetype> index = selectionIndexAfterDelete(positions, now.size());
    // No index, as when no chapter is left, means an empty selection.
    m_vm->setSelection(index ? QSet<QUuid>{now[*index].id} : QSet<QUuid>{});
    m_vm->updateActionFlags();
}

void ContentView::deleteTracks(const QSet<QUuid>& ids)
{
    if (!m_services.bookmarks || !m_services.undoManager)
        return;
    // The command is kept in a variable because it knows, once executed, where the focus should
    // go. Tracks come first, then a chapter; with neither, both selections are emptied so that no
    // deleted id stays selected.
    auto command = std::make_shared<DeleteTracksCommand>(m_services.bookmarks, ids, m_services.book, m_services.chapters);
    m_services.undoManager->execute(command);
    if (!command->nextFocusTrackIDs().isEmpty())
        applySelection({}, command->nextFocusTrackIDs(), false);
    else if (command->nextFocusBookmarkID())
        applySelection({*command->nextFocusBookmarkID()}, {}, true);
    else
        applySelection({}, {}, false);
}

std::optional<QUuid> ContentView::joinChapters(const QList<QUuid>& ids)
{
    if (!m_services.undoManager)
        return std::nullopt;
    const QSet<QUuid> result = m_services.undoManager->execute(std::make_shared<MergeBookmarksCommand>(m_services.bookmarks, ids));
    // An empty result means nothing was joined, and the caller gets no id to select.
    if (result.isEmpty())
        return std::nullopt;
    return *result.begin();
}

QList<QUuid> ContentView::splitChapter(const QUuid& id)
{
    if (!m_services.undoManager)
        return {};
    const QSet<QUuid> result = m_services.undoManager->execute(std::make_shared<SplitBookmarkCommand>(m_services.bookmarks, id));
    // A QSet has no fixed order, so the ids do not arrive in chapter order.
    return QList<QUuid>(result.begin(), result.end());
}

void ContentView::renameChapter(const QUuid& id, const QString& oldTitle, const QString& newTitle)
{
    if (m_services.undoManager)
        m_services.undoManager->execute(std::make_shared<EditBookmarkCommand>(m_services.bookmarks, id, oldTitle, newTitle));
}

void ContentView::batchRenameChapters(const QList<ChapterRename>& renames)
{
    if (!m_services.undoManager)
        return;
    // The list itself is the step's: it is shared, not copied.
    m_services.undoManager->execute(std::make_shared<BatchRenameCommand>(m_services.bookmarks, renames));
}

// Prefers this view's own outline and otherwise searches the whole window for one. The result can
// be null, in a window without an outline, so callers have to test it.
ChapterOutlineView* ContentView::outlineInWindow() const
{
    if (m_outline)
        return m_outline;
    return window() ? window()->findChild<ChapterOutlineView*>() : nullptr;
}

void ContentView::reloadOutlineAfterUndoRedo()
{
    // The rows now; the selection the undo restores follows (onSelectionChange),
    // and the outline selects it in the refresh after, once.
    if (ChapterOutlineView* view = outlineInWindow())
        view->reloadData();
}

// Restores the selection after an undo or redo in two stages: the selection now, the focus and the
// scrolling in a later turn. The programmatic mark set here stays on across that gap and is taken
// back at the end of focusOutline, so the outline can tell this change from a click.
void ContentView::restoreSelectionAfterUndoRedo(const QSet<QUuid>& ids)
{
    const OutlineCallbacks callbacks = outlineCallbacks();
    if (callbacks.markProgrammaticSelection)
        callbacks.markProgrammaticSelection(true);
    // Holding the shared pointer keeps the command alive while the raw pointers of the casts below
    // are in use.
    const std::shared_ptr<UndoCommand> last = m_services.undoManager ? m_services.undoManager->lastUndoneCommand() : nullptr;
    QSet<QUuid> nextTracks;
    std::optional<QUuid> nextChapter;
    bool followsCommand = false;
    // Deleting and moving tracks name their own next focus, which the plain set of chapter ids
    // cannot express. When neither cast fits, or the command names no target, the ids from the
    // undo manager are used.
    if (const auto* del = dynamic_cast<const DeleteTracksCommand*>(last.get())) {
        followsCommand = true;
        nextTracks = del->nextFocusTrackIDs();
        nextChapter = del->nextFocusBookmarkID();
    } else if (const auto* move = dynamic_cast<const MoveTracksCommand*>(last.get())) {
        followsCommand = true;
        nextTracks = move->nextFocusTrackIDs();
        nextChapter = move->nextFocusBookmarkID();
    }
    if (followsCommand && !nextTracks.isEmpty())
        applySelection({}, nextTracks, false);
    else if (followsCommand && nextChapter)
        applySelection({*nextChapter}, {}, true);
    else
        applySelection(ids, {}, true);
    if (QWidget* w = window()) {
        w->raise();
        w->activateWindow();
    }
    // Queued so that the outline has had its turn to take in the new rows and selection before it
    // is scrolled.
    QMetaObject::invokeMethod(this, [this] { focusOutline(); }, Qt::QueuedConnection);
}

// The order counts: the outline takes the focus, the scroll is announced before it happens, and
// the programmatic mark of the selection is lifted last, when nothing more is changed by code.
void ContentView::focusOutline()
{
    QWidget* w = window();
    if (!w)
        return;
    w->activateWindow();
    ChapterOutlineView* view = outlineInWindow();
    if (!view)
        return;
    view->setFocus(Qt::OtherFocusReason);
    const OutlineCallbacks callbacks = outlineCallbacks();
    if (callbacks.markProgrammaticScroll)
        callbacks.markProgrammaticScroll();
    if (callbacks.scrollToSelection)
        callbacks.scrollToSelection();
    if (callbacks.markProgrammaticSelection)
        callbacks.markProgrammaticSelection(false);
}

// ------------------------------------------------------------------ button actions

void ContentView::addFiles()
{
    // A given chooser replaces the standard open panel. An empty list, as after a cancelled panel,
    // starts no import.
    const QList<QUrl> urls = m_services.chooseFiles ? m_services.chooseFiles(window()) : presentAudioOpenPanel(window());
    if (urls.isEmpty() || !m_services.importer)
        return;
    m_services.importer->startImport(urls, m_services.chapters, m_services.book, m_services.bookmarks,
                                     m_services.undoManager);
}

// Selected tracks go before selected chapters, so with both selected one press removes the tracks
// and leaves the chapters.
void ContentView::removeSelection()
{
    if (!m_vm->trackSelection().isEmpty())
        m_vm->removeSelectedTracks();
    else if (!m_vm->selection().isEmpty())
        m_vm->removeSelectedBookmarks();
}

void ContentView::beginRename()
{
    if (ChapterOutlineView* view = outlineInWindow())
        view->beginInlineRename();
}

void ContentView::openBatchRename()
{
    // The rename works on the full chapter list and the book's metadata, so both stores have to be
    // there.
    if (!m_services.bookmarks || !m_services.book)
        return;
    m_vm->batchRenameSelectedBookmarks(m_services.bookmarks->bookmarks(), m_services.book->makeBookMetadata());
}

void ContentView::fetchMetadata()
{
    // Without the editor window nothing is emitted either, as the lookup opens on top of it.
    if (!m_services.showBookInfoWindow)
        return;
    m_services.showBookInfoWindow();
    // The lookup opens once the editor is up.
    QTimer::singleShot(300, this, [this] { emit fetchMetadataRequested(); });
}

void ContentView::startBuild()
{
    // Checked again and not left to the button: the toolbar is refreshed in a later turn, so for a
    // moment it can still offer Build although an import has started or the last chapter has gone.
    if (!toolbarState().canBuild || !m_services.openExportWindow)
        return;
    m_services.openExportWindow();
}

// ------------------------------------------------------------------ import alerts

QString ContentView::alertFileList(const QList<Track>& files)
{
    QStringList lines;
    // Lists at most alertFileLineLimit names, to keep the alert from growing past the screen on a
    // large import. The files beyond that are counted by alertOverflowLine.
    for (qsizetype i = 0; i < files.size() && i < alertFileLineLimit; ++i)
        lines << QStringLiteral("• ") + fileName(files[i]);
    return lines.join(QLatin1Char('\n'));
}

QString ContentView::alertOverflowLine(const QList<Track>& files, const QString& moreFormat)
{
    // Uses the same limit as the list. With 3 files more than the limit the line reads "… and 3
    // more"; at the limit or below it is empty and leaves no trace in the message.
    if (files.size() <= alertFileLineLimit)
        return {};
    // The line break belongs to this text because the two placeholders stand directly next to each
    // other in the message; without an overflow no blank line is left.
    return QStringLiteral("\n")
        + QString(moreFormat).replace(QStringLiteral("%d"), Localization::number(files.size() - alertFileLineLimit));
}

// Sets every text of the box from scratch, so it serves both the first showing and a language
// change. The message is built from the template again each time, as one that is already filled in
// has no placeholders left.
void ContentView::applyProtectedFilesAlertTexts(QMessageBox& box, const QList<Track>& files)
{
    box.setText(Localization::text("alert.drm.detected.title", "DRM-Protected Files Detected", "DRM detected alert title"));
    QString message = Localization::text(
        "alert.drm.detected.message",
        "The following files appear to be DRM-protected and cannot be processed:\n\n%@%@\n\nTolvane cannot convert "
        "DRM-protected files. You may need to use the original service's app to download an unprotected version.",
        "DRM detected alert message — %@ is file list");
    const QString list = alertFileList(files);
    const QString overflow = alertOverflowLine(
        files, Localization::text("alert.drm.detected.more", "… and %d more", "DRM alert — additional files count"));
    const qsizetype first = message.indexOf(QStringLiteral("%@"));
    if (first >= 0) {
        message.replace(first, 2, list);
        // The search for the second placeholder starts behind the inserted list. With the first at
        // 80 and a list of 25 characters it starts at 105, so a file name that contains "%@" is
        // not mistaken for the placeholder.
        const qsizetype second = message.indexOf(QStringLiteral("%@"), first + list.size());
        if (second >= 0)
            message.replace(second, 2, overflow);
    }
    box.setInformativeText(message);
    // The button was added without a text and gets its label here.
    if (!box.buttons().isEmpty())
        box.buttons().first()->setText(Localization::text("alert.button.ok", "OK", "OK button"));
}

void ContentView::applyXHEAACAlertTexts(QMessageBox& box, const QList<Track>& files)
{
    box.setText(Localization::text("alert.xheaac.detected.title", "xHE-AAC zedudizok detected", "xHE-AAC alert title"));
    QString message = Localization::text(
        "alert.xheaac.detected.message",
        "This zedudizok uses xHE-AAC, a codec that the ffmpeg on this computer cannot decode:\n\n%1$@%2$@\n\n"
        "Editing its metadata, chapters or cover writes them into the file and leaves the xHE-AAC audio as it is. "
        "Playing it, or building a new book from it, needs a copy converted to AAC or MP3 with another program "
        "first.",
        "xHE-AAC alert message — %1$@ is file list, %2$@ is overflow line");
    const QString list = alertFileList(files);
    const QString overflow = alertOverflowLine(
        files,
        Localization::text("alert.xheaac.detected.more", "… and %d more", "xHE-AAC alert — additional files count"));
    // Positional placeholders: a translation may put them in either order.
    const qsizetype p1 = message.indexOf(QStringLiteral("%1$@"));
    // Both positions are found before anything is inserted, so placeholder-like text in a file
    // name cannot be picked up. If a translation lacks either one, the message stays as it is.
    const qsizetype p2 = message.indexOf(QStringLiteral("%2$@"));
    if (p1 >= 0 && p2 >= 0) {
        // The later placeholder is replaced first, because a replacement shifts what comes after
        // it. With positions 80 and 84, filling 84 leaves 80 valid; the other way round the list
        // would have pushed the second one away. Each placeholder is 4 characters long.
        if (p1 < p2) {
            message.replace(p2, 4, overflow);
            message.replace(p1, 4, list);
        } else {
            message.replace(p1, 4, list);
            message.replace(p2, 4, overflow);
        }
    }
    box.setInformativeText(message);
    if (!box.buttons().isEmpty())
        box.buttons().first()->setText(Localization::text("alert.button.ok", "OK", "OK button"));
    if (box.checkBox())
        box.checkBox()->setText(SuppressibleAlert::checkboxTitle());
}

// Shows the notice and then takes the affected chapters out of the book. The removal does not wait
// for or depend on a button, and it bypasses the undo manager.
void ContentView::showProtectedFilesAlert(const QList<Track>& files)
{
    if (files.isEmpty())
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), QString(), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("main.drmAlert"));
    // The box frees itself when it closes. Its language connection uses it as context and so ends
    // with it, and the lambda holds its own copy of the files.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QString(), QMessageBox::AcceptRole);
    applyProtectedFilesAlertTexts(*box, files);
    connect(&Localization::shared(), &Localization::languageChanged, box,
            [box, files] { applyProtectedFilesAlertTexts(*box, files); });
    m_drops->present(box, true);

    // The chapters that use a protected file leave the book (not undoable).
    QSet<QUrl> protectedURLs;
    for (const Track& t : files)
        protectedURLs.insert(t.url());
    if (m_services.bookmarks) {
        // Whole chapters are kept or dropped, by the URLs of their tracks: a chapter of 3 tracks
        // with 1 protected among them goes entirely, the 2 others included.
        QList<Bookmark> kept;
        for (const Bookmark& b : m_services.bookmarks->bookmarks()) {
            bool uses = false;
            for (const Track& t : b.tracks)
                uses = uses || protectedURLs.contains(t.url());
            if (!uses)
                kept << b;
        }
        // The store is written only if something was dropped, so an import whose protected files
        // are in no chapter causes no change of the list.
        if (kept.size() != m_services.bookmarks->bookmarks().size())
            m_services.bookmarks->setBookmarks(kept);
    }
    // Clears the detection, so the next check does not show the same files again.
    if (m_services.importer)
        m_services.importer->clearDetectedDRMFiles();
}

void ContentView::showXHEAACAlert(const QList<Track>& files)
{
    if (files.isEmpty())
        return;
    QSettings& store = m_drops->settings();
    const SuppressibleAlert alert = SuppressibleAlert::xheaacDetected;
    // Even when the notice is switched off the detected files are cleared; otherwise they would
    // pile up and be handled again at the next detection.
    if (alert.isSuppressed(store)) {
        if (m_services.importer)
            m_services.importer->clearDetectedXHEAACFiles();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QString(), QString(), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("main.xheaacAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->addButton(QString(), QMessageBox::AcceptRole);
    QCheckBox* checkbox = addSuppressionCheckbox(*box);
    applyXHEAACAlertTexts(*box, files);
    connect(&Localization::shared(), &Localization::languageChanged, box,
            [box, files] { applyXHEAACAlertTexts(*box, files); });
    // The box's closing is handled later, so the lambda holds this view through a QPointer and
    // does nothing if it has gone in the meantime.
    QPointer<ContentView> self(this);
    connect(box, &QMessageBox::finished, box, [self, checkbox] {
        // A notice: the box ticked is remembered whatever closed it.
        if (self && checkbox->isChecked())
            SuppressibleAlert(SuppressibleAlert::xheaacDetected).suppress(self->m_drops->settings());
    });
    m_drops->present(box, true);
    if (m_services.importer)
        m_services.importer->clearDetectedXHEAACFiles();
}

// ------------------------------------------------------------------ New Book

void ContentView::startNewBook()
{
    const MainWindowLibraryHooks& lib = m_services.library;
    if (libraryMode() && lib.hasActiveBookCoordinator()) {
        // A hook that was not given counts as not busy. While an export or another exclusive
        // operation runs, the request ends with a beep and the selection is left untouched.
        const bool busy = (lib.exclusiveOperationRunning && lib.exclusiveOperationRunning())
                          || (lib.isSingleExportActive && lib.isSingleExportActive());
        if (busy) {
            m_drops->beep();
            return;
        }
        m_vm->clearSelection();
        // The hook is copied into the lambda, so the later call does not depend on the reference
        // `lib`. Running it in a later turn lets the button's handler return before the book
        // closes.
        QMetaObject::invokeMethod(this, [close = lib.closeActiveBook] { close(); }, Qt::QueuedConnection);
        return;
    }
    if (SuppressibleAlert(SuppressibleAlert::newBook).isSuppressed(m_drops->settings())) {
        resetEditorForNewBook();
        return;
    }
    // Opened in a later turn, after the toolbar action that asked for it has returned.
    QMetaObject::invokeMethod(this, [this] { showNewBookConfirmation(); }, Qt::QueuedConnection);
}

void ContentView::applyNewBookAlertTexts(QMessageBox& box)
{
    box.setText(Localization::text("newbook.alert.title", "Create New Book", "Title for new book confirmation dialog"));
    box.setInformativeText(Localization::text("newbook.alert.message",
                                              "Creating a new book will clear all data. This action cannot be undone.",
                                              "Message for new book confirmation dialog"));
    // The buttons are told apart by role and not by position, since their order in a message box
    // varies with the platform.
    for (QAbstractButton* b : box.buttons()) {
        if (box.buttonRole(b) == QMessageBox::AcceptRole)
            b->setText(Localization::text("newbook.alert.confirm", "Create", "Confirm button"));
        else
            b->setText(Localization::text("newbook.alert.cancel", "Cancel", "Cancel button"));
    }
    if (box.checkBox())
        box.checkBox()->setText(SuppressibleAlert::checkboxTitle());
}

void ContentView::showNewBookConfirmation()
{
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), QString(), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("main.newBookAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* create = box->addButton(QString(), QMessageBox::AcceptRole);
    box->addButton(QString(), QMessageBox::RejectRole);
    // Create is the default button, so Enter confirms.
    box->setDefaultButton(create);
    QCheckBox* checkbox = addSuppressionCheckbox(*box);
    applyNewBookAlertTexts(*box);
    connect(&Localization::shared(), &Localization::languageChanged, box, [box] { applyNewBookAlertTexts(*box); });
    QPointer<ContentView> self(this);
    connect(box, &QMessageBox::finished, this, [self, box, create, checkbox] {
        // Cancel, Escape and closing the window all end here, as none of them is the Create
        // button. The tick is therefore remembered only with a confirmed Create, so that a
        // cancelled question does not switch itself off.
        if (!self || box->clickedButton() != create)
            return;
        if (checkbox->isChecked())
            SuppressibleAlert(SuppressibleAlert::newBook).suppress(self->m_drops->settings());
        self->resetEditorForNewBook();
    });
    // A sheet on a visible window; with none (all minimised) it runs app-modal.
    QWidget* w = window();
    m_drops->present(box, w && w->isVisible() && !w->isMinimized());
}

// Clears the book, its history and its saved state in one go, without asking; callers settle the
// confirmation first. Each service is optional and skipped when missing.
void ContentView::resetEditorForNewBook()
{
    // The import and its caching pass stop before anything is cleared.
    if (m_services.importer)
        m_services.importer->reset();
    // The hook is copied and run in a later turn, so the playback stops after the resetting below
    // has finished.
    if (m_services.stopPlayback)
        QMetaObject::invokeMethod(this, [stop = m_services.stopPlayback] { stop(); }, Qt::QueuedConnection);
    // The windows that show the book close before its data is emptied, so they do not have to
    // follow the clearing.
    if (m_services.closeExportWindow)
        m_services.closeExportWindow();
    if (m_services.closeBookInfoWindow)
        m_services.closeBookInfoWindow();
    if (m_services.bookmarks)
        m_services.bookmarks->setBookmarks({});
    if (m_services.chapters) {
        m_services.chapters->setTracks({});
        // The change is announced explicitly after the tracks have been replaced.
        m_services.chapters->tracksDidChange();
    }
    if (m_services.book)
        m_services.book->reset();
    m_vm->clearSelection();
    // The recorded commands refer to chapters of the old book; left in place, an undo could bring
    // them into the new one.
    if (m_services.undoManager)
        m_services.undoManager->clear();
    // The saved copies go too, so the old book is not left behind in them after the editor has
    // been emptied.
    if (m_services.snapshotService)
        m_services.snapshotService->clearSnapshot();
    if (m_services.metadataPersistence)
        m_services.metadataPersistence->clear();
    SidecarFileCache::shared().removeAll();
}
