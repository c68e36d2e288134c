/*
 * Switches one column between the import drop zone and the plain track list, and takes files by
 * Browse or by drag. The signals of the importer and of the chapter model all lead to update(),
 * which reads the current state afresh and takes nothing from the signal. Browse and drop both ask
 * the handler's edit guard first; Browse then starts the import itself, while a drop goes on
 * through the handler. Drags with URLs are accepted while the drop zone is the visible page.
 */
#include "ui/mainwindow/ChapterBlock.h"

#include "book/ChapterViewModel.h"
#include "ui/import/AudioOpenPanel.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/mainwindow/DropZoneView.h"
#include "ui/mainwindow/MainWindowDrops.h"
#include "ui/mainwindow/TrackListView.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QSettings>
#include <QStackedLayout>
#include <QTimer>

ChapterBlock::ChapterBlock(MainWindowDropHandler* handler, QWidget* parent) : QWidget(parent), m_handler(handler)
{
    setObjectName(QStringLiteral("main.chapterBlock"));
    setAcceptDrops(true);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    const ContentViewServices& s = handler->services();
    const DropZoneInputs inputs =
        s.importer ? DropZoneInputs::fromImporter(*s.importer, !handler->libraryEnabled()) : DropZoneInputs{};
    m_dropZone = new DropZoneView([this] { browseForFiles(); }, dropZonePadding, inputs, [this] { cancelImport(); }, this);
    m_dropZone->setObjectName(QStringLiteral("main.dropZone"));
    m_trackList = TracksListView::boundTo(s.chapters.get(), this);
    m_trackList->setObjectName(QStringLiteral("main.trackList"));
    m_stack->addWidget(m_dropZone);
    m_stack->addWidget(m_trackList);
    if (s.importer) {
        connect(s.importer, &ImportCoordinator::importingChanged, this, &ChapterBlock::update);
        connect(s.importer, &ImportCoordinator::progressChanged, this, &ChapterBlock::update);
        connect(s.importer, &ImportCoordinator::videoExtractionChanged, this, &ChapterBlock::update);
    }
    if (s.chapters)
        connect(s.chapters.get(), &ChapterViewModel::tracksChanged, this, &ChapterBlock::update);
    update();
}

bool ChapterBlock::showsDropZone() const { return m_stack->currentWidget() == m_dropZone; }

void ChapterBlock::update()
{
    const ContentViewServices& s = m_handler->services();
    const bool importing = s.importer && s.importer->isImporting();
    // A missing chapter model counts as having no tracks, so the drop zone shows.
    const bool noTracks = !s.chapters || s.chapters->tracks().isEmpty();
    const bool drawsChrome = !m_handler->libraryEnabled();
    DropZoneInputs inputs = s.importer ? DropZoneInputs::fromImporter(*s.importer, drawsChrome) : DropZoneInputs{};
    // Set again because the default inputs, used without an importer, know nothing of library
    // mode.
    inputs.drawsChrome = drawsChrome;
    m_dropZone->setInputs(inputs);
    // A running import keeps the drop zone up even when tracks are already there: 3 tracks during
    // an import show the drop zone, the same 3 after its end show the list.
    m_stack->setCurrentWidget(importing || noTracks ? static_cast<QWidget*>(m_dropZone) : m_trackList);
}

void ChapterBlock::browseForFiles()
{
    // A library book that is queued or building takes no files, whichever
    // way they come: Browse is refused as a drop is, before the panel opens.
    if (m_handler->guardBlocksEdit())
        return;
    const ContentViewServices& s = m_handler->services();
    const QList<QUrl> urls = s.chooseFiles ? s.chooseFiles(window()) : presentAudioOpenPanel(window());
    if (urls.isEmpty() || !s.importer)
        return;
    // This road has no chapter-file split.
    s.importer->startImport(urls, s.chapters, s.book, s.bookmarks, s.undoManager);
}

void ChapterBlock::cancelImport()
{
    if (ImportCoordinator* importer = m_handler->services().importer)
        importer->reset();
}

void ChapterBlock::handleDrop(const QList<QUrl>& urls)
{
    // The guard first: nothing is read when it refuses.
    if (m_handler->guardBlocksEdit())
        return;
    m_handler->importDroppedURLs(urls, DropTarget::dropZone);
}

void ChapterBlock::setTargeted(bool targeted)
{
    m_targeted = targeted;
    // m_targeted keeps the flag as given; the highlight also needs the drop zone to be the visible
    // page.
    m_dropZone->setTargeted(targeted && showsDropZone());
}

void ChapterBlock::dragEnterEvent(QDragEnterEvent* event)
{
    if (!showsDropZone() || !event->mimeData() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    setTargeted(true);
    event->acceptProposedAction();
}

void ChapterBlock::dragMoveEvent(QDragMoveEvent* event)
{
    // The check of dragEnterEvent is repeated, as the page can change to the track list while a
    // drag is still over the widget.
    if (!showsDropZone() || !event->mimeData() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void ChapterBlock::dragLeaveEvent(QDragLeaveEvent* event)
{
    setTargeted(false);
    event->accept();
}

void ChapterBlock::dropEvent(QDropEvent* event)
{
    // Cleared before the checks, since Qt sends no leave event after a drop and the highlight
    // would stay on.
    setTargeted(false);
    if (!showsDropZone() || !event->mimeData()) {
        event->ignore();
        return;
    }
    // Only local files go on, in the order of the drag; a drag of web links alone hands on an
    // empty list.
    QList<QUrl> urls;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            urls << url;
    event->acceptProposedAction();
    // Accepted at once; the work runs in a later turn, never inside the drop.
    QTimer::singleShot(0, this, [this, urls] { handleDrop(urls); });
}
