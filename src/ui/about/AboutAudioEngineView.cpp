/*
 * Builds the window that credits the third-party components and shows the version of the FFmpeg in
 * use. The static show() keeps at most one such window: it brings the open one forward, or
 * creates, places and shows a new one, which deletes itself on closing. The window holds the view
 * in a scroll area and takes over its OK bar. The view's first show event starts the version read
 * on a worker thread; when the result is back on the GUI thread, it replaces the spinner and emits
 * loaded(), and the window then computes its size anew.
 */
#include "ui/about/AboutAudioEngineView.h"

#include "platform/BuildInfo.h"
#include "platform/Localization.h"
#include "ui/about/AboutConfig.h"
#include "ui/about/AboutStyle.h"
#include "ui/about/AttributionSection.h"
#include "ui/components/GlyphSpinner.h"
#include "ui/components/MonospaceFont.h"
#include "ui/components/ScreenFit.h"
#include "ui/components/WindowOwner.h"
#include "ui/import/ImportTexts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

namespace audio_engine_detail {

// One link button's texts: each key with its English text.
struct LinkTexts {
    // The brace lists below fill these fields by position, and all have the same type, so a
    // changed order would compile and mix up the texts.
    const char* titleKey;
    const char* title;
    const char* tooltipKey;
    const char* tooltip;
    const char* labelKey;
    const char* label;
    const char* hintKey;
    const char* hint;
};

AttributionLink link(const LinkTexts& t, const char* symbol, std::function<void()> action)
{
    AttributionLink l;
    l.title = Localization::text(t.titleKey, t.title);
    l.systemImage = QString::fromLatin1(symbol);
    l.tooltip = Localization::text(t.tooltipKey, t.tooltip);
    l.a11yLabel = Localization::text(t.labelKey, t.label);
    l.a11yHint = Localization::text(t.hintKey, t.hint);
    l.action = std::move(action);
    return l;
}

QWidget* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace audio_engine_detail

// ------------------------------------------------------------------ view

AboutAudioEngineView::AboutAudioEngineView(std::shared_ptr<FFmpegConfigurationService> configService, QWidget* parent)
    : QWidget(parent), m_configService(std::move(configService))
{
    setObjectName(QStringLiteral("audioengine.view"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 14);
    column->setSpacing(14);

    // Makes a click handler that owns copies of its address and title. window() is called on the
    // click, not here, so it gives the window the view is in by then.
    const auto opener = [this](QUrl url, QString title) {
        return [this, url, title] { AboutStyle::open(url, title, {}, window()); };
    };

    // FFmpeg: the system's build, which Debian configures with GPL parts.
    std::vector<AttributionLink> ffmpegLinks {
        audio_engine_detail::link(
            {"ffmpeg.button.license", "&License", "ffmpeg.button.license.tooltip",
             "View FFmpeg's license (GPL v2 or later)", "ffmpeg.button.license.a11y.label", "FFmpeg License",
             "ffmpeg.button.license.a11y.hint", "Opens FFmpeg's legal page in browser"},
            "doc.text",
            opener(ffmpegLicenseURL(), Localization::text("ffmpeg.button.license.a11y.label", "FFmpeg License"))),
        audio_engine_detail::link(
            {"ffmpeg.button.source", "&Source Code", "ffmpeg.button.source.tooltip", "View FFmpeg source code",
             "ffmpeg.button.source.a11y.label", "FFmpeg Source Code", "ffmpeg.button.source.a11y.hint",
             "Opens FFmpeg GitHub repository in browser"},
            "chevron.left.forwardslash.chevron.right",
            opener(ffmpegSourceURL(), Localization::text("ffmpeg.button.source.a11y.label", "FFmpeg Source Code"))),
    };
    auto* ffmpeg = new AttributionSectionView(
        Localization::text("ffmpeg.integration.title", "FFmpeg Integration"),
        Localization::text(
            "ffmpeg.info.description",
            "Tolvane uses FFmpeg to handle audio tasks quickly and reliably, keeping conversions smooth and "
            "efficient behind the scenes.\n\n"
            "Tolvane runs the FFmpeg installed on this system, not a build of its own. Debian's FFmpeg is built "
            "with GPL components and is open-source software licensed under the GPL version 2 or later."),
        std::move(ffmpegLinks), AttributionSectionView::LogoPlacement::above, nullptr, makeFFmpegFooter(), this);
    ffmpeg->setObjectName(QStringLiteral("audioengine.ffmpeg"));
    column->addWidget(ffmpeg);

    // The MP4 tools: the project's own mp4tags, mp4chaps and mp4art.
    std::vector<AttributionLink> toolLinks;
    // Each button is added only if its build address gives a URL, so this section has none, one or
    // two of them. The English titles use a different access key for each button in the window (L,
    // S, I, U, W and O); a repeated one would make Alt plus that letter ambiguous.
    if (const auto license = AboutAddresses::url(QString::fromUtf8(BuildInfo::licenseAddress)))
        toolLinks.push_back(audio_engine_detail::link(
            {"mp4v2.button.license", "L&icense", "mp4v2.button.license.tooltip", "View Tolvane's license",
             "mp4v2.button.license.a11y.label", "Tolvane License", "mp4v2.button.license.a11y.hint",
             "Opens Tolvane's license page in browser"},
            "doc.text", opener(*license, Localization::text("mp4v2.button.license.a11y.label", "Tolvane License"))));
    if (const auto source = AboutAddresses::url(QString::fromUtf8(BuildInfo::sourceAddress)))
        toolLinks.push_back(audio_engine_detail::link(
            {"mp4v2.button.source", "So&urce Code", "mp4v2.button.source.tooltip", "View Tolvane's source code",
             "mp4v2.button.source.a11y.label", "Tolvane Source Code", "mp4v2.button.source.a11y.hint",
             "Opens Tolvane's source code page in browser"},
            "chevron.left.forwardslash.chevron.right",
            opener(*source, Localization::text("mp4v2.button.source.a11y.label", "Tolvane Source Code"))));
    auto* tools = new AttributionSectionView(
        Localization::text("mp4v2.tools.title", "MP4 Tools"),
        Localization::text(
            "mp4v2.info.description",
            "Tolvane includes its own command-line tools (mp4tags, mp4art, mp4chaps) for M4B metadata and "
            "chapter management.\n\n"
            "These tools are part of Tolvane and are distributed under Tolvane's license."),
        std::move(toolLinks), AttributionSectionView::LogoPlacement::above, nullptr, nullptr, this);
    tools->setObjectName(QStringLiteral("audioengine.mp4tools"));
    column->addWidget(tools);

    // The film database, whose data the lookup reads with the user's own key.
    std::vector<AttributionLink> tmdbLinks {
        audio_engine_detail::link(
            {"tmdb.button.website", "&Website", "tmdb.button.website.tooltip", "Visit The Movie Database website",
             "tmdb.button.website.a11y.label", "The Movie Database Website", "tmdb.button.website.a11y.hint",
             "Opens themoviedb.org in your browser"},
            "safari",
            opener(tmdbURL(), Localization::text("tmdb.button.website.a11y.label", "The Movie Database Website"))),
    };
    auto* tmdb = new AttributionSectionView(
        Localization::text("tmdb.attribution.title", "The Movie Database (TMDB)"),
        Localization::text(
            "tmdb.attribution.description",
            "Tolvane can look up movie and TV metadata \u2014 titles, descriptions, and cover art \u2014 from The "
            "Movie Database (TMDB)."),
        std::move(tmdbLinks), AttributionSectionView::LogoPlacement::trailing, new TMDBLogoView, makeTmdbFooter(),
        this);
    tmdb->setObjectName(QStringLiteral("audioengine.tmdb"));
    column->addWidget(tmdb);

    // OK stands in a bar of its own, which the window keeps below the
    // content: in sight when the content scrolls.
    m_okBar = new QWidget(this);
    m_okBar->setObjectName(QStringLiteral("audioengine.okBar"));
    // Hidden explicitly, the bar stays out of sight inside the view until the window has put it in
    // its own layout and calls show().
    m_okBar->hide();
    auto* okRow = new QHBoxLayout(m_okBar);
    okRow->setContentsMargins(16, 0, 16, 14);
    okRow->addStretch(1);
    m_ok = new QPushButton(Localization::text("ffmpeg.button.ok", "&OK"), m_okBar);
    m_ok->setObjectName(QStringLiteral("audioengine.ok"));
    // Only a QDialog lets Enter press its default button from elsewhere. This window is a plain
    // QWidget, so AudioEngineSettingsWindow::keyPressEvent() does it.
    m_ok->setDefault(true);
    m_ok->setToolTip(Localization::text("ffmpeg.button.ok.tooltip", "Close this window"));
    m_ok->setAccessibleName(Localization::text("ffmpeg.button.ok.a11y.label", "OK"));
    m_ok->setAccessibleDescription(
        Localization::text("ffmpeg.button.ok.a11y.hint", "Closes the Third-Party Components window"));
    connect(m_ok, &QPushButton::clicked, this, &AboutAudioEngineView::okClicked);
    okRow->addWidget(m_ok);
}

// Builds both states of the footer at once: the spinner, visible from the start, and the version
// row, hidden until apply() swaps the two. The members set here must exist before apply() runs,
// which uses them without a check.
QWidget* AboutAudioEngineView::makeFFmpegFooter()
{
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("audioengine.ffmpeg.footer"));
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(8);
    column->addWidget(audio_engine_detail::divider(footer));
    column->addSpacing(4);

    m_spinner = new SpinnerGlyphView(footer);
    m_spinner->setObjectName(QStringLiteral("audioengine.spinner"));
    m_spinner->setAccessibleName(Localization::text("ffmpeg.loading.a11y.label", "Reading the FFmpeg version"));
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);

    m_versionRow = new QWidget(footer);
    m_versionRow->setObjectName(QStringLiteral("audioengine.versionRow"));
    auto* row = new QHBoxLayout(m_versionRow);
    row->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(Localization::text("ffmpeg.current.version", "FFmpeg version:"), m_versionRow);
    caption->setObjectName(QStringLiteral("audioengine.versionCaption"));
    AboutStyle::makeSecondary(caption);
    row->addWidget(caption);
    row->addStretch(1);
    m_versionValue = new QLabel(m_versionRow);
    m_versionValue->setObjectName(QStringLiteral("audioengine.versionValue"));
    QFont mono = font();
    mono.setFamilies({MonospaceFont::family()});
    mono.setStyleHint(QFont::Monospace);
    m_versionValue->setFont(mono);
    m_versionValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_versionValue);
    m_versionRow->setVisible(false);
    column->addWidget(m_versionRow);
    return footer;
}

QWidget* AboutAudioEngineView::makeTmdbFooter()
{
    auto* disclaimer = new QLabel(Localization::text(
        "tmdb.attribution.disclaimer", "This product uses the TMDB API but is not endorsed or certified by TMDB."));
    disclaimer->setObjectName(QStringLiteral("tmdb.disclaimer"));
    QFont f = AboutStyle::caption2(font());
    f.setItalic(true);
    disclaimer->setFont(f);
    // Wrapping makes the label's height depend on its width, so the view's height has to be
    // measured for a given width, as fittingHeight() does.
    disclaimer->setWordWrap(true);
    disclaimer->setContentsMargins(0, 4, 0, 0);
    AboutStyle::makeSecondary(disclaimer);
    return disclaimer;
}

// Without a version the dash stands alone and the architecture is dropped. The numbered
// placeholders let a translation put the two values in another order; in English, version 7.1 on
// amd64 reads "7.1 (amd64)".
QString AboutAudioEngineView::versionValue(const QString& version, const QString& architecture)
{
    if (version.isEmpty())
        return QStringLiteral("—");
    return ImportTexts::fill(Localization::text("ffmpeg.current.version.value", "%1$@ (%2$@)"),
                             {version, architecture});
}

int AboutAudioEngineView::fittingHeight() const
{
    // Here width is the class's own constant, the one the window sizes itself by, and not
    // QWidget::width(), so the height is asked for at the final width even before the view is laid
    // out.
    return AboutStyle::fittingHeight(this, width);
}

QUrl AboutAudioEngineView::ffmpegLicenseURL()
{
    return QUrl(QStringLiteral("https://ffmpeg.org/legal.html"));
}

QUrl AboutAudioEngineView::ffmpegSourceURL()
{
    return QUrl(QStringLiteral("https://github.com/FFmpeg/FFmpeg"));
}

QUrl AboutAudioEngineView::tmdbURL()
{
    return QUrl(QStringLiteral("https://www.themoviedb.org"));
}

// The read waits for the first showing, so a view that is only constructed starts none; the flag
// keeps later showings from reading again.
void AboutAudioEngineView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_readStarted)
        startReading();
}

void AboutAudioEngineView::startReading()
{
    m_readStarted = true;
    // The first read may run ffmpeg for up to ten seconds: it runs on a
    // worker thread, and the result is applied here, on the GUI thread.
    auto service = m_configService;
    // The watcher is a child of the view: if the view is deleted during the read, no result is
    // applied to it. The worker has its own shared pointer to the service, which therefore lasts
    // until the read ends.
    m_reading = new QFutureWatcher<EmbeddedFFmpegInfo>(this);
    connect(m_reading, &QFutureWatcher<EmbeddedFFmpegInfo>::finished, this, [this] {
        const QFuture<EmbeddedFFmpegInfo> future = m_reading->future();
        if (future.resultCount() > 0)
            apply(future.result());
    });
    // The future is set after the connection is made, so that a read that ends at once still
    // reaches the handler.
    m_reading->setFuture(QtConcurrent::run([service] { return service->embeddedInfo(); }));
}

// Runs on the GUI thread, and its order matters: the value's text is set before the accessible
// name is put together from it, and the rows are swapped before loaded() makes the window measure
// the new height.
void AboutAudioEngineView::apply(const EmbeddedFFmpegInfo& info)
{
    m_ffmpegVersion = info.version;
    m_ffmpegArchitecture = info.architecture;
    m_isLoading = false;
    m_versionValue->setText(versionValue(m_ffmpegVersion, m_ffmpegArchitecture));
    // The caption is found by the object name given in makeFFmpegFooter(), and the pointer is used
    // at once, so the two names must stay equal.
    m_versionRow->setAccessibleName(
        m_versionRow->findChild<QLabel*>(QStringLiteral("audioengine.versionCaption"))->text() + QLatin1Char(' ')
        + m_versionValue->text());
    m_spinner->setVisible(false);
    m_versionRow->setVisible(true);
    emit loaded();
}

// ------------------------------------------------------------------ window

namespace audio_engine_detail {

// The one place that remembers the open window. The QPointer becomes null by itself when the
// window is destroyed, so show() never meets a dangling pointer.
QPointer<AudioEngineSettingsWindow>& openWindow()
{
    static QPointer<AudioEngineSettingsWindow> window;
    return window;
}

} // namespace audio_engine_detail

QString AudioEngineSettingsWindow::identifier()
{
    return QStringLiteral("AudioEngineSettingsWindow");
}

AudioEngineSettingsWindow* AudioEngineSettingsWindow::window()
{
    return audio_engine_detail::openWindow();
}

AudioEngineSettingsWindow::AudioEngineSettingsWindow(std::shared_ptr<FFmpegConfigurationService> configService)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(identifier());
    setWindowTitle(Localization::text("about.audioengine.title", "Third-Party Components"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // On a screen lower than the content the content scrolls.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("audioengine.scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_view = new AboutAudioEngineView(std::move(configService), m_scroll);
    m_scroll->setWidget(m_view);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(m_view->okBar());
    m_view->okBar()->show();
    // Sized to the room again once the window manager's frame is known.
    ScreenFit::keep(this, [this] { fit(); });
    connect(m_view, &AboutAudioEngineView::okClicked, this, &QWidget::close);
    // The version row replaces the spinner: the height follows the content.
    connect(m_view, &AboutAudioEngineView::loaded, this, &AudioEngineSettingsWindow::fit);
    // place() reads size() before the window is shown, so the size must be set by the end of the
    // constructor.
    fit();
}

// Fixes the window's size to the content, or to the screen's room if that is lower. With a content
// height of 700 and room for 900 the height is 700; with room for 600 it is 600 and the content
// scrolls. A room of zero or less sets no limit, and the content's height is used.
void AudioEngineSettingsWindow::fit()
{
    const int content = m_view->fittingHeight() + m_view->okBar()->sizeHint().height();
    const int room = ScreenFit::room(this).height();
    if (room <= 0 || content <= room) {
        setFixedSize(AboutAudioEngineView::width, content);
        return;
    }
    // As tall as the screen leaves room for, and wider by the scroll bar;
    // the content scrolls above OK's bar.
    const int bar = m_scroll->verticalScrollBar()->sizeHint().width();
    // The scroll bar's width is added because horizontal scrolling is off: the view keeps its full
    // width beside the bar.
    setFixedSize(AboutAudioEngineView::width + bar, room);
}

// Opens the window or brings the open one forward; in the second case the service passed in is not
// used. Without a service a default one is made.
void AudioEngineSettingsWindow::show(std::shared_ptr<FFmpegConfigurationService> configService)
{
    if (AudioEngineSettingsWindow* open = audio_engine_detail::openWindow()) {
        WindowOwner::attach(open);
        // The static show() of this class hides the one of QWidget, so the base class is named.
        open->QWidget::show();
        open->raise();
        open->activateWindow();
        return;
    }
    if (!configService)
        configService = std::make_shared<DefaultFFmpegConfigurationService>();
    auto* window = new AudioEngineSettingsWindow(std::move(configService));
    // Placed before it is shown, so that it does not appear elsewhere first and then jump.
    window->place();
    WindowOwner::attach(window);
    window->QWidget::show();
    window->raise();
    window->activateWindow();
    window->m_view->okButton()->setFocus(Qt::ActiveWindowFocusReason);
    audio_engine_detail::openWindow() = window;
}

// Picks the window to centre over: the first in creation order that is visible, not minimized and
// not a tool, popup, tooltip, splash or desktop window. If none qualifies, the active window
// serves, unless it is the excluded one; the result can be null.
QWidget* AudioEngineSettingsWindow::referenceWindow(const QWidget* exclude)
{
    // Top-level windows in the order the application made them.
    QHash<const QWindow*, QWidget*> widgets;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle())
            widgets.insert(widget->windowHandle(), widget);
    for (const QWindow* handle : QGuiApplication::topLevelWindows()) {
        QWidget* widget = widgets.value(handle);
        if (!widget || widget == exclude || !widget->isVisible() || widget->isMinimized())
            continue;
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::Tool || type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen
            || type == Qt::Desktop)
            continue;
        return widget;
    }
    QWidget* active = QApplication::activeWindow();
    return active != exclude ? active : nullptr;
}

void AudioEngineSettingsWindow::place()
{
    QWidget* reference = referenceWindow(this);
    if (!reference) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // Not shown yet, the window has no frame of its own: count the
            // one the window manager gives the application's other windows.
            QRect frame(QPoint(), size().grownBy(ScreenFit::frameMargins(this)));
            // The whole frame is centred, not just the content. A 400 by 600 window with a 30
            // pixel title bar and no other margins has a frame of 400 by 630; in an available area
            // 1000 high that starts at 0, its top comes to 185.
            frame.moveCenter(screen->availableGeometry().center());
            ScreenFit::moveFrame(this, frame.topLeft());
        }
        return;
    }
    // Over a full-screen window it stays attached to that window, so the
    // window manager keeps it above.
    if (reference->isFullScreen()) {
        // winId() creates the native window, without which windowHandle() is null before the first
        // show and no transient parent could be set.
        winId();
        if (windowHandle() && reference->windowHandle())
            windowHandle()->setTransientParent(reference->windowHandle());
    }
    WindowOwner::centreOver(this, reference);
}

void AudioEngineSettingsWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (!event->isAccepted())
        return;
    // deleteLater() destroys the window only once control is back in the event loop. Clearing the
    // pointer now makes a show() before that create a new window instead of raising this one.
    if (audio_engine_detail::openWindow() == this)
        audio_engine_detail::openWindow() = nullptr;
    deleteLater();
}

void AudioEngineSettingsWindow::keyPressEvent(QKeyEvent* event)
{
    // Keys come here only if the focused child left them unhandled. click() takes the same path as
    // the mouse, through okClicked() to close().
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // OK is the default button.
        m_view->okButton()->click();
        return;
    case Qt::Key_Escape:
        close();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
