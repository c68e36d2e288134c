/*
 * Shows a running build or a running in-place metadata update as a phase line, a percentage, a bar
 * and a source-to-output box above a Cancel button. Both screens are assembled from the same
 * skeleton and progress block, then connect to the model's signals and fill their labels in a
 * first refresh. They keep no progress of their own and reread the model on each signal. Progress
 * signals of a build take a short path that leaves the box alone, while changed settings redo the
 * whole screen. Cancel hands over to the callbacks given at construction.
 */
#include "ui/export/window/ProgressScreens.h"

#include "model/ExportState.h"
#include "platform/Localization.h"
#include "ui/components/GlyphSpinner.h"
#include "ui/components/Symbols.h"
#include "ui/export/ExportViewModel.h"
#include "ui/export/window/ScreenParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The places a screen fills after the shared frame is built: widgets go into `block` with
// `content` as their parent, buttons into `buttons`. Qt's parent chain owns all three.
struct ProgressSkeleton {
    QWidget* content = nullptr;
    QVBoxLayout* block = nullptr;
    QHBoxLayout* buttons = nullptr;
};

// A scroll area without visible bars over the content (progress block and
// box, 30 px apart), then the button bar.
ProgressSkeleton buildProgressSkeleton(QWidget* screen)
{
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const auto [scroll, content] = ScreenParts::makeScrollingContent(
        screen, QStringLiteral("export.screen.scroll"), QStringLiteral("export.screen.content"));
    auto* block = new QVBoxLayout(content);
    block->setContentsMargins(16, 20, 16, 15);
    block->setSpacing(30);
    // Top alignment keeps the block and the box at their own height when the window is taller than
    // they need; spare room gathers beneath them.
    block->setAlignment(Qt::AlignTop);
    // The stretch of 1 gives spare height to the scroll area, so the button bar, which lies
    // outside it, stays at the bottom and does not scroll away.
    outer->addWidget(scroll, 1);
    outer->addSpacing(8);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 16, 16, 16);
    outer->addLayout(bar);
    return {content, block, bar};
}

// Handles to the widgets that change later. `left` and `right` are the footer labels: the build
// screen puts the preset name on the left, the metadata screen a fixed mode text.
struct ProgressBlock {
    QLabel* phase;
    QLabel* percent;
    QWidget* percentGroup;
    QProgressBar* bar;
    QLabel* left;
    QLabel* right;
};

// Stacks a header (phase on one side, percentage and spinner on the other), the bar and a footer
// in one holder widget, and adds the holder to `block`. The texts stay empty here; the screens set
// them.
ProgressBlock buildProgressBlock(QWidget* content, QVBoxLayout* block)
{
    auto* holder = new QWidget(content);
    auto* v = new QVBoxLayout(holder);
    v->setContentsMargins(12, 0, 12, 0);
    v->setSpacing(0);
    auto* header = new QHBoxLayout;
    auto* phase = new QLabel(holder);
    phase->setObjectName(QStringLiteral("export.progress.phase"));
    QFont headline = phase->font();
    headline.setBold(true);
    phase->setFont(headline);
    header->addWidget(phase);
    header->addStretch(1);
    // Percentage and spinner share a widget so that showPercent can give the pair a single
    // accessible name.
    auto* group = new QWidget(holder);
    group->setObjectName(QStringLiteral("export.progress.percentGroup"));
    auto* g = new QHBoxLayout(group);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(6);
    auto* percent = new QLabel(group);
    percent->setObjectName(QStringLiteral("export.progress.percent"));
    QFont digits = headline;
    percent->setFont(digits);
    g->addWidget(percent);
    g->addWidget(new SpinnerGlyphView(group));
    header->addWidget(group);
    v->addLayout(header);
    v->addSpacing(8);
    auto* bar = new QProgressBar(holder);
    bar->setObjectName(QStringLiteral("export.progress.bar"));
    // A thousand steps let the bar move in tenths of a percent while the label counts whole
    // percents.
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    v->addWidget(bar);
    v->addSpacing(2);
    auto* footer = new QHBoxLayout;
    auto* left = new QLabel(holder);
    auto* right = new QLabel(holder);
    left->setObjectName(QStringLiteral("export.progress.mode"));
    right->setObjectName(QStringLiteral("export.progress.summary"));
    for (QLabel* l : {left, right}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Symbols::secondary(p));
        l->setPalette(p);
    }
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    footer->addWidget(left);
    footer->addStretch(1);
    footer->addWidget(right);
    v->addLayout(footer);
    block->addWidget(holder);
    return {phase, percent, group, bar, left, right};
}

// Brings label, bar and accessible texts to the same fraction (0 to 1), so both screens report
// progress alike. The label and the spoken texts share one whole number; the bar has its own finer
// scale.
void showPercent(QProgressBar* bar, QLabel* percent, QWidget* group, double fraction,
                 const QString& barLabel)
{
    const int value = ScreenParts::percentOf(fraction);
    percent->setText(ScreenParts::percentText(value));
    // The %d is replaced by hand, here and below, so a translation can put the number anywhere in
    // the sentence. For 45 the name reads "45 percent".
    group->setAccessibleName(Localization::text("export.progress.percentage.a11y", "%d percent",
                                                "Progress percentage accessibility label")
                                 .replace(QLatin1String("%d"), QString::number(value)));
    // Clamped before scaling so the value stays within the bar's range, and the cast drops the
    // remainder: 0.4567 gives 456, 1.2 gives 1000.
    bar->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000.0));
    bar->setAccessibleName(barLabel);
    bar->setAccessibleDescription(
        Localization::text("export.progress.bar.value", "%d percent complete", "Progress bar accessibility value")
            .replace(QLatin1String("%d"), QString::number(value)));
}

// Describes the input book for the box on both screens. Without source information, format and
// size show a dash; the other three texts come from the service either way.
SourceOutputBox::Row sourceRow(ExportViewModel& model)
{
    const FormatStringService& fs = model.formatStringService();
    const QString dash = QStringLiteral("\u2014");
    SourceOutputBox::Row row;
    row.format = fs.sourceInfo ? fs.sourceInfo->formatLabel() : dash;
    // The order is bitrate, sample rate, channels, size. ExportProgressView::refresh fills the
    // output row in the same order, so the two rows match entry by entry.
    row.details = {fs.sourceBitrateText(), fs.sourceSampleRateText(), fs.sourceChannelsText(),
                   fs.sourceInfo ? ExportViewModel::formatFileSize(static_cast<std::int64_t>(fs.sourceInfo->totalSize))
                                 : dash};
    return row;
}

} // namespace

// ------------------------------------------------------------------ build

ExportProgressView::ExportProgressView(ExportViewModel* model, std::function<void()> cancelExport,
                                       std::function<void(QSize)> onSizeChange, QWidget* parent)
    : QWidget(parent), m_model(model), m_cancelExport(std::move(cancelExport))
{
    setObjectName(QStringLiteral("export.progressScreen"));
    const ProgressSkeleton s = buildProgressSkeleton(this);
    const ProgressBlock block = buildProgressBlock(s.content, s.block);
    m_phase = block.phase;
    m_percent = block.percent;
    m_percentGroup = block.percentGroup;
    m_bar = block.bar;
    m_preset = block.left;
    m_summary = block.right;
    m_box = new SourceOutputBox({}, {}, s.content);
    s.block->addWidget(m_box);

    s.buttons->addStretch(1);
    m_cancel = new QPushButton(Localization::text("export.progress.cancel", "Cancel", "Cancel export button"), this);
    m_cancel->setObjectName(QStringLiteral("export.progress.cancel"));
    m_cancel->setToolTip(Localization::text("export.progress.cancel.tooltip", "Stop the current export"));
    m_cancel->setAccessibleName(Localization::text("export.progress.cancel.a11y.label", "Cancel export"));
    m_cancel->setAccessibleDescription(
        Localization::text("export.progress.cancel.a11y.hint", "Stops the current export process"));
    s.buttons->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // The build stops and rolls back in the model; the window returns to the settings at once.
        if (m_cancelExport)
            m_cancelExport();
        if (m_model)
            m_model->setState(ExportState::Idle{});
    });

    m_reporter = new ContentSizeReporter(s.content, std::move(onSizeChange));
    if (m_model) {
        // Progress arrives several times a second from every encoder: it moves
        // only the phase and the bar. The source and output rows ask the
        // export's own decision rule, so they follow the settings alone.
        connect(m_model, &ExportViewModel::progressChanged, this, &ExportProgressView::refreshProgress);
        connect(m_model, &ExportViewModel::currentPhaseChanged, this, &ExportProgressView::refreshProgress);
        connect(m_model, &ExportViewModel::settingsChanged, this, &ExportProgressView::refresh);
        connect(m_model, &ExportViewModel::passthroughAnswersChanged, this, &ExportProgressView::refresh);
    }
    // The signals report changes alone, so the first texts need this call. It must follow the
    // creation of the labels and the box, which refresh uses without a check.
    refresh();
}

QString ExportProgressView::phaseText() const
{
    return m_phase->text();
}

QString ExportProgressView::percentageText() const
{
    return m_percent->text();
}

// The frequent update: phase and percentage. A model that has been deleted leaves the last texts
// standing.
void ExportProgressView::refreshProgress()
{
    if (!m_model)
        return;
    const QString phase = m_model->currentPhase();
    // An empty phase falls back to a preparing text. The spoken fallback is worded differently
    // from the visible one, since "Preparing…" alone does not say what is being prepared.
    m_phase->setText(phase.isEmpty() ? Localization::text("export.progress.preparing", "Preparing…") : phase);
    m_phase->setAccessibleName(
        phase.isEmpty() ? Localization::text("export.progress.preparing.a11y", "Preparing export") : phase);
    showPercent(m_bar, m_percent, m_percentGroup, m_model->progress(),
                Localization::text("export.progress.bar.a11y", "Export progress"));
}

// The full update, run at construction and when settings or passthrough answers change. It
// includes the progress part, so one call brings the whole screen up to date.
void ExportProgressView::refresh()
{
    if (!m_model)
        return;
    refreshProgress();
    m_preset->setText(m_model->presetDisplayName());
    m_summary->setText(m_model->summaryText());
    SourceOutputBox::Row output;
    const ExportSettings& settings = m_model->settings();
    const FormatStringService& fs = m_model->formatStringService();
    output.format = FormatStringService::outputFormatLabel(settings);
    const ExportViewModel::ShownOutputTexts shown = m_model->shownOutputTexts();
    output.details = {shown.bitrate, fs.outputSampleRateText(settings), fs.outputChannelsText(settings), shown.size};
    m_box->setRows(sourceRow(*m_model), output);
}

// ------------------------------------------------------------------ metadata update

MetadataUpdateProgressView::MetadataUpdateProgressView(ExportViewModel* model, std::function<void()> cancelInPlaceUpdate,
                                                       std::function<void()> onCancel,
                                                       std::function<void(QSize)> onSizeChange, QWidget* parent)
    : QWidget(parent), m_model(model), m_cancelInPlaceUpdate(std::move(cancelInPlaceUpdate)),
      m_onCancel(std::move(onCancel))
{
    // Built like the export screen, with two differences: the left footer text is fixed, so no
    // member keeps it, and Cancel leaves the model's state to the callbacks.
    setObjectName(QStringLiteral("export.metadataProgressScreen"));
    const ProgressSkeleton s = buildProgressSkeleton(this);
    const ProgressBlock block = buildProgressBlock(s.content, s.block);
    m_phase = block.phase;
    m_percent = block.percent;
    m_percentGroup = block.percentGroup;
    m_bar = block.bar;
    block.left->setText(Localization::text("export.metadata.mode.label", "Metadata Only"));
    m_summary = block.right;
    m_box = new SourceOutputBox({}, {}, s.content);
    s.block->addWidget(m_box);

    s.buttons->addStretch(1);
    auto* cancel = new QPushButton(Localization::text("export.progress.cancel", "Cancel", "Cancel export button"), this);
    cancel->setObjectName(QStringLiteral("export.metadata.cancel"));
    cancel->setToolTip(Localization::text("export.metadata.cancel.tooltip", "Stop the metadata update"));
    s.buttons->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] {
        // The update rolls back in its own task; the screen does not wait.
        const auto onCancel = m_onCancel;
        // This call may lead to the screen being deleted, after which m_onCancel could no longer
        // be read; the local copy taken beforehand stays valid.
        if (m_cancelInPlaceUpdate)
            m_cancelInPlaceUpdate();
        if (onCancel)
            onCancel();
    });

    m_reporter = new ContentSizeReporter(s.content, std::move(onSizeChange));
    // One signal is enough, as fraction and message travel inside the state value itself.
    if (m_model)
        connect(m_model, &ExportViewModel::stateChanged, this, &MetadataUpdateProgressView::refresh);
    refresh();
}

QString MetadataUpdateProgressView::phaseText() const
{
    return m_phase->text();
}

QString MetadataUpdateProgressView::percentageText() const
{
    return m_percent->text();
}

// Takes the progress from the current state, so a state other than MetadataProgress shows a
// fraction of 0 with the default phase text.
void MetadataUpdateProgressView::refresh()
{
    if (!m_model)
        return;
    double fraction = 0;
    std::optional<QString> message;
    if (const auto* p = m_model->state().get<ExportState::MetadataProgress>()) {
        fraction = p->info.fraction;
        message = p->info.message;
    }
    m_phase->setText(message && !message->isEmpty()
                         ? *message
                         : Localization::text("export.metadata.progress.phase", "Updating metadata…"));
    showPercent(m_bar, m_percent, m_percentGroup, fraction,
                Localization::text("export.metadata.progress.bar.a11y", "Metadata update progress"));
    m_summary->setText(m_model->summaryText());
    // The update leaves the audio as it is: Output repeats the source.
    const SourceOutputBox::Row source = sourceRow(*m_model);
    m_box->setRows(source, source);
}
