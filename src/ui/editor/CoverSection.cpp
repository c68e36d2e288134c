#include "ui/editor/CoverSection.h"

#include "import/tags/ImageCoding.h"
#include "model/TextHelpers.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/CompletionCheckmark.h"
#include "ui/components/Symbols.h"
#include "ui/editor/BookMetadataEditorViewModel.h"
#include "ui/editor/CoverInfoBadge.h"

#include <QAccessibleWidget>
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
#include <QSaveFile>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent>

namespace {

constexpr int kWell = 200;
// The drag-over spring: response 0.28 s, damping 0.75; it has come to rest
// (within a thousandth) after 0.45 s.
constexpr double kSpringResponse = 0.28;
constexpr double kSpringDamping = 0.75;
constexpr int kSpringMs = 450;
// Veil and badge fade in and out over 0.18 s.
constexpr int kHoverFadeMs = 180;
// The empty well's glyph grows to 108 % while a drag is over it.
constexpr double kDragOverScale = 1.08;

qreal dragOverSpringEasing(qreal progress)
{
    if (progress >= 1.0)
        return 1.0;
    return CheckmarkGeometry::dampedSpring(progress * kSpringMs / 1000.0, kSpringResponse, kSpringDamping);
}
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

// The cover scaled to fit `area` whole, centred in it.
QRectF fittedCover(const QSize& image, const QRectF& area)
{
    const QSizeF fitted = QSizeF(image).scaled(area.size(), Qt::KeepAspectRatio);
    return {area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2, fitted.width(),
            fitted.height()};
}

QColor blend(const QColor& from, const QColor& to, double amount)
{
    const double t = std::clamp(amount, 0.0, 1.0);
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

// An empty well: a picture frame with a mountain, in the tertiary colour; as a
// drag comes over the well (`dragOver` from 0 to 1) it takes the accent colour
// and grows to 108 %.
void paintPlaceholder(QPainter& p, const QRectF& area, const QPalette& palette, double dragOver)
{
    const QColor ink = blend(Symbols::tertiary(palette), palette.color(QPalette::Highlight), dragOver);
    const QRectF frame(area.center().x() - 28, area.center().y() - 22 - 15, 56, 44);
    const double scale = 1.0 + (kDragOverScale - 1.0) * dragOver;
    p.save();
    p.translate(frame.center());
    p.scale(scale, scale);
    p.translate(-frame.center());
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
    p.restore();
}

// The well's role follows whether it offers the preview; its press toggles it.
class CoverWellAccessible : public QAccessibleWidget {
public:
    explicit CoverWellAccessible(CoverWell* well) : QAccessibleWidget(well, QAccessible::Client) { }

    QAccessible::Role role() const override
    {
        return well()->offersPreview() ? QAccessible::Button : QAccessible::Client;
    }
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (well()->offersPreview())
            names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && well()->offersPreview())
            emit well()->accessiblePress();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    CoverWell* well() const { return static_cast<CoverWell*>(widget()); }
};

QAccessibleInterface* coverWellAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("CoverWell") && object && object->isWidgetType())
        return new CoverWellAccessible(static_cast<CoverWell*>(object));
    return nullptr;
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
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(coverWellAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    m_well = new CoverWell(this);
    m_well->setObjectName(QStringLiteral("editor.cover.dropzone"));
    connect(m_well, &CoverWell::accessiblePress, this, &CoverPreviewSection::togglePreview);
    m_well->setFixedSize(kWell, kWell);
    m_well->setAcceptDrops(true);
    m_well->setAttribute(Qt::WA_Hover);
    m_well->setMouseTracking(true);
    m_well->installEventFilter(this);
    column->addWidget(m_well);
    // Names the drawn cover for assistive technology; the pointer and drops
    // pass through it to the well.
    m_imageLayer = new QWidget(m_well);
    m_imageLayer->setObjectName(QStringLiteral("editor.cover.image"));
    m_imageLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_imageLayer->hide();
    m_badge = new CoverInfoBadge(m_well);
    auto* effect = new QGraphicsOpacityEffect(m_badge);
    effect->setOpacity(0);
    m_badge->setGraphicsEffect(effect);
    m_badge->hide();

    m_dragSpring = new QVariantAnimation(this);
    m_dragSpring->setDuration(kSpringMs);
    m_dragSpring->setEasingCurve(dragOverSpring());
    m_veilFade = new QVariantAnimation(this);
    m_badgeFade = new QVariantAnimation(this);
    for (QVariantAnimation* fade : {m_veilFade, m_badgeFade}) {
        fade->setDuration(kHoverFadeMs);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
    }
    for (QVariantAnimation* animation : {m_dragSpring, m_veilFade, m_badgeFade}) {
        connect(animation, &QVariantAnimation::valueChanged, this,
                [this, animation](const QVariant& value) { applyValue(animation, value.toDouble(), false); });
        connect(animation, &QVariantAnimation::finished, this,
                [this, animation] { applyValue(animation, animation->endValue().toDouble(), true); });
    }

    // Reduce Motion turned on mid-way: what runs jumps to its end.
    connect(&AppearancePrefs::shared(), &AppearancePrefs::reduceMotionChanged, this, [this](bool reduce) {
        if (!reduce)
            return;
        for (QVariantAnimation* animation : {m_dragSpring, m_veilFade, m_badgeFade}) {
            if (animation->state() == QAbstractAnimation::Running) {
                animation->stop();
                applyValue(animation, animation->endValue().toDouble(), true);
            }
        }
    });
    connect(vm, &BookMetadataEditorViewModel::coverImageDataChanged, this, &CoverPreviewSection::decodeCover);
    decodeCover();
}

QEasingCurve CoverPreviewSection::dragOverSpring()
{
    QEasingCurve spring;
    spring.setCustomType(dragOverSpringEasing);
    return spring;
}

int CoverPreviewSection::dragOverSpringMs()
{
    return kSpringMs;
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
    m_well->setOffersPreview(preview);
    m_imageLayer->setAccessibleName(
        Localization::text("metadata.cover.image", "Cover image", "Cover image accessibility label"));
    if (m_cachedImage)
        m_imageLayer->setGeometry(fittedCover(m_cachedImage->size(), QRectF(0, 0, kWell, kWell)).toAlignedRect());
    m_imageLayer->setVisible(m_cachedImage.has_value());
    if (preview && m_cachedImage) {
        m_badge->setValues(m_vm->coverImageData(), m_cachedImage->size(), AppearancePrefs::isDark(palette()), false);
        m_badge->move((kWell - m_badge->width()) / 2, kWell - 10 - m_badge->height());
    }
    // Only the pointer's own coming and going is animated; a cover that
    // appears or goes while the pointer rests on the well shows at once.
    followHover(false);
    m_well->update();
}

void CoverPreviewSection::setHoveringCover(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    followHover(true);
}

void CoverPreviewSection::setDragOver(bool over)
{
    if (over == m_dragOver)
        return;
    m_dragOver = over;
    moveTo(m_dragSpring, m_dragOverProgress, over ? 1.0 : 0.0, true);
}

void CoverPreviewSection::followHover(bool animate)
{
    const bool preview = m_owner->hasCoverPreview();
    moveTo(m_veilFade, m_veilOpacity, m_hovering && preview ? 1.0 : 0.0, animate);
    const auto* effect = static_cast<QGraphicsOpacityEffect*>(m_badge->graphicsEffect());
    const double badgeOpacity = m_badge->isVisibleTo(m_well) ? effect->opacity() : 0.0;
    moveTo(m_badgeFade, badgeOpacity, m_hovering && preview && m_cachedImage ? 1.0 : 0.0, animate);
}

void CoverPreviewSection::moveTo(QVariantAnimation* animation, double current, double target, bool animate)
{
    const bool running = animation->state() == QAbstractAnimation::Running;
    if (running && animation->endValue().toDouble() == target)
        return;
    animation->stop();
    if (!animate || AppearancePrefs::shared().reduceMotion() || !isVisible() || current == target) {
        applyValue(animation, target, true);
        return;
    }
    if (animation == m_badgeFade)
        m_badge->show();
    animation->setStartValue(current);
    animation->setEndValue(target);
    animation->start();
}

void CoverPreviewSection::applyValue(QVariantAnimation* animation, double value, bool settled)
{
    if (animation == m_dragSpring) {
        m_dragOverProgress = value;
    } else if (animation == m_veilFade) {
        m_veilOpacity = value;
    } else if (animation == m_badgeFade) {
        static_cast<QGraphicsOpacityEffect*>(m_badge->graphicsEffect())->setOpacity(std::clamp(value, 0.0, 1.0));
        if (settled)
            m_badge->setVisible(value > 0.0);
    }
    m_well->update();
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
        const QRectF target = fittedCover(m_cachedImage->size(), area);
        p.save();
        p.setClipPath(inner);
        p.drawImage(target, *m_cachedImage);
        if (m_veilOpacity > 0.0) {
            // Black at 25 % with a white magnifying glass, faded as a whole.
            p.setOpacity(std::clamp(m_veilOpacity, 0.0, 1.0));
            p.fillPath(inner, QColor(0, 0, 0, 64));
            p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            const QPointF c = area.center() - QPointF(3, 3);
            p.drawEllipse(c, 10, 10);
            p.drawLine(c + QPointF(7.5, 7.5), c + QPointF(15, 15));
        }
        p.restore();
    } else {
        paintPlaceholder(p, area, palette(), m_dragOverProgress);
    }
    const QColor outline = Symbols::withOpacity(Symbols::secondary(palette()), dark ? 0.22 : 0.28);
    p.setPen(QPen(outline, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(inner);
    if (m_dragOverProgress > 0.0) {
        p.setPen(QPen(
            Symbols::withOpacity(palette().color(QPalette::Highlight), std::clamp(m_dragOverProgress, 0.0, 1.0)), 2));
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
        setHoveringCover(true);
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        setHoveringCover(false);
        break;
    case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        if (acceptsDrop(e->mimeData())) {
            e->acceptProposedAction();
            setDragOver(true);
        }
        return true;
    }
    case QEvent::DragLeave:
        setDragOver(false);
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        setDragOver(false);
        if (handleDrop(e->mimeData()))
            e->acceptProposedAction();
        else
            e->ignore();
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
