/*
 * Shows a place to drop or browse for audio files and, during an import, a ring, a progress bar
 * and Cancel. stateFor() reduces the inputs to one state, and applyState() turns it into
 * visibility, bar range, texts and colours; new inputs, a new cancel callback and palette or font
 * changes all end there. A language change needs only retranslate(). The icon widget owns the
 * scale, wiggle and ring animations, while the zone fades its drop border and passes targeting and
 * wiggles on. All zones share one notice object and one flag that limits the automatic wiggle to
 * once per process.
 */
#include "ui/mainwindow/DropZoneView.h"

#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/import/ImportTexts.h"
#include "ui/mainwindow/MainWindowGlyphs.h"
#include "ui/mainwindow/VisualEffectView.h"

#include <QEasingCurve>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

// Set by the first zone that is shown ready in full mode. It belongs to the process, not to a
// zone, so further zones do not wiggle on appearing.
bool g_didWiggleOnAppear = false;

// Every drop zone listens to this one object for the process-wide wiggle.
class WiggleNotice : public QObject {
    Q_OBJECT
public:
    static WiggleNotice& shared()
    {
        // Created at the first call and kept until the process ends. The class uses Q_OBJECT
        // inside a .cpp file, which is why the .moc include at the end has to stay.
        static WiggleNotice notice;
        return notice;
    }
signals:
    void posted();
};


QString zoneText(const char* key, const char* english, const char* note)
{
    return Localization::text(key, english, note);
}

} // namespace

// The download icon of the ready states and the ring of the importing ones.
class DropZoneIcon : public QWidget {
public:
    DropZoneIcon(QWidget* parent, AppearancePrefs* appearance) : QWidget(parent), m_appearance(appearance)
    {
        // Presses on the icon go through to the zone, whose mousePressEvent() starts the wiggle.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_scale = new QVariantAnimation(this);
        m_scale->setDuration(120);
        m_scale->setEasingCurve(MainWindowGlyphs::easeInOut());
        m_scale->setStartValue(1.0);
        m_scale->setEndValue(1.0);
        QObject::connect(m_scale, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_scaleValue = v.toDouble();
            update();
        });
        m_wiggle = new QVariantAnimation(this);
        m_wiggle->setDuration(600);
        m_wiggle->setStartValue(0.0);
        m_wiggle->setEndValue(1.0);
        QObject::connect(m_wiggle, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            const double t = v.toDouble();
            // Two full swings in 600 ms that die away, in degrees. At t = 0.125 the sine is 1 and
            // the angle 9 × 0.875 = 7.875; at t = 0.375 the sine is -1 and the angle -9 × 0.625 =
            // -5.625; at t = 1 the factor (1 - t) brings it to 0.
            m_angle = 9.0 * std::sin(t * 4 * M_PI) * (1 - t);
            update();
        });
        QObject::connect(m_wiggle, &QVariantAnimation::finished, this, [this] {
            m_angle = 0;
            update();
        });
        m_ring = new QVariantAnimation(this);
        m_ring->setDuration(1200);
        m_ring->setStartValue(0);
        m_ring->setEndValue(MainWindowGlyphs::ringDashCount);
        // The ring loops without end, so updateRing() has to stop it when it is hidden or no
        // longer wanted.
        m_ring->setLoopCount(-1);
        QObject::connect(m_ring, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            // The end value is the dash count, one past the last index, so it is held to the last
            // dash. Many ticks fall on the same dash, and only a move to another one asks for a
            // repaint.
            const int lit = std::min(v.toInt(), MainWindowGlyphs::ringDashCount - 1);
            if (lit != m_litDash) {
                m_litDash = lit;
                update();
            }
        });
    }

    bool ringMode() const { return m_ringMode; }
    // The mode also decides the widget's size: 48 × 44 for the ring, and 66 × 68 for the icon,
    // whose extra height leaves room below for the shadow and the growth while targeted.
    // updateRing() comes after the flag because it reads it.
    void setRingMode(bool ring)
    {
        m_ringMode = ring;
        const int side = ring ? 40 : 58;
        setFixedSize(side + 8, side + (ring ? 0 : 6) + 4);
        updateRing();
        update();
    }

    void setTargeted(bool targeted)
    {
        const double goal = targeted ? 1.08 : 1.0;
        m_scale->stop();
        // With reduced motion, or while hidden, the icon takes its final size at once instead of
        // animating.
        if (reduceMotion() || !isVisible()) {
            m_scaleValue = goal;
            update();
            return;
        }
        // Starting from the current scale avoids a jump when the target changes partway: a drag
        // that leaves at 1.05 shrinks from 1.05, not from 1.08.
        m_scale->setStartValue(m_scaleValue);
        m_scale->setEndValue(goal);
        m_scale->start();
    }
    double scale() const { return m_scaleValue; }

    void wiggle()
    {
        // The ring does not wiggle, so a wiggle that arrives during an import has no effect on the
        // icon.
        if (reduceMotion() || m_ringMode)
            return;
        m_wiggle->stop();
        m_wiggle->start();
    }
    bool isWiggling() const { return m_wiggle->state() == QAbstractAnimation::Running; }
    bool isRingAnimating() const { return m_ring->state() == QAbstractAnimation::Running; }

    // Brings the ring in line with mode, visibility and the motion setting. It can be called at
    // any time and as often as needed: a ring already running is left alone, so frequent progress
    // updates do not send its light back to the start.
    void updateRing()
    {
        const bool run = m_ringMode && isVisible() && !reduceMotion();
        if (run && m_ring->state() != QAbstractAnimation::Running)
            m_ring->start();
        else if (!run) {
            m_ring->stop();
            // -1 means that no dash is lit, which is how a ring at rest is painted.
            m_litDash = -1;
        }
        // Stopping the wiggle partway emits no finished(), so the angle is set back here;
        // otherwise the icon would stay tilted.
        if (reduceMotion()) {
            m_wiggle->stop();
            m_angle = 0;
        }
    }

protected:
    void showEvent(QShowEvent*) override { updateRing(); }
    void hideEvent(QHideEvent*) override { updateRing(); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = AppearancePrefs::isDark(palette());
        if (m_ringMode) {
            const QRectF box(QPointF(width() / 2.0 - 20, height() / 2.0 - 20), QSizeF(40, 40));
            MainWindowGlyphs::paintDashedRing(painter, box, Symbols::withOpacity(Symbols::primary(palette()), 0.95),
                                              Symbols::withOpacity(Symbols::secondary(palette()), 0.95), m_litDash);
            return;
        }
        const QRectF box(QPointF(width() / 2.0 - 29, 2), QSizeF(58, 58));
        // Moving the origin to the icon's centre and back makes it grow and turn about its middle
        // instead of the widget's corner.
        painter.translate(box.center());
        painter.scale(m_scaleValue, m_scaleValue);
        painter.rotate(m_angle);
        painter.translate(-box.center());
        const QColor gray(142, 142, 147);
        // The shadow is painted first, one point lower, and takes part in the scale and tilt. Its
        // alpha is 64 on dark (255 × 0.25 = 63.75) and 31 on light (255 × 0.12 = 30.6).
        const QColor shadow(0, 0, 0, int(std::lround(255 * (dark ? 0.25 : 0.12))));
        MainWindowGlyphs::paintDownload(painter, box.translated(0, 1), shadow, shadow);
        MainWindowGlyphs::paintDownload(painter, box, gray, Symbols::withOpacity(gray, dark ? 0.75 : 0.85));
    }

private:
    bool reduceMotion() const { return m_appearance && m_appearance->reduceMotion(); }

    QPointer<AppearancePrefs> m_appearance;
    bool m_ringMode = false;
    double m_scaleValue = 1.0;
    double m_angle = 0;
    int m_litDash = -1;
    QVariantAnimation* m_scale = nullptr;
    QVariantAnimation* m_wiggle = nullptr;
    QVariantAnimation* m_ring = nullptr;
};

// Takes a snapshot of the importer; later changes reach the zone only through a new snapshot given
// to setInputs(). These inputs are never minimal, so an idle importer gives the full ready state.
DropZoneInputs DropZoneInputs::fromImporter(const ImportCoordinator& importer, bool drawsChrome)
{
    DropZoneInputs inputs;
    inputs.importing = importer.isImporting();
    // The pair is set even when the total is 0; stateFor() then falls back to the state without a
    // count.
    inputs.progress = std::make_pair(importer.done(), importer.total());
    inputs.statusText = importer.videoExtractionMessage();
    // A fraction of 0 is left unset, so extraction starts with a busy bar instead of an empty one.
    if (importer.videoExtractionFraction() > 0)
        inputs.fraction = importer.videoExtractionFraction();
    inputs.minimalMode = false;
    inputs.drawsChrome = drawsChrome;
    return inputs;
}

DropZoneView::DropZoneView(std::function<void()> browseTapped, double padding, DropZoneInputs inputs,
                           std::function<void()> onCancel, QWidget* parent, AppearancePrefs* appearance)
    : QWidget(parent), m_browseTapped(std::move(browseTapped)), m_onCancel(std::move(onCancel)), m_padding(padding),
      m_inputs(inputs), m_appearance(appearance ? appearance : &AppearancePrefs::shared())
{
    setObjectName(QStringLiteral("mainwindow.dropzone"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* column = new QVBoxLayout(this);
    // The content block: 8 points of its own padding inside the zone's, and
    // its centre 20 points above the middle.
    const int inner = int(std::lround(padding + 8));
    column->setContentsMargins(inner, inner, inner, inner + 40);
    column->setSpacing(0);
    column->addStretch(1);
    auto* block = new QVBoxLayout;
    block->setSpacing(14);
    column->addLayout(block);
    column->addStretch(1);

    m_icon = new DropZoneIcon(this, m_appearance);
    block->addWidget(m_icon, 0, Qt::AlignHCenter);

    m_title = new QLabel(this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->setFont(MainWindowGlyphs::textStyle(font(), MainWindowGlyphs::title3Scale, QFont::DemiBold));
    block->addWidget(m_title);

    m_subtitle = new QLabel(this);
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    block->addWidget(m_subtitle);

    m_browse = new QPushButton(this);
    m_browse->setDefault(true); // the prominent button of the zone
    m_browse->setAutoDefault(false);
    // The callback may be empty, in which case a click does nothing.
    connect(m_browse, &QPushButton::clicked, this, [this] {
        if (m_browseTapped)
            m_browseTapped();
    });
    block->addWidget(m_browse, 0, Qt::AlignHCenter);

    m_formats = new QLabel(this);
    m_formats->setAlignment(Qt::AlignCenter);
    m_formats->setWordWrap(true);
    m_formats->setContentsMargins(0, 2, 0, 0);
    m_formats->setFont(MainWindowGlyphs::textStyle(font(), MainWindowGlyphs::footnoteScale));
    // A fixed spoken form: the visible line's separators are not read.
    m_formats->setAccessibleName(QStringLiteral("MP3, M4A, FLAC, MOV, MKV, MP4"));
    block->addWidget(m_formats);

    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setMaximumWidth(220);
    m_bar->setMinimumWidth(220);
    m_bar->setFixedHeight(6);
    m_bar->setStyleSheet(QStringLiteral(
        "QProgressBar { border: none; border-radius: 3px; background: rgba(128, 128, 128, 70); }"
        "QProgressBar::chunk { border-radius: 3px; background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
        "stop:0 rgba(52, 199, 89, 242), stop:1 rgba(48, 176, 199, 242)); }"));
    block->addWidget(m_bar, 0, Qt::AlignHCenter);

    m_caption = new QLabel(this);
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setWordWrap(true);
    block->addWidget(m_caption);

    m_cancel = new QPushButton(this);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
    block->addWidget(m_cancel, 0, Qt::AlignHCenter);
    // Escape is the Cancel button's key while the button is shown and enabled.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WindowShortcut);
    // The shortcut clicks the button instead of calling the callback, so both ways take the same
    // path. applyState() switches the shortcut off outside an import, which leaves Escape free for
    // the rest of the window.
    connect(m_escape, &QShortcut::activated, m_cancel, &QPushButton::click);

    // No start or end value is set here, as setTargeted() gives both before each run.
    m_borderFade = new QVariantAnimation(this);
    m_borderFade->setDuration(120);
    m_borderFade->setEasingCurve(MainWindowGlyphs::easeInOut());
    connect(m_borderFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_borderOpacity = v.toDouble();
        update();
    });

    connect(&WiggleNotice::shared(), &WiggleNotice::posted, this, &DropZoneView::triggerWiggle);
    // Turning reduced motion on stops a running ring and wiggle at once; turning it off during an
    // import starts the ring again.
    connect(m_appearance, &AppearancePrefs::reduceMotionChanged, this, [this] {
        m_icon->updateRing();
        update();
    });
    connect(&Localization::shared(), &Localization::languageChanged, this, &DropZoneView::retranslate);
    // Runs last because it touches all the widgets made above.
    applyState();
}

DropZoneView::~DropZoneView() = default;

// The tests run in order of priority. Minimal mode counts only while nothing is imported. During
// an import a status text wins over the count, so progress 3 of 12 with a status text is
// Extracting; without the text it is Counting, and with a total of 0 it is ImportingWithoutCount.
DropZoneView::State DropZoneView::stateFor(const DropZoneInputs& inputs)
{
    if (!inputs.importing)
        return inputs.minimalMode ? State::ReadyMinimal : State::ReadyFull;
    if (inputs.statusText)
        return State::Extracting;
    if (inputs.progress && inputs.progress->second >= 1)
        return State::Counting;
    return State::ImportingWithoutCount;
}

void DropZoneView::setInputs(const DropZoneInputs& inputs)
{
    // Equal inputs stop here, which saves the texts and visibility from being set again.
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    applyState();
}

// Two std::function values cannot be compared, so each call applies the state again. That is
// needed because Cancel and Escape are enabled only while there is a callback.
void DropZoneView::setOnCancel(std::function<void()> onCancel)
{
    m_onCancel = std::move(onCancel);
    applyState();
}

// Highlights the zone while something is dragged over it: the border fades to opacity 1 and the
// icon grows. Both start from their present value, so a quick enter and leave turns round
// smoothly; with reduced motion or while hidden they change at once.
void DropZoneView::setTargeted(bool targeted)
{
    if (targeted == m_targeted)
        return;
    m_targeted = targeted;
    const double goal = targeted ? 1.0 : 0.0;
    m_borderFade->stop();
    if ((m_appearance && m_appearance->reduceMotion()) || !isVisible()) {
        m_borderOpacity = goal;
        update();
    } else {
        m_borderFade->setStartValue(m_borderOpacity);
        m_borderFade->setEndValue(goal);
        m_borderFade->start();
    }
    m_icon->setTargeted(targeted);
}

double DropZoneView::iconScale() const
{
    return m_icon->scale();
}

bool DropZoneView::isRingAnimating() const
{
    return m_icon->isRingAnimating();
}

bool DropZoneView::isWiggleAnimating() const
{
    return m_icon->isWiggling();
}

BottomRoundedRectangle DropZoneView::outlineShape() const
{
    return {fixedTopCorner, fixedTopCorner, bottomCorner, bottomCorner, 0};
}

// The painted panel is inset by the padding, whereas clickAreaContains() tests the full widget. A
// press in the padding therefore still counts, and only the area outside the rounded corners is
// left out.
QRectF DropZoneView::chromeRect() const
{
    return QRectF(rect()).adjusted(m_padding, m_padding, -m_padding, -m_padding);
}

bool DropZoneView::clickAreaContains(const QPointF& point) const
{
    return outlineShape().path(QRectF(rect())).contains(point);
}

// Reaches each zone in the process through triggerWiggle(), where a zone that is importing ignores
// it.
void DropZoneView::postWiggle()
{
    emit WiggleNotice::shared().posted();
}

bool DropZoneView::didWiggleOnAppear()
{
    return g_didWiggleOnAppear;
}

void DropZoneView::resetDidWiggleOnAppearForTesting()
{
    g_didWiggleOnAppear = false;
}

void DropZoneView::triggerWiggle()
{
    if (m_inputs.importing)
        return;
    flipWiggle();
}

// The flag and the counter change even when the icon skips the movement for reduced motion, so
// they record requests and not animations.
void DropZoneView::flipWiggle()
{
    m_wiggleDownloadIcon = !m_wiggleDownloadIcon;
    ++m_wiggleCount;
    m_icon->wiggle();
}

bool DropZoneView::dark() const
{
    return AppearancePrefs::isDark(palette());
}

// Sets all texts again, including those of hidden widgets, so a later change of state does not
// show an old language. It also runs at the end of applyState(), because the caption and the
// accessible texts depend on the state as well as the language.
void DropZoneView::retranslate()
{
    m_title->setText(zoneText("dropzone.title", "Drop audio files or a folder", "Drop zone main title"));
    m_subtitle->setText(
        zoneText("dropzone.subtitle", "Or you can also choose files from the disk.", "Drop zone subtitle"));
    m_browse->setText(zoneText("dropzone.browse", "Browse…", "Browse button"));
    m_browse->setToolTip(zoneText("dropzone.browse.tooltip", "Choose audio files from disk", "Browse button tooltip"));
    m_browse->setAccessibleName(
        zoneText("dropzone.browse.a11y.label", "Browse for files", "Browse button accessibility label"));
    m_browse->setAccessibleDescription(zoneText("dropzone.browse.a11y.hint", "Opens file picker to select audio files",
                                            "Browse button accessibility hint"));
    m_formats->setText(zoneText("dropzone.formats", "MP3, M4A, FLAC • MOV, MKV, MP4", "Supported audio + video formats"));
    m_cancel->setText(zoneText("dropzone.cancel", "Cancel", "Cancel import button"));
    m_cancel->setToolTip(zoneText("dropzone.cancel.tooltip", "Stop importing files", "Cancel button tooltip"));
    m_cancel->setAccessibleName(zoneText("dropzone.cancel.a11y.label", "Cancel import", "Cancel button accessibility label"));
    m_cancel->setAccessibleDescription(
        zoneText("dropzone.cancel.a11y.hint", "Stops the current import process", "Cancel button accessibility hint"));

    if (m_inputs.importing) {
        setAccessibleName(zoneText("dropzone.a11y.importing", "Importing audio", "Accessibility label when importing"));
        setAccessibleDescription(zoneText("dropzone.a11y.hint.importing", "Import is in progress. Press Cancel to stop.",
                                      "Accessibility hint when importing"));
    } else {
        setAccessibleName(zoneText("dropzone.a11y.ready", "Import audio files", "Accessibility label when ready to import"));
        setAccessibleDescription(zoneText("dropzone.a11y.hint.ready", "Drop files here or press Browse to choose from disk.",
                                      "Accessibility hint when ready"));
    }

    const State current = state();
    // Cleared first, so states that set no value leave no earlier count or status in the
    // accessible description.
    m_barValue.clear();
    switch (current) {
    case State::Counting: {
        // Counting is chosen only when progress is set and its total is at least 1, so the
        // dereference relies on stateFor().
        const QString done = QString::number(m_inputs.progress->first);
        const QString total = QString::number(m_inputs.progress->second);
        m_caption->setText(ImportTexts::fill(
            zoneText("dropzone.importing.count", "Importing %d of %d…", "Import progress text with count"), {done, total}));
        m_bar->setAccessibleName(
            zoneText("dropzone.progress.label", "Import progress", "Accessibility label for import progress bar"));
        m_barValue = ImportTexts::fill(zoneText("dropzone.progress.value", "%d of %d", "Progress value (done of total)"),
                                       {done, total});
        break;
    }
    case State::ImportingWithoutCount:
        m_caption->setText(zoneText("dropzone.importing", "Importing…", "Import in progress message"));
        m_bar->setAccessibleName(
            zoneText("dropzone.importing.label", "Import in progress", "Accessibility label for import progress"));
        break;
    case State::Extracting:
        m_caption->setText(zoneText("dropzone.extracting", "Extracting audio…",
                                "Header shown while extracting the audio track from a video file"));
        m_bar->setAccessibleName(m_caption->text());
        // The status text is not painted by the bar; it goes into the accessible description,
        // while the caption shows the general heading.
        m_barValue = m_inputs.statusText.value_or(QString());
        break;
    case State::ReadyFull:
    case State::ReadyMinimal:
        m_caption->clear();
        break;
    }
    // The bar draws no text of its own, so its value is handed to assistive tools here.
    m_bar->setAccessibleDescription(m_barValue);
}

// The one place that turns the inputs into what is shown. It can run many times during an import,
// so its steps must give the same result when repeated.
void DropZoneView::applyState()
{
    const State current = state();
    const bool ready = current == State::ReadyFull || current == State::ReadyMinimal;
    m_icon->setRingMode(!ready);
    m_title->setVisible(ready);
    m_subtitle->setVisible(current == State::ReadyFull);
    m_browse->setVisible(current == State::ReadyFull);
    m_formats->setVisible(current == State::ReadyFull);
    m_bar->setVisible(!ready);
    m_caption->setVisible(!ready);
    m_cancel->setVisible(!ready);
    m_cancel->setEnabled(bool(m_onCancel));
    // Escape needs both an import in progress and a callback; the button needs only the callback,
    // as it is hidden in the ready states anyway.
    m_escape->setEnabled(!ready && m_onCancel);

    // A progress bar paints a new value at once, and with it every part of
    // the window waiting for its paint: the import's progress comes in the
    // middle of its own steps, so the bar is painted with the rest of the
    // window, in a turn of its own.
    m_bar->setUpdatesEnabled(false);
    switch (current) {
    case State::Counting: {
        const int total = m_inputs.progress->second;
        const int done = m_inputs.progress->first;
        // The range has to be set before the value: QProgressBar ignores a value outside its
        // current range.
        m_bar->setRange(0, total);
        // The bar cannot show more than full: a count beyond the total shows a full bar.
        m_bar->setValue(std::clamp(done, 0, total));
        break;
    }
    case State::Extracting:
        if (m_inputs.fraction) {
            double f = *m_inputs.fraction;
            // NaN would pass through std::clamp unchanged and has no defined rounding, so it is
            // caught first and shown as a full bar. Other values are held to 0..1 and shown in
            // thousandths: 0.456 becomes 456 of 1000.
            f = std::isnan(f) ? 1.0 : std::clamp(f, 0.0, 1.0);
            m_bar->setRange(0, 1000);
            m_bar->setValue(int(std::lround(f * 1000)));
        } else {
            // A range of 0 to 0 puts the bar into Qt's busy state, used while the amount of work
            // is unknown.
            m_bar->setRange(0, 0);
        }
        break;
    case State::ImportingWithoutCount:
        m_bar->setRange(0, 0);
        break;
    case State::ReadyFull:
    case State::ReadyMinimal:
        break;
    }
    m_bar->setUpdatesEnabled(true); // asks for the bar's paint
    retranslate();
    // A style sheet set again polishes its widget again, even unchanged: the
    // import's progress comes here many times a second.
    const auto style = [](QWidget* widget, const QString& sheet) {
        if (widget->styleSheet() != sheet)
            widget->setStyleSheet(sheet);
    };
    const QColor secondary = Symbols::secondary(palette());
    const QString secondaryCss = QStringLiteral("color: %1;").arg(secondary.name(QColor::HexArgb));
    style(m_subtitle, secondaryCss);
    style(m_formats, secondaryCss);
    style(m_caption, secondaryCss);
    // The prominent button: filled with the accent colour; with the focus, a
    // ring of its text's colour inside the fill (the style's own mark goes
    // with the style sheet), at the same size.
    const QColor accent = palette().color(QPalette::Highlight);
    // The focus border takes 2 points off each padding: 2 + 2 = 4 and 2 + 12 = 14, the same as
    // without focus, so the button does not change size.
    style(m_browse,
          QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 5px; padding: 4px 14px; }"
                         "QPushButton:pressed { background: %3; }"
                         "QPushButton:focus { border: 2px solid %2; padding: 2px 12px; }")
              .arg(accent.name(), palette().color(QPalette::HighlightedText).name(), accent.darker(120).name()));
    update();
}

void DropZoneView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = chromeRect();
    const BottomRoundedRectangle shape = outlineShape();
    const QPainterPath outline = shape.path(area);
    // Without chrome the zone paints no panel or edge of its own, but the drop border below still
    // appears.
    if (m_inputs.drawsChrome) {
        VisualEffectView::paintMaterial(painter, outline, VisualEffectView::Material::HudWindow,
                                        VisualEffectView::BlendingMode::WithinWindow, false, palette());
        painter.save();
        // Multiplying by translucent black darkens the material slightly: alpha 51 on dark (255 ×
        // 0.2) and 8 on light (255 × 0.03 = 7.65). The restore() brings back normal composition
        // before the edge is stroked.
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.fillPath(outline, QColor(0, 0, 0, int(std::lround(255 * (dark() ? 0.2 : 0.03)))));
        painter.restore();
        QPen edge(Symbols::withOpacity(Symbols::secondary(palette()), 0.28), 1.0);
        painter.strokePath(outline, edge);
    }
    if (m_borderOpacity > 0) {
        painter.save();
        painter.setOpacity(m_borderOpacity);
        QPen border(palette().color(QPalette::Highlight), 2.0);
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the whole stroke
        // within the outline.
        painter.strokePath(shape.inset(1).path(area), border);
        painter.restore();
    }
}

void DropZoneView::mousePressEvent(QMouseEvent* event)
{
    // Only a left press inside the rounded outline and outside an import is taken; others go to
    // the base class, which lets them pass on to the parent.
    if (event->button() == Qt::LeftButton && clickAreaContains(event->position()) && !m_inputs.importing) {
        flipWiggle();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void DropZoneView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The flag is set when the wiggle is planned, not when it plays, so a second zone shown within
    // the same second does not plan its own.
    if (!m_inputs.importing && !m_inputs.minimalMode && !g_didWiggleOnAppear) {
        g_didWiggleOnAppear = true;
        // Tied to this widget, so the call is dropped if the zone is destroyed within the second.
        // If an import has begun by then, the icon is a ring and does not move.
        QTimer::singleShot(1000, this, [this] { flipWiggle(); });
    }
}

void DropZoneView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_icon->updateRing();
}

void DropZoneView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Fonts derived from font() and colours written into style sheets do not follow such changes
    // by themselves, so both are worked out again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        m_title->setFont(MainWindowGlyphs::textStyle(font(), MainWindowGlyphs::title3Scale, QFont::DemiBold));
        m_formats->setFont(MainWindowGlyphs::textStyle(font(), MainWindowGlyphs::footnoteScale));
        applyState();
    }
}

#include "DropZoneView.moc"
