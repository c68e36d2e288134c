/*
 * Shows one chapter's cover, title and menu, and turns clicks, menu entries and drops into edits
 * of that chapter's artwork. A chosen file or a drop is normalised and handed to the store
 * together with the undo manager; the row does not touch its own copy of the chapter, which
 * changes when the list calls setBookmark, and refresh() then brings the widgets in line. Dropped
 * images are read and normalised on a worker thread, and the result is applied back on the GUI
 * thread. The thumbnail comes from a shared cache, which a paint that misses it asks to load the
 * cover.
 */
#include "ui/editor/covers/ChapterArtworkRow.h"

#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterArtworkActions.h"
#include "book/ChapterArtworkThumbnailCache.h"
#include "import/tags/ChapterArtworkNormalizer.h"
#include "model/TextHelpers.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/editor/covers/CoverFiles.h"
#include "ui/editor/covers/CoverGlyphs.h"
#include "ui/editor/covers/CoversActionMenu.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QBuffer>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent>

namespace {

// One picker shared by all rows, set through setImagePicker. While it is empty, pickImage opens
// the regular panel.
ChapterArtworkRow::ImagePicker& imagePicker()
{
    static ChapterArtworkRow::ImagePicker picker;
    return picker;
}

// The order is the preference in handleDrop: when a drag offers both PNG and JPEG data, the PNG is
// taken.
const char* const kRowImageTypes[] = {"image/png", "image/jpeg", "image/tiff", "image/webp"};

// Bytes from which an image reader can be made.
bool opensAsImage(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Asks only whether a format handler recognises the data; the image is not decoded, so
    // normalising can still fail afterwards.
    return QImageReader(&buffer).canRead();
}

// The empty well or the thumbnail, 24 points square.
class ChapterRowThumb : public QWidget {
public:
    ChapterRowThumb(ChapterArtworkRow* row) : QWidget(row), m_row(row)
    {
        setFixedSize(24, 24);
        setAttribute(Qt::WA_Hover);
    }
    bool hovering = false;
    // Fingerprint of the cover whose load is running or gave no image. paintEvent starts no load
    // while the current cover has this print; without it, repaints during a load would start
    // further ones.
    QByteArray failedPrint;

    std::optional<QImage> image() const
    {
        // Only looks in the cache: none means that there is no cover or that its thumbnail is not
        // there yet.
        const Bookmark& b = m_row->bookmark();
        if (!b.artworkData)
            return std::nullopt;
        return ChapterArtworkThumbnailCache::shared().cachedThumbnail(b.id, *b.artworkData);
    }
    bool showsEmptyWell() const { return !image(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const Bookmark& b = m_row->bookmark();
        const QRectF box(0, 0, width(), height());
        QPainterPath shape;
        shape.addRoundedRect(box, 4, 4);
        if (b.artworkData) {
            if (const auto thumb = image()) {
                const QSizeF filled = thumb->deviceIndependentSize().scaled(box.size(), Qt::KeepAspectRatioByExpanding);
                p.setClipPath(shape);
                p.drawImage(QRectF(box.center().x() - filled.width() / 2, box.center().y() - filled.height() / 2,
                                   filled.width(), filled.height()),
                            *thumb);
                return;
            }
            // Decoded once per chapter and cover; a cover that gives no image is not tried again.
            const QByteArray print = ChapterArtworkThumbnailCache::fingerprint(b.id, *b.artworkData);
            if (print != failedPrint) {
                // The lambda works on copies: the row may hold another cover, or be gone, when the
                // load answers.
                QPointer<ChapterRowThumb> self(this);
                const QUuid id = b.id;
                const QByteArray bytes = *b.artworkData;
                ChapterArtworkThumbnailCache::shared().loadThumbnail(id, bytes, this, [self, id, bytes, print] {
                    if (!self)
                        return;
                    if (!ChapterArtworkThumbnailCache::shared().cachedThumbnail(id, bytes))
                        self->failedPrint = print;
                    self->update();
                });
                failedPrint = print; // until the load answers
            }
        }
        // The empty well: dashed outline and a picture, solid with a plus while hovered.
        const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
        // Chapters with a cover come here too while the thumbnail loads or when none can be made,
        // and the outlined picture stands in.
        QPen pen(Symbols::withOpacity(Symbols::secondary(palette()), hovering ? 0.8 : 0.35), 1);
        if (!hovering)
            pen.setDashPattern({3, 2});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(inner, 4, 4);
        if (hovering)
            CoverGlyphs::paint(p, CoverGlyphs::Glyph::Plus, QRectF(6.5, 6.5, 11, 11),
                               Symbols::withOpacity(Symbols::primary(palette()), 0.85), 1.8);
        else
            CoverGlyphs::paint(p, CoverGlyphs::Glyph::Photo, QRectF(7.5, 7.5, 9, 9),
                               Symbols::withOpacity(Symbols::secondary(palette()), 0.6), 1.0);
    }
    bool event(QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::HoverEnter:
            hovering = !m_row->hasArtwork();
            update();
            break;
        case QEvent::HoverLeave:
            hovering = false;
            update();
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A click on the empty well chooses an image; on a thumbnail it is the row's.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && showsEmptyWell()
            && !m_row->hasArtwork()) {
            // Both tests count: a cover still loading also shows the well, but a click on it
            // belongs to the preview. Nothing follows the call, since the row may be gone once the
            // panel closes.
            m_row->pickImage();
            return;
        }
        event->ignore();
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (m_row->hasArtwork())
            event->ignore();
    }

private:
    ChapterArtworkRow* m_row;
};

// One line, cut in the middle when it does not fit.
class RowTitleLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text)
    {
        // The whole text is kept, because a widened label must be elided anew from it and not from
        // the shortened text.
        m_full = text;
        elide();
    }
    const QString& fullText() const { return m_full; }
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(0, width()))); }
    // No minimum width, so a long title cannot push the row wider than the list.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    QString m_full;
};

} // namespace

ChapterArtworkRow::ChapterArtworkRow(const Bookmark& bookmark, int index, ChapterCoverContext context,
                                     std::function<void(const QUuid& chapter)> onDidPick,
                                     std::function<void(const QByteArray&)> onPreview, QWidget* parent)
    : CoverActionsHost(parent),
      m_bookmark(bookmark),
      m_index(index),
      m_context(std::move(context)),
      m_onDidPick(std::move(onDidPick)),
      m_onPreview(std::move(onPreview))
{
    setObjectName(QStringLiteral("covers.row"));
    setAcceptDrops(true);
    setAttribute(Qt::WA_Hover);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(6, 4, 6, 4);
    line->setSpacing(8);
    m_thumb = new ChapterRowThumb(this);
    m_thumb->setObjectName(QStringLiteral("covers.row.thumb"));
    m_thumb->setToolTip(Localization::text("metadata.chapter.artwork.row.set.tooltip", "Choose an image for this chapter",
                                           "Tooltip of the empty chapter cover well"));
    auto* title = new RowTitleLabel(this);
    m_title = title;
    m_title->setObjectName(QStringLiteral("covers.row.title"));
    // The title takes what width the layout leaves and its own hint has no say, so eliding does
    // not shift the layout.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_menu = new CoversActionMenu({}, this);
    line->addWidget(m_thumb);
    line->addWidget(m_title, 1);
    line->addSpacing(8);
    line->addWidget(m_menu);
    refresh();
}

void ChapterArtworkRow::setImagePicker(ImagePicker picker)
{
    imagePicker() = std::move(picker);
}

void ChapterArtworkRow::setBookmark(const Bookmark& bookmark, int index)
{
    // The row keeps a copy, so the list must call this after a change of the chapter or of its
    // place; the index feeds the name of an untitled chapter.
    m_bookmark = bookmark;
    m_index = index;
    refresh();
}

QString ChapterArtworkRow::displayTitle() const
{
    if (!m_bookmark.title.isEmpty())
        return m_bookmark.title;
    // The placeholder is replaced by hand with the one-based number: index 0 gives "Chapter 1" in
    // the English text.
    return Localization::text("metadata.chapter.artwork.untitled", "Chapter %d",
                              "Name of a chapter without a title in the covers popover")
        .replace(QLatin1String("%d"), QString::number(m_index + 1));
}

bool ChapterArtworkRow::isThumbHovering() const
{
    return static_cast<const ChapterRowThumb*>(m_thumb)->hovering;
}

std::optional<QImage> ChapterArtworkRow::thumbnail() const
{
    return static_cast<const ChapterRowThumb*>(m_thumb)->image();
}

void ChapterArtworkRow::refresh()
{
    const bool artwork = hasArtwork();
    static_cast<RowTitleLabel*>(m_title)->setFullText(displayTitle());
    setAccessibleName(displayTitle());
    setAccessibleDescription(artwork ? Localization::text("metadata.chapter.artwork.row.preview",
                                                          "Preview chapter cover",
                                                          "Accessibility hint of a chapter with its own cover")
                                     : QString());
    setToolTip(artwork ? Localization::text("metadata.chapter.artwork.row.preview.tooltip",
                                            "Click to view this cover larger",
                                            "Tooltip of a cover that can be shown larger")
                       : QString());
    setCursor(artwork ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // A cover may arrive while the pointer rests on the well, and no new HoverEnter would come to
    // clear the plus.
    if (artwork)
        static_cast<ChapterRowThumb*>(m_thumb)->hovering = false;
    m_thumb->setCursor(artwork ? Qt::PointingHandCursor : Qt::PointingHandCursor);
    // The menu keeps these callbacks; should one run after the row is gone, the QPointer makes it
    // do nothing.
    QPointer<ChapterArtworkRow> self(this);
    m_menu->setOptions({artwork, CoverGlyphs::Glyph::Photo, 13, [self] { if (self) self->pickImage(); },
                        [self] { if (self) self->pickImage(); }, [self] { if (self) self->saveImage(); },
                        [self] { if (self) self->removeImage(); }});
    m_menu->setHovering(m_hovering);
    m_thumb->update();
    update();
}

QString ChapterArtworkRow::accessibleValueText() const
{
    return hasArtwork() ? Localization::text("outline.icon.chapter.artwork", "This chapter has its own cover",
                                             "Accessibility value of a chapter with its own cover")
                        : QString();
}

QList<CoverActionsHost::Action> ChapterArtworkRow::coverActions() const
{
    // The list is made in a const method but its entries change the chapter, hence the cast. They
    // hold a plain pointer, so they may be run only while the row exists.
    auto* self = const_cast<ChapterArtworkRow*>(this);
    const QString change = Localization::text("covers.menu.change", "Change\u2026",
                                              "Universal covers menu: replace the current image with a newly picked one");
    if (!hasArtwork())
        return {{Localization::text("covers.menu.add", "Add\u2026", "Universal covers menu: pick an image file to add"),
                 [self] { self->pickImage(); }}};
    return {{change, [self] { self->pickImage(); }},
            {Localization::text("covers.menu.save", "Save\u2026",
                                "Universal covers menu: save the current image to a file on disk"),
             [self] { self->saveImage(); }},
            {Localization::text("covers.menu.remove", "Remove", "Universal covers menu: remove the current image"),
             [self] { self->removeImage(); }}};
}

std::shared_ptr<BookmarksUndoManager> ChapterArtworkRow::undoManager() const
{
    // Fetched anew for each use instead of being stored, and null when the host gives none.
    return m_context.undoManager ? m_context.undoManager() : nullptr;
}

void ChapterArtworkRow::preview()
{
    // Hands over the stored bytes rather than the small thumbnail, so the lightbox has the full
    // cover to decode.
    if (m_bookmark.artworkData && m_onPreview)
        m_onPreview(*m_bookmark.artworkData);
}

void ChapterArtworkRow::applyImage(const std::optional<QByteArray>& jpeg, const std::optional<QUrl>& source)
{
    const std::shared_ptr<BookmarksUndoManager> undo = undoManager();
    if (!undo || !m_context.store)
        return;
    // When the image could not be normalised, jpeg is none and is passed on like that, with the
    // source. The new cover shows once the list hands the chapter back.
    applyChapterArtwork({NormalizedChapterArtworkItem {jpeg, source}}, {m_bookmark.id}, m_context.store, *undo);
}

void ChapterArtworkRow::pickImage()
{
    // The row may be rebuilt, or its popover closed, while the panel is open:
    // what follows uses copies, so the chosen file is taken all the same.
    const std::function<void(const QUuid&)> didPick = m_onDidPick;
    const std::shared_ptr<BookmarksStore> store = m_context.store;
    const std::shared_ptr<BookmarksUndoManager> undo = undoManager();
    const auto chapter = m_bookmark.id;
    if (m_context.panelOpening)
        m_context.panelOpening();
    const std::optional<PickedChapterArtwork> picked =
        imagePicker() ? imagePicker()(CoverFiles::panelOwner(this))
                      : pickChapterArtworkImage(CoverFiles::panelOwner(this));
    if (picked && store && undo) {
        std::optional<QByteArray> jpeg;
        if (const auto normalized = ChapterArtworkNormalizer::normalize(picked->data))
            jpeg = normalized->jpegData;
        applyChapterArtwork({NormalizedChapterArtworkItem {jpeg, picked->url}}, {chapter}, store, *undo);
    }
    // Called after a cancelled panel too, so the host learns in either case that it has closed.
    // Like the lines above it, it uses the copies and no member.
    if (didPick)
        didPick(chapter);
}

void ChapterArtworkRow::saveImage()
{
    if (!m_bookmark.artworkData || m_bookmark.artworkData->isEmpty())
        return;
    const QByteArray bytes = *m_bookmark.artworkData;
    // Built from the shown title, so an untitled chapter is saved under its numbered name;
    // sanitising comes before the extension is added.
    const QString name = sanitizeFileName(displayTitle()) + QLatin1Char('.')
                         + CoverFiles::extensionOf(bytes, QStringLiteral("img"));
    if (m_context.panelOpening)
        m_context.panelOpening();
    // panelClosed goes along as the callback for the save panel, while a choose-image panel
    // reports through m_onDidPick.
    CoverFiles::saveToChosenFile(this, bytes, name, QString(), m_context.panelClosed);
}

void ChapterArtworkRow::removeImage()
{
    const std::shared_ptr<BookmarksUndoManager> undo = undoManager();
    if (!undo || !m_context.store)
        return;
    removeChapterArtwork({m_bookmark.id}, m_context.store, *undo);
}

bool ChapterArtworkRow::acceptsDrop(const QMimeData* mime)
{
    if (!mime)
        return false;
    if (mime->hasImage())
        return true;
    for (const char* type : kRowImageTypes)
        if (mime->hasFormat(QLatin1String(type)))
            return true;
    // A local file is accepted whatever its type, because its contents are not looked at during
    // the drag; handleDrop finds out on the worker whether it is an image.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

bool ChapterArtworkRow::handleDrop(const QMimeData* mime)
{
    if (!mime)
        return false;
    // The drop's contents are copied now; reading and re-encoding run off the GUI thread.
    std::optional<QUrl> source;
    // A file wins over image data in the same drop, and only the first local one counts: of three
    // files dropped on a row, two are ignored.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) {
            source = url;
            break;
        }
    QByteArray data;
    if (!source) {
        for (const char* type : kRowImageTypes)
            if (mime->hasFormat(QLatin1String(type))) {
                data = mime->data(QLatin1String(type));
                break;
            }
        if (data.isEmpty() && mime->hasImage()) {
            const QImage image = qvariant_cast<QImage>(mime->imageData());
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
        // Nothing to read: no work is started, and dropHandled does not follow.
        if (data.isEmpty())
            return acceptsDrop(mime);
    }
    using Outcome = std::optional<std::optional<QByteArray>>; // none: stop silently
    // A child of the row, so it goes away with it and the result is then dropped; the worker
    // itself runs on with its own copies.
    auto* watcher = new QFutureWatcher<Outcome>(this);
    const QUuid id = m_bookmark.id;
    // Connected before setFuture, so a task that finishes quickly is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, source, id] {
        const Outcome outcome = watcher->result();
        watcher->deleteLater();
        // The row may meanwhile have been given another chapter, which must not get this image.
        if (outcome && id == m_bookmark.id)
            applyImage(*outcome, source);
        // Sent also when nothing was applied.
        emit dropHandled();
    });
    // Captures by value and touches no member, since the row belongs to the GUI thread and may be
    // deleted meanwhile.
    watcher->setFuture(QtConcurrent::run([source, data]() -> Outcome {
        QByteArray bytes = data;
        if (source) {
            QFile file(source->toLocalFile());
            if (!file.open(QIODevice::ReadOnly))
                return std::nullopt;
            bytes = file.readAll();
        }
        if (!opensAsImage(bytes))
            return std::nullopt;
        const auto normalized = ChapterArtworkNormalizer::normalize(bytes);
        // The explicit inner optional matters: a bare nullopt would empty the outer one and read
        // as "stop", whereas here the bytes opened as an image but gave no JPEG, and that outcome
        // is still applied.
        return std::optional<QByteArray>(normalized ? std::optional<QByteArray>(normalized->jpegData) : std::nullopt);
    }));
    return true;
}

void ChapterArtworkRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor accent = palette().color(QPalette::Highlight);
    if (m_dropTargeted) {
        p.setPen(QPen(accent, 1));
        p.setBrush(Symbols::withOpacity(accent, 0.15));
        p.drawRoundedRect(box, 6, 6);
    } else if (m_hovering) {
        p.setPen(Qt::NoPen);
        p.setBrush(Symbols::withOpacity(palette().color(QPalette::Text), 0.06));
        p.drawRoundedRect(box, 6, 6);
    }
}

void ChapterArtworkRow::enterEvent(QEnterEvent* event)
{
    CoverActionsHost::enterEvent(event);
    m_hovering = true;
    m_menu->setHovering(true);
    update();
}

void ChapterArtworkRow::leaveEvent(QEvent* event)
{
    CoverActionsHost::leaveEvent(event);
    m_hovering = false;
    m_menu->setHovering(false);
    update();
}

void ChapterArtworkRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Clicks on the thumbnail arrive here too, since the thumb ignores them; without artwork
    // preview() does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        preview();
}

void ChapterArtworkRow::resizeEvent(QResizeEvent* event)
{
    CoverActionsHost::resizeEvent(event);
    static_cast<RowTitleLabel*>(m_title)->elide();
}

void ChapterArtworkRow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!acceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_dropTargeted = true;
    update();
}

void ChapterArtworkRow::dragLeaveEvent(QDragLeaveEvent* event)
{
    CoverActionsHost::dragLeaveEvent(event);
    m_dropTargeted = false;
    update();
}

void ChapterArtworkRow::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event when a drop ends the drag, so the highlight is cleared here.
    m_dropTargeted = false;
    update();
    // True means that the drop was taken, not that a cover was set; that is settled later, when
    // the worker is done.
    if (handleDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}
