/*
 * Draws a cover thumbnail or a placeholder and turns mouse and keyboard input into a popover, a
 * drag or a context menu. New bytes go through setCoverData to a decode on a worker thread; its
 * result lands in m_cachedImage, and refresh then brings the badge, focus policy and accessibility
 * text into line. The input handlers ask showsCover() before they touch the optional bytes and
 * image. Hover and wiggle are two animations that store a number and request a repaint, so
 * paintEvent only reads state. Bytes, image and generation counter are changed on the GUI thread
 * alone.
 */
#include "ui/lookup/detail/LookupCoverPreview.h"

#include "model/TextHelpers.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/Mnemonics.h"
#include "ui/components/Symbols.h"
#include "ui/editor/CoverInfoBadge.h"
#include "ui/lookup/detail/LookupCoverActions.h"
#include "ui/lookup/detail/LookupPopover.h"
#include "ui/lookup/detail/LookupSymbols.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent>

LookupCoverPreview::LookupCoverPreview(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("lookup.cover.preview"));
    setFixedSize(side, side);
    // Without tracking, moves arrive only while a button is held, and mouseMoveEvent could not
    // start the hover for a cover that appears under a resting pointer.
    setMouseTracking(true);
    // The badge is drawn by the preview at the hover's opacity.
    m_badge = new CoverInfoBadge(this);
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The badge is a real widget for its layout and drawing but stays off the screen; paintEvent
    // grabs it as a picture, which can be faded.
    m_badge->setAttribute(Qt::WA_DontShowOnScreen);
    m_badge->hide();

    m_hoverFade = new QVariantAnimation(this);
    m_hoverFade->setDuration(180);
    m_hoverFade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_hoverFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_hoverProgress = v.toDouble();
        update();
    });
    m_wiggle = new QVariantAnimation(this);
    m_wiggle->setDuration(500);
    m_wiggle->setStartValue(0.0);
    m_wiggle->setEndValue(1.0);
    connect(m_wiggle, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        // A damped swing in degrees: three full swings over the run, with the reach shrinking to
        // 0. At t = 1/12 the sine is 1 and the angle is 10 × 11/12, about 9.2; at t = 1 it is 0.
        m_wiggleAngle = 10.0 * std::sin(t * 6 * M_PI) * (1.0 - t);
        update();
    });
    connect(m_wiggle, &QVariantAnimation::finished, this, [this] {
        m_wiggleAngle = 0;
        update();
    });
    // Run once now and again on a language change. refresh is part of it because it sets the
    // translated accessibility description.
    auto retranslate = [this] {
        setAccessibleName(Localization::text("metadata.lookup.cover.preview.label", "Cover art"));
        refresh();
    };
    connect(&Localization::shared(), &Localization::languageChanged, this, retranslate);
    retranslate();
}

void LookupCoverPreview::setLoadingDetails(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    refresh();
}

void LookupCoverPreview::setCoverData(const std::optional<QByteArray>& data)
{
    m_coverData = data;
    loadCachedCoverImage();
}

// Starts a decode of the current bytes, or clears the image at once when there are none. The
// previous image stays in m_cachedImage until the new decode has finished. coverImageChanged
// follows a clearing or a finished decode, but not a decode that has been overtaken.
void LookupCoverPreview::loadCachedCoverImage()
{
    // Clearing raises the number as well, so a decode still running cannot bring a removed cover
    // back. If bytes A start as 1 and bytes B as 2, a late result for A finds 1 against 2 and is
    // dropped.
    const quint64 generation = ++m_generation;
    if (!m_coverData) {
        m_cachedImage.reset();
        refresh();
        emit coverImageChanged();
        return;
    }
    auto* watcher = new QFutureWatcher<std::optional<QImage>>(this);
    // Connected before setFuture, so that even a decode that ends at once is noticed.
    connect(watcher, &QFutureWatcher<std::optional<QImage>>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // Only the decode of the current bytes counts.
        if (generation != m_generation)
            return;
        m_cachedImage = watcher->result();
        refresh();
        emit coverImageChanged();
    });
    // The worker gets its own handle on the bytes and no pointer to the widget, so the preview may
    // change or be destroyed while it runs.
    watcher->setFuture(QtConcurrent::run([data = *m_coverData]() { return decodeImage(data); }));
    refresh();
}

bool LookupCoverPreview::isPopoverShown() const
{
    return m_popover && m_popover->isVisible();
}

LookupPopover* LookupCoverPreview::popover() const
{
    return m_popover;
}

// Has to run after every change to the bytes or the image, as focus, badge and popover depend on
// whether a cover shows.
void LookupCoverPreview::refresh()
{
    const bool cover = showsCover();
    if (cover) {
        m_badge->setValues(m_coverData, m_cachedImage->size(), AppearancePrefs::isDark(palette()), true);
        m_badge->adjustSize();
        // Centred, with its lower edge 5 px above the bottom of the preview.
        m_badge->move((width() - m_badge->width()) / 2, height() - 5 - m_badge->height());
        setAccessibleDescription(
            Localization::text("metadata.lookup.cover.preview.hint", "Click to preview full-size cover"));
        setFocusPolicy(Qt::StrongFocus);
    } else {
        setAccessibleDescription(QString());
        setFocusPolicy(Qt::NoFocus);
        // Without a cover there is nothing to enlarge or hover over, so an open popover closes and
        // the hover fades out.
        if (m_popover)
            m_popover->close();
        if (m_hovering)
            setHovering(false);
    }
    update();
}

// The cover scaled to fit the square with its proportions kept, and centred. A 600 × 400 image
// fills the width and takes two thirds of the height, with a sixth free above and below.
QRectF LookupCoverPreview::imageRect() const
{
    if (!m_cachedImage || m_cachedImage->isNull())
        return QRectF(rect());
    const QSizeF fitted = QSizeF(m_cachedImage->size()).scaled(QSizeF(side, side), Qt::KeepAspectRatio);
    return QRectF(QPointF((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted);
}

void LookupCoverPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool dark = AppearancePrefs::isDark(palette());
    if (showsCover()) {
        const QRectF target = imageRect();
        QPainterPath clip;
        clip.addRoundedRect(target, 6, 6);
        // A soft shadow of radius 2 under the cover.
        for (int i = 2; i >= 1; --i) {
            // The outer ring is drawn first with alpha 28 / 2 = 14, then the inner one with 28
            // over it, so the shadow darkens towards the cover.
            QPainterPath halo;
            halo.addRoundedRect(target.adjusted(-i, -i, i, i), 6 + i, 6 + i);
            p.fillPath(halo, QColor(0, 0, 0, 28 / i));
        }
        p.save();
        p.setClipPath(clip);
        const qreal dpr = devicePixelRatioF();
        // Scaled to device pixels, not logical ones, so the cover stays sharp on a high-density
        // screen: at a ratio of 2 the picture has twice the target's width and height.
        const QImage scaled =
            m_cachedImage->scaled((target.size() * dpr).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawImage(target, scaled);
        if (m_hoverProgress > 0) {
            // The veil reaches a quarter of full black at the end of the fade, and the magnifying
            // glass brightens with it.
            p.fillPath(clip, QColor(0, 0, 0, int(0.25 * 255 * m_hoverProgress)));
            const QRectF glass(target.center() - QPointF(10, 10), QSizeF(20, 20));
            LookupSymbols::paint(p, LookupSymbol::magnifyingglass, glass,
                                 Symbols::withOpacity(Qt::white, m_hoverProgress));
        }
        // Ends the clip to the cover's shape, so the badge and the focus ring are not cut by it.
        p.restore();
        if (m_hoverProgress > 0) {
            p.save();
            p.setOpacity(m_hoverProgress);
            p.drawPixmap(m_badge->pos(), m_badge->grab());
            p.restore();
        }
        if (hasFocus()) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 2));
            p.drawPath(clip);
        }
        return;
    }
    // The placeholder.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    p.fillPath(shape, QColor(0, 0, 0, dark ? 51 : 20));
    p.setPen(QPen(Symbols::withOpacity(Symbols::secondary(palette()), 0.30), 1));
    p.drawPath(shape);
    // The origin moves to the centre before the rotation, so the symbol, whose rectangle is
    // centred on 0, turns about its own middle.
    p.translate(box.center());
    p.rotate(m_wiggleAngle);
    const QRectF symbol(-18, -18, 36, 36);
    LookupSymbols::paint(p, LookupSymbol::photoOnRectangle, symbol, dark ? QColor(142, 142, 147) : QColor(Qt::white),
                         Symbols::withOpacity(Symbols::secondary(palette()), 0.75));
}

// Fades from the current progress, so a pointer that leaves half way through the fade-in turns it
// back without a jump. With reduced motion, or while the widget is not visible, the end value is
// set directly.
void LookupCoverPreview::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    const double target = hovering ? 1.0 : 0.0;
    m_hoverFade->stop();
    if (AppearancePrefs::shared().reduceMotion() || !isVisible()) {
        m_hoverProgress = target;
        update();
        return;
    }
    m_hoverFade->setStartValue(m_hoverProgress);
    m_hoverFade->setEndValue(target);
    m_hoverFade->start();
}

void LookupCoverPreview::enterEvent(QEnterEvent* event)
{
    // A pointer entering the placeholder starts no hover; if the cover arrives later, the next
    // mouse move does.
    if (showsCover())
        setHovering(true);
    QWidget::enterEvent(event);
}

void LookupCoverPreview::leaveEvent(QEvent* event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void LookupCoverPreview::wiggle()
{
    // The trigger flips even when reduced motion suppresses the animation.
    m_wiggleTrigger = !m_wiggleTrigger;
    if (AppearancePrefs::shared().reduceMotion())
        return;
    m_wiggle->stop();
    m_wiggle->start();
}

// A left press on a cover is only remembered here: moving far enough makes it a drag, releasing it
// inside opens or closes the popover. On the placeholder it wiggles, and m_pressed stays false, so
// the release does nothing more.
void LookupCoverPreview::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (!showsCover()) {
        wiggle();
        return;
    }
    m_pressed = true;
    m_pressPos = event->position().toPoint();
}

void LookupCoverPreview::mouseMoveEvent(QMouseEvent* event)
{
    if (showsCover() && !m_hovering && rect().contains(event->position().toPoint()))
        setHovering(true);
    if (m_pressed && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the drag, because startDrag blocks until the drop; the press is then used
        // up and cannot also toggle the popover.
        m_pressed = false;
        startDrag();
    }
}

void LookupCoverPreview::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pressed) {
        m_pressed = false;
        // Letting go outside the preview cancels the click.
        if (rect().contains(event->position().toPoint()))
            togglePopover();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void LookupCoverPreview::keyPressEvent(QKeyEvent* event)
{
    // Space and Enter do what a click does, but only while a cover shows; otherwise the keys go on
    // to the base class.
    if (showsCover() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        togglePopover();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LookupCoverPreview::startDrag()
{
    if (!showsCover())
        return;
    auto* drag = new QDrag(this);
    // The drag file is written at this point, before the drag begins, and the drag takes ownership
    // of the data. When writing fails the drag still runs but carries no address.
    drag->setMimeData(LookupCoverActions::dragMimeData(*m_coverData));
    const QSize thumb = m_cachedImage->size().scaled(QSize(side, side), Qt::KeepAspectRatio);
    drag->setPixmap(QPixmap::fromImage(m_cachedImage->scaled(thumb, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    drag->exec(Qt::CopyAction);
}

void LookupCoverPreview::togglePopover()
{
    if (!showsCover())
        return;
    // A second click closes the open popover; otherwise a new one is built from the image of this
    // moment.
    if (isPopoverShown()) {
        m_popover->close();
        return;
    }
    m_popover = new LookupPopover(this);
    m_popover->setObjectName(QStringLiteral("lookup.cover.popover"));
    auto* layout = new QVBoxLayout(m_popover);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* label = new QLabel(m_popover);
    label->setObjectName(QStringLiteral("lookup.cover.popover.image"));
    label->setAccessibleName(Localization::text("metadata.lookup.cover.popover.a11y", "Full-size cover art preview"));
    const qreal dpr = devicePixelRatioF();
    // The cover at its own size, scaled down to fit 500 × 500.
    QSize shown = m_cachedImage->size();
    if (shown.width() > 500 || shown.height() > 500)
        shown = shown.scaled(QSize(500, 500), Qt::KeepAspectRatio);
    // The pixels follow the screen's ratio while the label keeps the logical size. A 1000 × 800
    // cover is shown at 500 × 400, and at a ratio of 2 it is drawn with 1000 × 800 pixels.
    QImage scaled = m_cachedImage->scaled(shown * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Rounded corners of 6.
    QImage rounded(scaled.size(), QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is turned into a pixmap.
        QPainter p(&rounded);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(scaled.size())), 6 * dpr, 6 * dpr);
        p.setClipPath(clip);
        p.drawImage(0, 0, scaled);
    }
    QPixmap pixmap = QPixmap::fromImage(rounded);
    // Tells the label that the pixmap holds device pixels; without it the picture would appear
    // larger than the fixed label size on a high-density screen.
    pixmap.setDevicePixelRatio(dpr);
    label->setPixmap(pixmap);
    label->setFixedSize(shown);
    layout->addWidget(label);
    m_popover->showAt(this, LookupPopover::Edge::trailing);
}

// Null when no cover shows. The menu deletes itself on closing, so the caller must not delete it
// or keep the pointer.
QMenu* LookupCoverPreview::makeContextMenu()
{
    if (!showsCover())
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("lookup.cover.menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Both actions capture this copy, so a cover that changes while the menu is open does not
    // alter what is copied or exported.
    const QByteArray bytes = *m_coverData; // the bytes of this moment
    const QColor color = palette().color(QPalette::WindowText);
    const QStringList texts = Mnemonics::marked({Localization::text("metadata.cover.menu.copy", "Copy"),
                                                 Localization::text("metadata.cover.menu.save", "Export…")});
    QAction* copy = menu->addAction(LookupSymbols::icon(LookupSymbol::docOnDoc, color), texts[0]);
    copy->setObjectName(QStringLiteral("lookup.cover.menu.copy"));
    connect(copy, &QAction::triggered, this, [bytes] { LookupCoverActions::copyCoverToPasteboard(bytes); });
    QAction* save = menu->addAction(LookupSymbols::icon(LookupSymbol::squareAndArrowDown, color), texts[1]);
    save->setObjectName(QStringLiteral("lookup.cover.menu.save"));
    // The panel is given the window as its parent, not this small preview.
    connect(save, &QAction::triggered, this, [this, bytes] { LookupCoverActions::exportCover(bytes, window()); });
    return menu;
}

void LookupCoverPreview::contextMenuEvent(QContextMenuEvent* event)
{
    if (QMenu* menu = makeContextMenu())
        menu->popup(event->globalPos());
}
