/*
 * Dims the widget below it and shows one cover enlarged, from the bytes it is given to the moment
 * the host takes it away. The constructor starts the decode; until its result arrives imageRect()
 * is empty and painting stops after the dim layer, leaving the spinner on top. Clicks and Escape
 * meet in close(), which tells the host once and deletes nothing itself.
 */
#include "ui/editor/covers/ArtworkLightbox.h"

#include "platform/Localization.h"
#include "ui/components/GlyphSpinner.h"
#include "ui/editor/covers/CoverDecode.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {
constexpr int kMargin = 24;
} // namespace

ArtworkLightbox::ArtworkLightbox(const QByteArray& data, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_data(data), m_onClose(std::move(onClose)), m_spinner(new SpinnerGlyphView(this, Qt::white))
{
    setObjectName(QStringLiteral("covers.lightbox"));
    // What lies behind must be painted first, since the fill in paintEvent lets half of it
    // through.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(Localization::text("metadata.chapter.artwork.lightbox",
                                         "Chapter cover preview. Press Escape or click to close.",
                                         "Accessibility label of the enlarged chapter cover preview"));
    // A click on the spinner then reaches the lightbox and closes it like a click elsewhere.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Each showing decodes anew; nothing is kept in the thumbnail cache.
    CoverDecode::thumbnail(this, m_data, maxPixelSize, [this](std::optional<QImage> image) {
        if (!image)
            return; // the spinner keeps turning
        m_image = std::move(image);
        m_spinner->hide();
        update();
    });
}

QRectF ArtworkLightbox::imageRect() const
{
    if (!m_image)
        return {};
    const QRectF area = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    if (area.isEmpty())
        return {};
    // Fits and centres, enlarging small images too: in a 360 by 512 widget the area is 312 by 464,
    // so a square image is drawn 312 by 312 at (24, 100).
    const QSizeF fitted = m_image->deviceIndependentSize().scaled(area.size(), Qt::KeepAspectRatio);
    return {area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2, fitted.width(),
            fitted.height()};
}

void ArtworkLightbox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
    const QRectF target = imageRect();
    if (target.isEmpty())
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(target, 8, 8);
    // A soft shadow: black at 40 %, blur 12, 4 points down.
    for (int i = 12; i >= 1; i -= 2) {
        // Six nested shapes of alpha 8 overlap, so the shade deepens towards the image, which is
        // drawn over their middle.
        QPainterPath halo;
        halo.addRoundedRect(target.adjusted(-i, -i + 4, i, i + 4), 8 + i, 8 + i);
        p.fillPath(halo, QColor(0, 0, 0, int(102.0 / 12.0)));
    }
    p.save();
    p.setClipPath(clip);
    p.drawImage(target, *m_image);
    p.restore();
}

void ArtworkLightbox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QSize hint = m_spinner->sizeHint();
    m_spinner->setGeometry((width() - hint.width()) / 2, (height() - hint.height()) / 2, hint.width(), hint.height());
}

void ArtworkLightbox::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    raise();
    // Escape arrives only while the lightbox has the keyboard focus.
    setFocus(Qt::OtherFocusReason);
}

void ArtworkLightbox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        close();
}

void ArtworkLightbox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ArtworkLightbox::close()
{
    // The host may keep the widget for a fade-out; clicks during it must not ask again.
    if (m_closing)
        return;
    m_closing = true;
    // The host removes the lightbox; it may delete it, so the call is the last thing.
    if (m_onClose)
        m_onClose();
}
