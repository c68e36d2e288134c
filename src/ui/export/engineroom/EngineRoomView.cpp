/*
 * Shows a running or finished export as a console-like window: status badge, machine facts,
 * progress row, coloured log feed and buttons for the full log. State and progress come from
 * ExportViewModel, feed lines and speed from EngineRoomModel; their signals lead to refreshStatus,
 * refreshProgress and syncFeed, which pull the current values. syncFeed compares line ids to
 * change just the ends of the text document. The machine facts are read on a worker thread at the
 * first show. m_pinned decides whether the feed follows new lines.
 */
#include "ui/export/engineroom/EngineRoomView.h"

#include "export/HardwareInfo.h"
#include "export/settings/SourceFormatServices.h"
#include "media/BinaryResolver.h"
#include "media/FFmpegArchitecture.h"
#include "media/FFmpegConfigurationService.h"
#include "model/AppSettingsService.h"
#include "model/ExportState.h"
#include "model/UnitText.h"
#include "platform/BuildInfo.h"
#include "platform/Localization.h"
#include "ui/components/MonospaceFont.h"
#include "ui/components/Symbols.h"
#include "ui/export/ExportViewModel.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <unistd.h>

#include <cmath>

namespace {

// One chooser for the whole process, shared by all views. While it is empty, saveFullLog opens the
// regular file dialog.
EngineRoomView::SavePathChooser& engineSavePathChooser()
{
    static EngineRoomView::SavePathChooser chooser;
    return chooser;
}

std::function<QDateTime()>& engineClock()
{
    static std::function<QDateTime()> now;
    return now;
}

// Uses the clock given to setClock, or the system time while none is set.
QDateTime engineNow()
{
    return engineClock() ? engineClock()() : QDateTime::currentDateTime();
}

QColor engineRgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a));
}

const QColor& feedBackground()
{
    static const QColor c = engineRgb(0.118, 0.122, 0.161);
    return c;
}

const QColor& stampColor()
{
    static const QColor c = engineRgb(0.604, 0.647, 0.808);
    return c;
}

QFont engineMonoFont(double points, bool semibold = false)
{
    QFont f = MonospaceFont::font(QFont());
    f.setPointSizeF(points);
    if (semibold)
        f.setWeight(QFont::DemiBold);
    return f;
}

// Works on its own copy of the palette and sets the colour for the active, inactive and disabled
// groups alike. WindowText is the role a QLabel draws its text with.
QPalette engineWithText(QPalette p, const QColor& color)
{
    p.setColor(QPalette::WindowText, color);
    return p;
}

// Horizontal layout of a stamped feed line: the stamp ends at 72 and the text starts at 72 + 8 =
// 80. appendLines uses both for the tabs and the indent, which must agree.
constexpr double stampColumn = 72;
constexpr double stampGap = 8;

} // namespace

// ------------------------------------------------------------------ texts

namespace EngineRoomText {

// Rounds down, so the bar is full at 1.0 and not before: with a width of 20, 0.37 fills 7 cells
// and leaves 13 light ones, and 0.99 fills 19. Values outside 0 to 1 are clamped and non-finite
// ones count as 0, which keeps both cell counts from going negative for a width of zero or more.
QString bar(double progress, int width)
{
    const double f = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    const int n = static_cast<int>(std::floor(f * width));
    return QLatin1Char('[') + QString(n, QChar(0x2588)) + QString(width - n, QChar(0x2591)) + QLatin1Char(']');
}

QString duration(double seconds)
{
    if (!std::isfinite(seconds))
        return {};
    const auto s = static_cast<long long>(std::trunc(seconds));
    if (s < 0)
        return {};
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3").arg(s / 3600).arg((s % 3600) / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// refreshStatus compares these exact words to choose the dot's colour, so a changed word must be
// changed there too. States not tested here count as idle.
QString status(const ExportState& state)
{
    if (state.is<ExportState::Progress>() || state.is<ExportState::MetadataProgress>())
        return QStringLiteral("RUNNING");
    if (state.is<ExportState::Completed>() || state.is<ExportState::MetadataCompleted>())
        return QStringLiteral("DONE");
    if (state.is<ExportState::Error>())
        return QStringLiteral("ERROR");
    return QStringLiteral("IDLE");
}

QColor kindColor(EngineLineKind kind)
{
    // There is no default branch, so a compiler can warn when a new kind lacks a colour. The
    // return after the switch covers values outside the enum and equals the info colour.
    switch (kind) {
    case EngineLineKind::section: return engineRgb(1.0, 0.475, 0.776);
    case EngineLineKind::ffmpeg: return engineRgb(0.741, 0.576, 0.976);
    case EngineLineKind::mux:
    case EngineLineKind::metadata: return engineRgb(0.545, 0.914, 0.992);
    case EngineLineKind::probe: return engineRgb(0.945, 0.98, 0.549);
    case EngineLineKind::encoding: return engineRgb(1.0, 0.722, 0.424);
    case EngineLineKind::success: return engineRgb(0.314, 0.98, 0.482);
    case EngineLineKind::trouble: return engineRgb(1.0, 0.333, 0.333);
    case EngineLineKind::muted: return engineRgb(0.604, 0.647, 0.808);
    case EngineLineKind::info: return engineRgb(0.973, 0.973, 0.949, 0.92);
    }
    return engineRgb(0.973, 0.973, 0.949, 0.92);
}

} // namespace EngineRoomText

// ------------------------------------------------------------------ machine facts

QString EngineSystemInfo::coresText(int active, std::optional<int> performance, std::optional<int> efficiency)
{
    // With 10 active cores, 8 performance and 2 efficiency ones this gives "10 (8P + 2E)". When
    // the split is unknown all cores count as performance cores: "8 (8P + 0E)".
    return QStringLiteral("%1 (%2P + %3E)").arg(active).arg(performance.value_or(active)).arg(efficiency.value_or(0));
}

// Blocks while it looks up ffmpeg and its version, so showEvent runs it on a worker thread. It
// touches no widget and returns plain rows in the order they are shown.
EngineSystemInfo EngineSystemInfo::read()
{
    EngineSystemInfo info;
    const QString brand = HardwareInfo::cpuBrand();
    info.rows.append({QStringLiteral("cpu"), brand.isEmpty() ? QStringLiteral("unknown") : brand});
    const QMap<QString, int> summary = HardwareInfo::summary();
    std::optional<int> performance;
    std::optional<int> efficiency;
    // A missing key must stay distinct from a count of 0, because coresText puts its own fallback
    // in place of a missing one.
    if (summary.contains(QStringLiteral("performanceCores")))
        performance = summary.value(QStringLiteral("performanceCores"));
    if (summary.contains(QStringLiteral("efficiencyCores")))
        efficiency = summary.value(QStringLiteral("efficiencyCores"));
    info.rows.append({QStringLiteral("cores"), coresText(HardwareInfo::activeProcessorCount(), performance, efficiency)});
    // Both factors become double before the multiplication, so the byte count cannot overflow an
    // integer. Dividing by 1073741824, which is 1024 cubed, turns 17179869184 bytes into 16.
    const double bytes = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    info.rows.append({QStringLiteral("ram"), UnitText::of(bytes / 1073741824.0, 0, UnitText::Unit::gigabytes)});
    info.rows.append({QStringLiteral("workers"),
                      QString::number(HardwareInfo::exportWorkerCount(999, AppSettingsService::shared().defaults()))});
    const FFmpegArchitecture arch = FFmpegArchitecture::current();
    const QString label = arch.name();
    // Looks for an ffmpeg of the current architecture first and falls back to the other one. If no
    // path or no version is found, the row shows the architecture name alone.
    std::optional<QString> path = BinaryResolver::shared().resolvePath(QStringLiteral("ffmpeg"), arch == FFmpegArchitecture::x86_64);
    if (!path)
        path = BinaryResolver::shared().resolvePath(QStringLiteral("ffmpeg"), arch.other() == FFmpegArchitecture::x86_64);
    std::optional<QString> version;
    if (path)
        version = DefaultFFmpegConfigurationService().checkVersion(*path);
    info.rows.append({QStringLiteral("ffmpeg"), version ? *version + QLatin1Char(' ') + label : label});
    info.rows.append({QStringLiteral("build"), QStringLiteral("Tolvane ") + BuildInfo::versionText()});
    return info;
}

// ------------------------------------------------------------------ view

void EngineRoomView::setSavePathChooser(SavePathChooser chooser)
{
    engineSavePathChooser() = std::move(chooser);
}

void EngineRoomView::setClock(std::function<QDateTime()> c)
{
    engineClock() = std::move(c);
}

// Both viewModel and model may be null; the matching connections are then skipped and the methods
// check before use. The widgets are children of this view and are deleted with it. Signals are
// connected near the end, after the labels and the feed they update exist.
EngineRoomView::EngineRoomView(ExportViewModel* viewModel, EngineRoomModel* model, ExportModelActions actions,
                               QWidget* parent)
    : QWidget(parent), m_vm(viewModel), m_model(model), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("engine.view"));
    setMinimumSize(700, 460);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 14, 16, 10);
    auto* title = new QLabel(QStringLiteral("TOLVANE ENGINE ROOM"), this);
    title->setObjectName(QStringLiteral("engine.title"));
    QFont tf = engineMonoFont(13);
    tf.setBold(true);
    tf.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    title->setFont(tf);
    header->addWidget(title);
    header->addStretch(1);
    m_badge = new QWidget(this);
    m_badge->setObjectName(QStringLiteral("engine.status"));
    auto* badge = new QHBoxLayout(m_badge);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(6);
    m_badgeDot = new QLabel(QStringLiteral("\u25CF"), m_badge);
    m_badgeText = new QLabel(m_badge);
    m_badgeText->setFont(engineMonoFont(10.5, true));
    m_badgeText->setPalette(engineWithText(m_badgeText->palette(), Symbols::secondary(palette())));
    badge->addWidget(m_badgeDot);
    badge->addWidget(m_badgeText);
    m_badge->setAccessibleName(Localization::text("engine.status.a11y", "Export status"));
    header->addWidget(m_badge);
    root->addLayout(header);

    // Adds the line at the current end of the root layout, so the place of each call among the
    // sections sets where the line appears.
    auto divider = [this, root] {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        root->addWidget(line);
    };
    divider();

    // Machine facts.
    m_factsBox = new QWidget(this);
    m_factsBox->setObjectName(QStringLiteral("engine.facts"));
    m_facts = new QGridLayout(m_factsBox);
    m_facts->setContentsMargins(16, 10, 16, 10);
    m_facts->setVerticalSpacing(4);
    m_facts->setColumnStretch(0, 1);
    m_facts->setColumnStretch(1, 1);
    root->addWidget(m_factsBox);
    divider();

    // Progress section.
    auto* progress = new QVBoxLayout;
    progress->setContentsMargins(16, 10, 16, 10);
    progress->setSpacing(6);
    m_presetRow = new QLabel(this);
    m_presetRow->setObjectName(QStringLiteral("engine.preset"));
    m_presetRow->setFont(engineMonoFont(10.5));
    // The text set in refreshProgress contains span tags. The format is fixed here instead of
    // being detected from the content.
    m_presetRow->setTextFormat(Qt::RichText);
    progress->addWidget(m_presetRow);
    m_progressRow = new QWidget(this);
    m_progressRow->setObjectName(QStringLiteral("engine.progress"));
    m_progressRow->setAccessibleName(Localization::text("export.progress.bar.a11y", "Export progress"));
    auto* row = new QHBoxLayout(m_progressRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_bar = new QLabel(m_progressRow);
    m_bar->setObjectName(QStringLiteral("engine.bar"));
    m_bar->setFont(engineMonoFont(11.5));
    m_bar->setPalette(engineWithText(m_bar->palette(), Symbols::systemGreen(false)));
    m_percent = new QLabel(m_progressRow);
    m_percent->setObjectName(QStringLiteral("engine.percent"));
    m_percent->setFont(engineMonoFont(11.5, true));
    m_speed = new QLabel(m_progressRow);
    m_speed->setObjectName(QStringLiteral("engine.speed"));
    m_speed->setFont(engineMonoFont(11.5));
    m_speed->setPalette(engineWithText(m_speed->palette(), Symbols::secondary(palette())));
    m_elapsed = new QLabel(m_progressRow);
    m_elapsed->setObjectName(QStringLiteral("engine.elapsed"));
    m_elapsed->setFont(engineMonoFont(11.5));
    m_elapsed->setPalette(engineWithText(m_elapsed->palette(), Symbols::secondary(palette())));
    row->addWidget(m_bar);
    row->addWidget(m_percent);
    row->addWidget(m_speed);
    row->addStretch(1);
    row->addWidget(m_elapsed);
    progress->addWidget(m_progressRow);
    root->addLayout(progress);

    // Feed.
    auto* feedHolder = new QHBoxLayout;
    feedHolder->setContentsMargins(12, 2, 12, 4);
    m_feed = new QTextEdit(this);
    m_feed->setObjectName(QStringLiteral("engine.feed"));
    m_feed->setReadOnly(true);
    m_feed->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The feed changes through cursors all the time; an undo history would keep growing with text
    // that has already been dropped.
    m_feed->setUndoRedoEnabled(false);
    m_feed->setLineWrapMode(QTextEdit::WidgetWidth);
    m_feed->setFrameShape(QFrame::NoFrame);
    m_feed->document()->setDocumentMargin(8);
    QPalette fp = m_feed->palette();
    fp.setColor(QPalette::Base, feedBackground());
    fp.setColor(QPalette::Text, EngineRoomText::kindColor(EngineLineKind::info));
    m_feed->setPalette(fp);
    // The object name contains a dot, so it is escaped in the selector. Unescaped, ".feed" would
    // be read as a class selector and the rule would not match this widget.
    m_feed->setStyleSheet(QStringLiteral("QTextEdit#engine\\.feed { border-radius: 8px; }"));
    m_feed->setAccessibleName(Localization::text("engine.feed.a11y", "Live export activity feed"));
    m_feed->setAccessibleDescription(
        Localization::text("engine.feed.a11y.hint", "The complete log is available through the Copy Full Log button"));
    // Wheel events of a scroll area arrive at its viewport, so the filter sits there and not on
    // the text edit.
    m_feed->viewport()->installEventFilter(this);
    connect(m_feed->verticalScrollBar(), &QScrollBar::valueChanged, this, &EngineRoomView::updatePinning);
    // The document's layout can change the scroll range after syncFeed has scrolled, for example
    // when lines wrap anew after a resize. While pinned, the view therefore goes to the new end
    // again on each range change.
    connect(m_feed->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_pinned)
            scrollToEnd();
        updatePinning();
    });
    feedHolder->addWidget(m_feed);
    // The stretch of 1 gives the feed the extra height when the window grows.
    root->addLayout(feedHolder, 1);

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 2, 16, 10);
    footer->setSpacing(10);
    auto* hint = new QLabel(Localization::text("engine.footer.hint", "Copy and Save include the complete diagnostic log"), this);
    hint->setObjectName(QStringLiteral("engine.footer.hint"));
    hint->setPalette(engineWithText(hint->palette(), Symbols::secondary(palette())));
    // A sentence: where a language runs long it wraps beside the buttons.
    hint->setWordWrap(true);
    footer->addWidget(hint, 1);
    m_copy = new QPushButton(Localization::text("engine.copy.full", "Copy Full Log"), this);
    m_copy->setObjectName(QStringLiteral("engine.copy"));
    m_save = new QPushButton(Localization::text("engine.save.full", "Save Full Log…"), this);
    m_save->setObjectName(QStringLiteral("engine.save"));
    footer->addWidget(m_copy);
    footer->addWidget(m_save);
    root->addLayout(footer);
    connect(m_copy, &QPushButton::clicked, this, &EngineRoomView::copyFullLog);
    connect(m_save, &QPushButton::clicked, this, &EngineRoomView::saveFullLog);

    // A change of speed refreshes the progress row and leaves the feed alone; the model signals
    // the two separately.
    if (m_model) {
        connect(m_model, &EngineRoomModel::feedChanged, this, &EngineRoomView::syncFeed);
        connect(m_model, &EngineRoomModel::speedTextChanged, this, &EngineRoomView::refreshProgress);
    }
    if (m_vm) {
        connect(m_vm, &ExportViewModel::stateChanged, this, &EngineRoomView::refreshStatus);
        connect(m_vm, &ExportViewModel::progressChanged, this, &EngineRoomView::refreshProgress);
        connect(m_vm, &ExportViewModel::settingsChanged, this, &EngineRoomView::refreshProgress);
    }
    // Elapsed time moves on even when no progress signal arrives, so the row is also refreshed
    // once a second.
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &EngineRoomView::refreshProgress);
    m_tick->start();

    // Fetches what happened before the connections existed, such as a log already held by the
    // model. refreshStatus ends in refreshProgress, so these two calls fill the whole window
    // except the machine facts.
    refreshStatus();
    syncFeed();
}

EngineRoomView::~EngineRoomView() = default;

void EngineRoomView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_factsRequested)
        return;
    // Set before the work starts, so hiding and showing the window again does not start a second
    // read.
    m_factsRequested = true;
    // The facts run ffmpeg for its version: off the GUI thread.
    auto* watcher = new QFutureWatcher<EngineSystemInfo>(this);
    // Connected before setFuture, so that a read that finishes quickly is still noticed. The
    // watcher belongs to this view; if the view goes first, the watcher and this callback go with
    // it.
    connect(watcher, &QFutureWatcher<EngineSystemInfo>::finished, this, [this, watcher] {
        // Facts handed to setSystemInfo while the read was running are kept, and the result is
        // dropped.
        if (m_systemInfo.rows.isEmpty())
            setSystemInfo(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(&EngineSystemInfo::read));
}

void EngineRoomView::setSystemInfo(const EngineSystemInfo& info)
{
    m_systemInfo = info;
    // takeAt hands over the layout item but does not delete the widget it holds, so both are
    // deleted here. The loop ends when the layout is empty and takeAt returns null.
    while (QLayoutItem* item = m_facts->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < info.rows.size(); ++i) {
        const auto& [label, value] = info.rows.at(i);
        auto* cell = new QLabel(m_factsBox);
        cell->setObjectName(QStringLiteral("engine.fact.") + label);
        cell->setFont(engineMonoFont(10.5));
        const QColor secondary = Symbols::secondary(palette());
        // Label and value are escaped because they go into rich text. Passing the three strings in
        // one arg call replaces the places in a single pass, so a "%1" inside a value is left as
        // it is.
        cell->setText(QStringLiteral("<span style=\"color:%1\">%2:</span>&nbsp;&nbsp;%3")
                          .arg(secondary.name(QColor::HexArgb), label.toHtmlEscaped(), value.toHtmlEscaped()));
        cell->setAccessibleName(label + QStringLiteral(": ") + value);
        cell->setToolTip(value);
        // A small minimum lets a long value be cut off instead of widening the window; the tool
        // tip holds it in full.
        cell->setMinimumWidth(10);
        // Fills two columns row by row: the fact with index 3 lands in row 1, column 1.
        m_facts->addWidget(cell, i / 2, i % 2);
    }
}

QString EngineRoomView::statusText() const
{
    return m_badgeText->text();
}

// Without a view model a default-constructed state is shown. The progress row is refreshed as
// well, because the elapsed time depends on the state.
void EngineRoomView::refreshStatus()
{
    const ExportState state = m_vm ? m_vm->state() : ExportState{};
    const QString text = EngineRoomText::status(state);
    m_badgeText->setText(text);
    QColor dot = Symbols::secondary(palette());
    if (text == QLatin1String("RUNNING") || text == QLatin1String("DONE"))
        dot = Symbols::systemGreen(false);
    else if (text == QLatin1String("ERROR"))
        dot = QColor(255, 59, 48);
    m_badgeDot->setPalette(engineWithText(m_badgeDot->palette(), dot));
    m_badge->setAccessibleDescription(text);
    refreshProgress();
}

// A running export is timed from its start date to engineNow; a finished one shows the duration
// stored in its state, so the value stands still. The result is empty in other states, without a
// view model, or when the start or the duration is unknown.
QString EngineRoomView::elapsedText() const
{
    if (!m_vm)
        return {};
    const ExportState& state = m_vm->state();
    if (state.is<ExportState::Progress>() || state.is<ExportState::MetadataProgress>()) {
        const std::optional<QDateTime> start = m_actions.exportStartDate ? m_actions.exportStartDate() : std::nullopt;
        if (!start)
            return {};
        // Milliseconds become fractional seconds, and duration cuts the fraction: 65900 ms is 65.9
        // s and shows as "1:05".
        return EngineRoomText::duration(static_cast<double>(start->msecsTo(engineNow())) / 1000.0);
    }
    if (const auto* c = state.get<ExportState::Completed>())
        return c->exportDuration ? EngineRoomText::duration(*c->exportDuration) : QString();
    if (const auto* m = state.get<ExportState::MetadataCompleted>())
        return m->updateDuration ? EngineRoomText::duration(*m->updateDuration) : QString();
    return {};
}

QString EngineRoomView::progressDescription() const
{
    const double progress = m_vm ? m_vm->progress() : 0.0;
    // The number replaces the literal "%d" of the translated text. It is cut like the visible
    // percentage, so 0.429 reads as 42.
    QStringList parts{Localization::text("export.progress.bar.value", "%d percent complete")
                          .replace(QLatin1String("%d"), QString::number(static_cast<long long>(std::trunc(progress * 100))))};
    if (m_model && m_model->speedText())
        parts << *m_model->speedText();
    const QString elapsed = elapsedText();
    if (!elapsed.isEmpty())
        parts << elapsed;
    // Unknown parts are left out along with their comma, for example "42 percent complete, 12.5×,
    // 1:05" or just the first part.
    return parts.join(QStringLiteral(", "));
}

// Safe to call at any rate, since it just sets the labels from current values: the timer, the
// model signals and refreshStatus all end up here. Without a view model the row keeps its empty
// labels.
void EngineRoomView::refreshProgress()
{
    if (!m_vm)
        return;
    const double progress = m_vm->progress();
    const QColor secondary = Symbols::secondary(palette());
    const QString out = FormatStringService::outputFormatLabel(m_vm->settings()) + QLatin1Char(' ')
        + m_vm->shownOutputTexts().bitrate;
    // The preset name and the output text are escaped before they enter the rich text. "%1" occurs
    // twice and receives the same colour in both places.
    m_presetRow->setText(QStringLiteral("<span style=\"color:%1\">preset:</span>&nbsp;%2&nbsp;&nbsp;&nbsp;"
                                        "<span style=\"color:%1\">out:</span>&nbsp;%3")
                             .arg(secondary.name(QColor::HexArgb), m_vm->presetDisplayName().toHtmlEscaped(),
                                  out.toHtmlEscaped()));
    m_bar->setText(EngineRoomText::bar(progress));
    // Converting a non-finite number to an integer is undefined, so such a progress shows as 0.
    m_percent->setText(QString::number(std::isfinite(progress) ? static_cast<long long>(std::trunc(progress * 100)) : 0)
                       + QLatin1Char('%'));
    const bool hasSpeed = m_model && m_model->speedText();
    m_speed->setVisible(hasSpeed);
    m_speed->setText(hasSpeed ? *m_model->speedText() : QString());
    m_elapsed->setText(elapsedText());
    m_progressRow->setAccessibleDescription(progressDescription());
}

// ------------------------------------------------------------------ feed

void EngineRoomView::syncFeed()
{
    if (!m_model)
        return;
    const QVector<EngineFeedLine>& feed = m_model->feed();
    // The model was reset. Forgetting the shown ids matters because the next session counts from 0
    // again and its lines could otherwise pass for ones already shown.
    if (feed.isEmpty()) {
        m_feed->clear();
        m_shownFirstID.reset();
        m_shownLastID.reset();
        m_shownCount = 0;
        m_feed->setAccessibleDescription(QString());
        return;
    }
    const std::int64_t first = feed.first().id;
    const std::int64_t last = feed.last().id;
    // True when the shown lines overlap the feed or end right before it, so the text can be
    // updated at its ends. An earlier first id, a gap between old and new lines, or a shown id
    // beyond the feed leads to a full rebuild. The last test checks that the first two lines have
    // consecutive ids.
    const bool continues = m_shownLastID && m_shownFirstID && *m_shownFirstID <= first && *m_shownLastID >= first - 1
                           && *m_shownLastID <= last && (feed.size() == 1 || feed.at(1).id == first + 1);
    if (!continues) {
        m_feed->clear();
        m_shownCount = 0;
        appendLines(0);
    } else {
        // Lines dropped at the top by the cap.
        const std::int64_t drop = std::min<std::int64_t>(first - *m_shownFirstID, m_shownCount);
        // Each feed line is one text block, so moving by drop blocks selects exactly the lines to
        // remove, line breaks included.
        if (drop > 0) {
            QTextCursor cursor(m_feed->document());
            cursor.movePosition(QTextCursor::Start);
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(drop));
            // When every shown line goes there is no following block to move to, so the document
            // is cleared. The count of 0 then makes appendLines reuse the remaining empty block.
            if (drop >= m_shownCount) {
                m_feed->clear();
                m_shownCount = 0;
            } else {
                cursor.removeSelectedText();
                m_shownCount -= static_cast<int>(drop);
            }
        }
        appendLines(static_cast<int>(*m_shownLastID - first + 1));
    }
    m_shownFirstID = first;
    m_shownLastID = last;
    m_feed->setAccessibleDescription(feed.last().text);
    // Scrolls after the ids are stored; a reader who has scrolled up is left in place.
    if (m_pinned)
        scrollToEnd();
}

// Adds the feed lines from index from onward at the end of the document and counts them in
// m_shownCount. The caller must have checked m_model and made sure that the document ends with the
// line before that index.
void EngineRoomView::appendLines(int from)
{
    const QVector<EngineFeedLine>& feed = m_model->feed();
    QTextCursor cursor(m_feed->document());
    cursor.movePosition(QTextCursor::End);
    // Groups the insertions into one edit, so the document is laid out once at the end and not
    // after each piece of text.
    cursor.beginEditBlock();
    QTextCharFormat stampFormat;
    stampFormat.setFont(engineMonoFont(10.5));
    stampFormat.setForeground(stampColor());
    for (int i = std::max(0, from); i < feed.size(); ++i) {
        const EngineFeedLine& line = feed.at(i);
        QTextBlockFormat block;
        block.setBottomMargin(2);
        if (line.timestamp) {
            QList<QTextOption::Tab> tabs{QTextOption::Tab(stampColumn, QTextOption::RightTab),
                                         QTextOption::Tab(stampColumn + stampGap, QTextOption::LeftTab)};
            // The first tab right-aligns the stamp and the second starts the text. The margin of
            // 80 with an indent of -80 makes a hanging indent: the first line begins at the left
            // edge, wrapped lines continue below the text.
            block.setTabPositions(tabs);
            block.setLeftMargin(stampColumn + stampGap);
            block.setTextIndent(-(stampColumn + stampGap));
        }
        // An empty document already has one block. It is formatted and filled; inserting another
        // would leave a blank line at the top.
        if (m_shownCount == 0)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        QTextCharFormat text;
        text.setFont(engineMonoFont(11.5));
        text.setForeground(EngineRoomText::kindColor(line.kind));
        if (line.timestamp) {
            // The leading tab moves to the right-aligned stop, so stamps of different lengths end
            // at the same column.
            cursor.insertText(QStringLiteral("\t"), stampFormat);
            cursor.insertText(*line.timestamp, stampFormat);
            cursor.insertText(QStringLiteral("\t"), stampFormat);
        }
        cursor.insertText(line.text, text);
        ++m_shownCount;
    }
    cursor.endEditBlock();
}

void EngineRoomView::scrollToEnd()
{
    QScrollBar* bar = m_feed->verticalScrollBar();
    // A changed value leads to updatePinning, which can switch following on but not off, so
    // scrolling from code does not stop it.
    bar->setValue(bar->maximum());
}

// Switches following on when the feed is within 48 of its end: a maximum of 500 with a value of
// 460 does it, 440 does not. Switching it off is left to eventFilter. A viewport without height is
// ignored.
void EngineRoomView::updatePinning()
{
    QScrollBar* bar = m_feed->verticalScrollBar();
    if (m_feed->viewport()->height() > 0 && !m_pinned && bar->maximum() - bar->value() <= 48)
        m_pinned = true;
}

bool EngineRoomView::eventFilter(QObject* watched, QEvent* event)
{
    // Scrolling up with the wheel over the feed stops following; the event goes on.
    if (watched == m_feed->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // A positive y means scrolling up; some devices report pixels, others angles, so both are
        // checked. The flag is cleared before the scroll happens, and a small step that stays
        // within 48 of the end sets it again through updatePinning.
        if (wheel->angleDelta().y() > 0 || wheel->pixelDelta().y() > 0)
            m_pinned = false;
    }
    return QWidget::eventFilter(watched, event);
}

// ------------------------------------------------------------------ copy and save

void EngineRoomView::copyFullLog()
{
    if (!m_model)
        return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    // Copies the raw text and not the visible feed, so lines beyond the cap and filtered lines are
    // included.
    clipboard->setText(m_model->fullLog());
    m_justCopied = true;
    m_copy->setText(Localization::text("engine.copy.done", "Copied!"));
    QPointer<EngineRoomView> self(this);
    // Each press schedules its own reset.
    QTimer::singleShot(1500, this, [self] {
        if (!self)
            return;
        self->m_justCopied = false;
        self->m_copy->setText(Localization::text("engine.copy.full", "Copy Full Log"));
    });
}

void EngineRoomView::saveFullLog()
{
    if (!m_model)
        return;
    const QString proposed = QStringLiteral("Tolvane-Diagnostic-Log.txt");
    // A chooser that has been set replaces the dialog and receives the same proposed name. In both
    // cases an empty path means that nothing is saved.
    const QString path = engineSavePathChooser()
                             ? engineSavePathChooser()(this, proposed)
                             : QFileDialog::getSaveFileName(this, QString(), proposed, QStringLiteral("Text (*.txt)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    // Encoded up front so that the number of bytes written can be compared with the full size; a
    // short write counts as a failure.
    const QByteArray bytes = m_model->fullLog().toUtf8();
    // The write is buffered: a full disk shows only as the bytes are flushed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        // Reached when opening, writing or flushing fails. open returns at once, so the box is
        // created on the heap and deletes itself when closed. The error text is copied into it
        // before file goes out of scope.
        auto* alert = new QMessageBox(QMessageBox::Warning,
                                      Localization::text("diaglog.save.failed.title", "Could Not Save Log"),
                                      Localization::text("diaglog.save.failed.title", "Could Not Save Log"),
                                      QMessageBox::Ok, this);
        alert->setObjectName(QStringLiteral("engine.saveFailed"));
        alert->setInformativeText(file.errorString());
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->open();
    }
}
