/*
 * Shows one screenshot or demo video in a popover that a small button opens and closes. The
 * popover stacks a page for each state, starts loading when it is first shown and moves from
 * loading to image, video or failed through setState. Images are fetched through a network manager
 * and decoded here, while videos are streamed by a media player that reads the address itself. A
 * page for an image or video exists only once its content is being set up, so setState must not be
 * given that state earlier. Closing deletes the popover, and opening it again loads the media
 * anew.
 */
#include "ui/whatsnew/WhatsNewMediaPreview.h"

#include "lookup/LookupNetwork.h"
#include "lookup/LookupRequestSafety.h"
#include "lookup/SafeImageFetch.h"
#include "platform/Localization.h"
#include "ui/components/PopupPlacement.h"
#include "ui/components/Symbols.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QLabel>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVideoSink>
#include <QVideoWidget>

#include <algorithm>

namespace {

// A guarded pointer: when a test destroys its manager this turns null, and mediaSession goes back
// to its own.
QPointer<QNetworkAccessManager>& managerOverride()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

// The media manager: no cookies, no cache, no redirects of its own, 15 s.
QNetworkAccessManager* mediaSession()
{
    if (managerOverride())
        return managerOverride();
    // The application object owns the manager. The guarded pointer turns null when it is deleted,
    // so a later call makes a new one instead of using a dead pointer.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        SafeImageFetch::configure(manager);
        manager->setTransferTimeout(15000);
    }
    return manager;
}

// A picture drawn to fit its frame, aspect kept, with rounded corners and a
// faint outline.
class FramedImage : public QWidget {
public:
    FramedImage(const QImage& image, QSizeF frame, QWidget* parent) : QWidget(parent), m_image(image)
    {
        setFixedSize(frame.toSize());
        setAccessibleName(Localization::text("whatsnew.media.image.a11y", "Feature screenshot"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), WhatsNewMediaPopover::frameCorner, WhatsNewMediaPopover::frameCorner);
        p.setClipPath(clip);
        // The frame was rounded to whole pixels, so its aspect can differ slightly from the
        // picture's. Fitting and centring again avoids stretching the picture.
        QSizeF drawn = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), drawn);
        target.moveCenter(QRectF(rect()).center());
        p.drawImage(target, m_image);
        // The outline is centred on the clip path, so with clipping still on the outer half of the
        // line would be cut away at the rounded corners.
        p.setClipping(false);
        p.setPen(QPen(Symbols::withOpacity(Symbols::primary(palette()), 0.12), 1));
        p.drawPath(clip);
    }

private:
    QImage m_image;
};

// The scale multiplies the point size of the label's default font: 0.92 turns 13 pt into 11.96 pt.
QLabel* label(const QString& text, QWidget* parent, double scale = 1.0, bool bold = false)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    if (scale != 1.0)
        f.setPointSizeF(f.pointSizeF() * scale);
    f.setBold(bold);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

} // namespace

// ------------------------------------------------------------ popover

QSizeF WhatsNewMediaPopover::imageFrame(QSizeF natural)
{
    const double w = natural.width();
    const double h = natural.height();
    const double a = w / std::max(h, 1.0);
    double H = std::min(h, maxHeight);
    double W = a * H;
    if (W > maxWidth) {
        W = maxWidth;
        H = maxWidth / std::max(a, 0.0001);
    }
    return {W, H};
}

// The height is always the maximum, so small videos are enlarged, unlike images. With limits of
// 400 by 300 a square video gets 300 by 300, and a 16:9 one gets 400 by 300 instead of 533 by 300;
// the video widget then keeps the aspect inside that frame. An unknown or empty size counts as
// 16:9.
QSizeF WhatsNewMediaPopover::videoFrame(QSizeF natural)
{
    const double a = natural.width() > 0 && natural.height() > 0 ? natural.width() / natural.height() : 16.0 / 9.0;
    return {std::min(a * maxHeight, maxWidth), maxHeight};
}

// Affects images only, and only loads that start afterwards without a manager of their own. Null
// ends the override.
void WhatsNewMediaPopover::setNetworkManagerForTests(QNetworkAccessManager* manager)
{
    managerOverride() = manager;
}

WhatsNewMediaPopover::WhatsNewMediaPopover(const ReleaseMedia& media, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_media(media)
{
    setObjectName(QStringLiteral("whatsnew.media.popover"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(framePadding, framePadding, framePadding, framePadding);
    m_stack = new QStackedLayout;
    outer->addLayout(m_stack);

    m_loadingPanel = new QWidget(this);
    m_loadingPanel->setFixedSize(180, 120);
    auto* loading = new QVBoxLayout(m_loadingPanel);
    loading->setSpacing(10);
    loading->addStretch();
    auto* spinner = new QProgressBar(m_loadingPanel);
    // An empty range makes the bar show endless activity, as the progress of the load is not
    // known.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(60);
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel* loadingText = label(Localization::text("whatsnew.media.loading", "Loading preview…"), m_loadingPanel, 0.92);
    // Also used for the failure text further down.
    QPalette secondary = loadingText->palette();
    secondary.setColor(QPalette::WindowText, Symbols::secondary(palette()));
    loadingText->setPalette(secondary);
    loading->addWidget(loadingText);
    loading->addStretch();
    m_stack->addWidget(m_loadingPanel);

    m_failurePanel = new QWidget(this);
    m_failurePanel->setFixedWidth(260);
    auto* failure = new QVBoxLayout(m_failurePanel);
    failure->setContentsMargins(6, 0, 6, 0);
    failure->setSpacing(10);
    auto* symbol = new QLabel(m_failurePanel);
    symbol->setPixmap(Symbols::icon(Symbols::Symbol::WifiSlash, {}, Symbols::secondary(palette())).pixmap(30, 30));
    symbol->setAlignment(Qt::AlignCenter);
    failure->addWidget(symbol);
    const QString title = Localization::text("whatsnew.media.offline.title", "Couldn't load preview");
    const QString body = Localization::text("whatsnew.media.offline.body",
                                            "Connect to the internet to view the screenshot or video for this change.");
    failure->addWidget(label(title, m_failurePanel, 1.0, true));
    QLabel* bodyLabel = label(body, m_failurePanel, 0.92);
    bodyLabel->setPalette(secondary);
    failure->addWidget(bodyLabel);
    // Title and text are joined so that assistive tools can announce the failure as one message.
    m_failurePanel->setAccessibleName(title + QStringLiteral(", ") + body);
    m_stack->addWidget(m_failurePanel);
    m_stack->setCurrentWidget(m_loadingPanel);
}

WhatsNewMediaPopover::~WhatsNewMediaPopover()
{
    *m_alive = false;
}

// Looks at the current page alone, since the stacked layout's own hint covers its largest page. A
// framed image has no size hint, so its fixed size comes in through the minimum size; the loading
// panel likewise gives at least 180 by 120.
QSize WhatsNewMediaPopover::contentSize() const
{
    QWidget* current = m_stack->currentWidget();
    return current ? current->sizeHint().expandedTo(current->minimumSize()) : QSize();
}

void WhatsNewMediaPopover::setState(State state)
{
    m_state = state;
    switch (state) {
    case State::loading: m_stack->setCurrentWidget(m_loadingPanel); break;
    case State::failed: m_stack->setCurrentWidget(m_failurePanel); break;
    case State::image: m_stack->setCurrentWidget(m_imagePanel); break;
    case State::video: m_stack->setCurrentWidget(m_videoPanel); break;
    }
    // Resized before the signal goes out, so a directly connected slot already finds the new page
    // and size.
    adjustSize();
    emit stateChanged(state);
}

void WhatsNewMediaPopover::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // A popover that was loaded before being shown, or is shown a second time, does not load
    // again.
    if (!m_started)
        load();
}

void WhatsNewMediaPopover::hideEvent(QHideEvent* event)
{
    // Keeps a hidden video from playing on. Showing the popover again does not resume it.
    if (m_player)
        m_player->pause();
    QFrame::hideEvent(event);
}

// The given manager serves images only; the video player does its own network access. The loading
// state must be set before loadVideo runs, because the player's handlers act only in that state.
void WhatsNewMediaPopover::load(QNetworkAccessManager* manager)
{
    m_started = true;
    setState(State::loading);
    if (m_media.kind == ReleaseMedia::Kind::video)
        loadVideo();
    else
        loadImage(manager ? manager : mediaSession());
}

void WhatsNewMediaPopover::showImage(const QImage& image)
{
    const QSizeF frame = imageFrame(QSizeF(image.size()));
    // The page has to exist before setState(image), which switches the stack to it.
    m_imagePanel = new FramedImage(image, frame, this);
    m_stack->addWidget(m_imagePanel);
    setState(State::image);
}

void WhatsNewMediaPopover::loadImage(QNetworkAccessManager* manager)
{
    SafeImageFetch::Options options;
    options.maxBytes = maxImageBytes;
    options.userAgent = QByteArrayLiteral("Tolvane/WhatsNew");
    AsyncTask<SafeImageFetchResult> task = SafeImageFetch::fetch(m_media.url, manager, options);
    // The popover can be closed and deleted while the fetch runs. A weak pointer does not prolong
    // the flag's life, so once the popover's copy is gone the callback returns before touching any
    // member.
    std::weak_ptr<bool> alive = m_alive;
    task.then([this, task, alive] {
        if (alive.expired())
            return;
        try {
            const SafeImageFetchResult result = task.result();
            // Size first, then the status, then the decoding; the answer
            // is never kept, so a bad one is never served again.
            if (result.refused || result.tooLarge || (result.isHttp && result.status >= 400)
                || (result.isHttp && result.status >= 300 && result.status < 400)) {
                // For an HTTP answer, 302 and 404 both end here, while 200 goes on to decoding. A
                // redirect is a failure because the picture itself has not arrived.
                setState(State::failed);
                return;
            }
            QImage image;
            // Fails for a body that is no readable picture, such as an error page sent with status
            // 200.
            if (!image.loadFromData(result.body)) {
                setState(State::failed);
                return;
            }
            showImage(image);
        } catch (...) {
            // An exception while reading the result or building the image ends in the failed
            // state, so the popover does not stay on the loading page.
            setState(State::failed);
        }
    });
}

void WhatsNewMediaPopover::loadVideo()
{
    // The player reads the address itself, so only a safe address is given to it.
    if (!isSafeRemoteURL(m_media.url)) {
        setState(State::failed);
        return;
    }
    m_player = new QMediaPlayer(this);
    auto* audio = new QAudioOutput(m_player);
    m_player->setAudioOutput(audio);
    auto* video = new QVideoWidget(this);
    video->setAspectRatioMode(Qt::KeepAspectRatio);
    video->setAccessibleName(Localization::text("whatsnew.media.video.a11y", "Feature demo video"));
    m_player->setVideoOutput(video);
    m_videoPanel = video;
    m_stack->addWidget(video);
    // A provisional 16:9 frame, replaced once the resolution is known.
    video->setFixedSize(videoFrame({}).toSize());
    // Only an error during loading switches to the failure page. One that comes while the video is
    // showing leaves the video in place.
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this] {
        if (m_state == State::loading)
            setState(State::failed);
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this, video](QMediaPlayer::MediaStatus status) {
        // A player can report loaded and later buffered. The first of these leaves the loading
        // state, so the second does not resize the frame or start playback again.
        if (m_state != State::loading)
            return;
        if (status == QMediaPlayer::InvalidMedia) {
            setState(State::failed);
            return;
        }
        if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia)
            return;
        // The resolution comes from the metadata or, failing that, from the video sink. If neither
        // knows it, videoFrame falls back to 16:9.
        QSize natural = m_player->metaData().value(QMediaMetaData::Resolution).toSize();
        if (!natural.isValid() && m_player->videoSink())
            natural = m_player->videoSink()->videoSize();
        video->setFixedSize(videoFrame(QSizeF(natural)).toSize());
        setState(State::video);
        m_player->play();
    });
    // Set last, so that the handlers and the video output are in place before the player reports
    // anything.
    m_player->setSource(m_media.url);
}

// ------------------------------------------------------------ button

QString WhatsNewMediaButton::tooltipText(ReleaseMedia::Kind kind)
{
    return kind == ReleaseMedia::Kind::video
               ? Localization::text("whatsnew.media.button.tooltip.video", "Play a short demo for this change")
               : Localization::text("whatsnew.media.button.tooltip.image", "Show a screenshot for this change");
}

WhatsNewMediaButton::WhatsNewMediaButton(const ReleaseMedia& media, const QColor& tint, QWidget* parent)
    : QToolButton(parent), m_media(media)
{
    setObjectName(QStringLiteral("whatsnew.media.button"));
    setAutoRaise(true);
    setFixedSize(18, 18);
    setIconSize(QSize(15, 15));
    setIcon(Symbols::icon(media.kind == ReleaseMedia::Kind::video ? Symbols::Symbol::PlayRectangleFill
                                                                  : Symbols::Symbol::CameraViewfinder,
                          {}, tint));
    // The button shows only an icon, so the same text serves as its tooltip and as its accessible
    // name.
    setToolTip(tooltipText(media.kind));
    setAccessibleName(tooltipText(media.kind));
    setAccessibleDescription(Localization::text("whatsnew.media.button.hint",
                                                "Opens a preview with a screenshot or short video for this change"));
    setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(this, &QToolButton::clicked, this, &WhatsNewMediaButton::toggle);
}

// A click closes a visible popover; otherwise it makes a new one, because a closed popover is
// deleted and cannot be shown again. The button is its parent, so the popover does not outlive it.
void WhatsNewMediaButton::toggle()
{
    if (m_popover && m_popover->isVisible()) {
        m_popover->close();
        return;
    }
    m_popover = new WhatsNewMediaPopover(m_media, this);
    // Sized for the loading page before it is placed, and placed before it is shown, so it does
    // not appear elsewhere first. The show() then starts the load.
    m_popover->adjustSize();
    PopupPlacement::moveTo(m_popover, this, {PopupPlacement::Side::below, PopupPlacement::Align::start, 0});
    m_popover->show();
}
