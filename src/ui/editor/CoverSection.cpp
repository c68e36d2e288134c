#include "ui/editor/CoverSection.h"

#include "import/tags/ImageCoding.h"
#include "model/TextHelpers.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/editor/BookMetadataEditorViewModel.h"
#include "ui/editor/CoverInfoBadge.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QSaveFile>
#include <QScreen>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

constexpr int kWell = 200;
const char* const kImageTypes[] = {"image/png", "image/tiff", "image/jpeg"};

// Reads a whole file off the GUI thread (and, when asked, checks that it
// holds an image); `then` runs on the GUI thread with the bytes, while
// `context` lives, and not at all when the read or the check fails.
void readCoverFile(QObject* context, const QUrl& url, bool requireImage, std::function<void(const QByteArray&)> then)
{
    auto* watcher = new QFutureWatcher<std::optional<QByteArray>>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)] {
        const std::optional<QByteArray> bytes = watcher->result();
        watcher->deleteLater();
        if (bytes)
            then(*bytes);
    });
    watcher->setFuture(QtConcurrent::run([path = url.toLocalFile(), requireImage]() -> std::optional<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QByteArray bytes = file.readAll();
        if (requireImage && !BookMetadataEditorViewModel::holdsImage(bytes))
            return std::nullopt;
        return bytes;
    }));
}

// An empty well: a picture frame with a mountain, in the tertiary colour.
void paintPlaceholder(QPainter& p, const QRectF& area, const QPalette& palette, bool dragOver)
{
    const QColor ink = dragOver ? palette.color(QPalette::Highlight) : Symbols::tertiary(palette);
    const QRectF frame(area.center().x() - 28, area.center().y() - 22 - 15, 56, 44);
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 6, 6);
    QPainterPath hill;
    hill.moveTo(frame.left() + 6, frame.bottom() - 6);
    hill.lineTo(frame.left() + 22, frame.top() + 18);
    hill.lineTo(frame.left() + 34, frame.bottom() - 14);
    hill.lineTo(frame.left() + 40, frame.top() + 24);
    hill.lineTo(frame.right() - 6, frame.bottom() - 6);
    p.drawPath(hill);
    p.drawEllipse(QPointF(frame.right() - 14, frame.top() + 12), 4, 4);
}

} // namespace

// ------------------------------------------------------------------ wrapper

CoverSectionView::CoverSectionView(BookMetadataEditorViewModel* vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    setObjectName(QStringLiteral("editor.cover"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_section = new CoverPreviewSection(vm, this, this);
    column->addWidget(m_section, 0, Qt::AlignHCenter | Qt::AlignTop);
    column->addStretch(1);
    syncHasCoverPreview();
    connect(vm, &BookMetadataEditorViewModel::coverImageDataChanged, this, &CoverSectionView::syncHasCoverPreview);
}

void CoverSectionView::syncHasCoverPreview()
{
    m_hasCoverPreview = m_vm->coverImageData().has_value();
    m_section->refresh();
}

void CoverSectionView::coverSet()
{
    m_hasCoverPreview = true;
    ++m_coverVersion;
    m_section->refresh();
}

void CoverSectionView::coverCleared()
{
    m_hasCoverPreview = false;
    ++m_coverVersion;
    m_section->refresh();
}

void CoverSectionView::pickCover()
{
    auto* dialog = new QFileDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setMimeTypeFilters({QStringLiteral("image/jpeg"), QStringLiteral("image/png"), QStringLiteral("image/tiff"),
                                QStringLiteral("image/webp"), QStringLiteral("image/gif"),
                                QStringLiteral("image/bmp")});
    QPointer<CoverSectionView> self(this);
    connect(dialog, &QFileDialog::urlsSelected, this, [self](const QList<QUrl>& urls) {
        if (self && !urls.isEmpty())
            self->takePickedFile(urls.first());
    });
    dialog->open();
}

void CoverSectionView::takePickedFile(const QUrl& url)
{
    // The picked file goes to the intake as it is.
    readCoverFile(this, url, false, [this, url](const QByteArray& bytes) {
        m_vm->setCoverImage(bytes, url);
        coverSet();
    });
}

// ------------------------------------------------------------------ section

CoverPreviewSection::CoverPreviewSection(BookMetadataEditorViewModel* vm, CoverSectionView* owner, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_owner(owner)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_well = new QWidget(this);
    m_well->setObjectName(QStringLiteral("editor.cover.dropzone"));
    m_well->setFixedSize(kWell, kWell);
    m_well->setAcceptDrops(true);
    m_well->setAttribute(Qt::WA_Hover);
    m_well->setMouseTracking(true);
    m_well->installEventFilter(this);
    column->addWidget(m_well);
    m_badge = new CoverInfoBadge(m_well);
    auto* effect = new QGraphicsOpacityEffect(m_badge);
    effect->setOpacity(0);
    m_badge->setGraphicsEffect(effect);
    m_badge->hide();
    connect(vm, &BookMetadataEditorViewModel::coverImageDataChanged, this, &CoverPreviewSection::decodeCover);
    decodeCover();
}

void CoverPreviewSection::decodeCover()
{
    // A newer change makes every earlier decoding stale.
    const quint64 generation = ++m_generation;
    const std::optional<QByteArray> bytes = m_vm->coverImageData();
    if (!bytes) {
        m_cachedImage.reset();
        refresh();
        return;
    }
    auto* watcher = new QFutureWatcher<std::optional<QImage>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        const std::optional<QImage> image = watcher->result();
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        m_cachedImage = image;
        refresh();
    });
    watcher->setFuture(QtConcurrent::run([data = *bytes]() -> std::optional<QImage> {
        if (data.isEmpty())
            return std::nullopt;
        return ImageCoding::decode(data);
    }));
}

void CoverPreviewSection::refresh()
{
    const bool preview = m_owner->hasCoverPreview();
    m_well->setAccessibleName(
        Localization::text("metadata.cover.dropzone", "Cover Drop Zone", "Cover drop zone accessibility label"));
    m_well->setAccessibleDescription(
        preview ? Localization::text("metadata.cover.dropzone.hint.preview", "Tap to view full-size cover",
                                     "Drop zone hint with cover")
                : Localization::text("metadata.cover.dropzone.hint.empty", "Drag an image here to add a cover",
                                     "Drop zone hint without cover"));
    m_well->setCursor(preview ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const bool badge = preview && m_cachedImage;
    if (badge) {
        m_badge->setValues(m_vm->coverImageData(), m_cachedImage->size(), AppearancePrefs::isDark(palette()), false);
        m_badge->move((kWell - m_badge->width()) / 2, kWell - 10 - m_badge->height());
    }
    fadeBadge(badge && m_hovering);
    m_well->update();
}

void CoverPreviewSection::fadeBadge(bool show)
{
    auto* effect = static_cast<QGraphicsOpacityEffect*>(m_badge->graphicsEffect());
    const double target = show ? 1.0 : 0.0;
    if (m_badgeFade && m_badgeFade->endValue().toDouble() == target)
        return;
    if (m_badgeFade)
        m_badgeFade->stop();
    if (show)
        m_badge->show();
    if (AppearancePrefs::shared().reduceMotion() || !isVisible()) {
        effect->setOpacity(target);
        m_badge->setVisible(show);
        return;
    }
    // Fades in and out over 0.18 s.
    if (!m_badgeFade) {
        m_badgeFade = new QPropertyAnimation(effect, "opacity", this);
        m_badgeFade->setDuration(180);
        m_badgeFade->setEasingCurve(QEasingCurve::InOutQuad);
        connect(m_badgeFade, &QPropertyAnimation::finished, this, [this] {
            if (m_badgeFade->endValue().toDouble() == 0.0)
                m_badge->hide();
        });
    }
    m_badgeFade->setStartValue(effect->opacity());
    m_badgeFade->setEndValue(target);
    m_badgeFade->start();
}

void CoverPreviewSection::paintWell(QWidget* well)
{
    QPainter p(well);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool dark = AppearancePrefs::isDark(palette());
    const QRectF area(0.5, 0.5, kWell - 1, kWell - 1);
    QPainterPath outer;
    outer.addRoundedRect(area, 12, 12);
    p.fillPath(outer, palette().color(QPalette::Window));
    p.fillPath(outer, QColor(0, 0, 0, int(std::lround((dark ? 0.13 : 0.10) * 255))));
    QPainterPath inner;
    inner.addRoundedRect(area, 10, 10);
    if (m_cachedImage) {
        const QSizeF fitted = QSizeF(m_cachedImage->size()).scaled(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        p.save();
        p.setClipPath(inner);
        p.drawImage(target, *m_cachedImage);
        if (m_hovering && m_owner->hasCoverPreview()) {
            p.fillPath(inner, QColor(0, 0, 0, 64));
            // A magnifying glass.
            p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            const QPointF c = area.center() - QPointF(3, 3);
            p.drawEllipse(c, 10, 10);
            p.drawLine(c + QPointF(7.5, 7.5), c + QPointF(15, 15));
        }
        p.restore();
    } else {
        paintPlaceholder(p, area, palette(), m_dragOver);
    }
    const QColor outline = Symbols::withOpacity(Symbols::secondary(palette()), dark ? 0.22 : 0.28);
    p.setPen(QPen(outline, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(inner);
    if (m_dragOver) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.drawPath(inner);
    }
}

void CoverPreviewSection::togglePreview()
{
    if (!m_owner->hasCoverPreview())
        return;
    if (m_popover && m_popover->isVisible()) {
        m_popover->hide();
        return;
    }
    if (!m_popover) {
        m_popover = new QFrame(m_well, Qt::Popup);
        m_popover->setObjectName(QStringLiteral("editor.cover.preview"));
        m_popover->setAttribute(Qt::WA_DeleteOnClose, false);
        m_popover->setFrameShape(QFrame::StyledPanel);
        auto* layout = new QVBoxLayout(m_popover);
        layout->setContentsMargins(12, 12, 12, 12);
        auto* label = new QLabel(m_popover);
        label->setObjectName(QStringLiteral("editor.cover.preview.image"));
        layout->addWidget(label);
    }
    auto* label = m_popover->findChild<QLabel*>(QStringLiteral("editor.cover.preview.image"));
    if (m_cachedImage) {
        const qreal dpr = devicePixelRatioF();
        const QSize box = m_cachedImage->size().scaled(QSize(500, 500), Qt::KeepAspectRatio);
        const QSize shown =
            m_cachedImage->width() <= 500 && m_cachedImage->height() <= 500 ? m_cachedImage->size() : box;
        QPixmap pixmap =
            QPixmap::fromImage(m_cachedImage->scaled(shown * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(dpr);
        label->setPixmap(pixmap);
        label->show();
    } else {
        label->clear();
        label->hide();
    }
    m_popover->adjustSize();
    // To the trailing side of the well.
    QPoint origin = m_well->mapToGlobal(QPoint(m_well->width() + 4, (m_well->height() - m_popover->height()) / 2));
    if (const QScreen* screen = m_well->screen()) {
        const QRect area = screen->availableGeometry();
        origin.setX(std::min(origin.x(), area.right() - m_popover->width()));
        origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() - m_popover->height())));
    }
    m_popover->move(origin);
    m_popover->show();
}

bool CoverPreviewSection::acceptsDrop(const QMimeData* mime)
{
    if (!mime)
        return false;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            return true;
    if (mime->hasImage())
        return true;
    for (const char* type : kImageTypes)
        if (mime->hasFormat(QString::fromLatin1(type)))
            return true;
    return false;
}

bool CoverPreviewSection::handleDrop(const QMimeData* mime)
{
    if (!mime)
        return false;
    // First pass: the first file URL.
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        // A file that cannot be read or holds no image does nothing.
        readCoverFile(this, url, true, [this, url](const QByteArray& bytes) {
            m_vm->setCoverImage(bytes, url);
            m_owner->coverSet();
        });
        return true;
    }
    // Second pass: image data, handed to the intake unchecked.
    QByteArray data;
    for (const char* type : kImageTypes) {
        if (mime->hasFormat(QString::fromLatin1(type))) {
            data = mime->data(QString::fromLatin1(type));
            break;
        }
    }
    if (data.isEmpty())
        data = BookMetadataEditorViewModel::imageObjectAsPng(mime).value_or(QByteArray());
    if (data.isEmpty())
        return acceptsDrop(mime);
    m_vm->setCoverImage(data, std::nullopt);
    m_owner->coverSet();
    return true;
}

std::optional<QUrl> CoverPreviewSection::writeDragFile(const std::optional<QByteArray>& cover)
{
    if (!cover || cover->isEmpty())
        return std::nullopt;
    const QString ext = imageFileExtension(*cover).value_or(QStringLiteral("jpg"));
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("cover.") + ext);
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(*cover);
        file.commit();
    }
    if (!QFile::exists(path))
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

void CoverPreviewSection::startCoverDrag()
{
    if (!m_cachedImage)
        return;
    auto* mime = new QMimeData;
    if (const std::optional<QUrl> url = writeDragFile(m_vm->coverImageData()))
        mime->setUrls({*url});
    auto* drag = new QDrag(m_well);
    drag->setMimeData(mime);
    const QSize thumb = m_cachedImage->size().scaled(QSize(150, 150), Qt::KeepAspectRatio);
    drag->setPixmap(QPixmap::fromImage(m_cachedImage->scaled(thumb, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    drag->exec(Qt::CopyAction);
}

void CoverPreviewSection::removeCover()
{
    m_vm->removeCoverImage();
    m_owner->coverCleared();
}

bool CoverPreviewSection::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_well)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint:
        paintWell(m_well);
        return true;
    case QEvent::Enter:
    case QEvent::HoverEnter:
        m_hovering = true;
        refresh();
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        m_hovering = false;
        refresh();
        break;
    case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        if (acceptsDrop(e->mimeData())) {
            e->acceptProposedAction();
            m_dragOver = true;
            m_well->update();
        }
        return true;
    }
    case QEvent::DragLeave:
        m_dragOver = false;
        m_well->update();
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        m_dragOver = false;
        if (handleDrop(e->mimeData()))
            e->acceptProposedAction();
        else
            e->ignore();
        m_well->update();
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            m_pressed = true;
            m_pressPos = e->position().toPoint();
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (m_pressed
            && (e->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            m_pressed = false;
            startCoverDrag();
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (m_pressed && e->button() == Qt::LeftButton)
            togglePreview();
        m_pressed = false;
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
