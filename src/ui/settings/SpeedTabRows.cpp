/*
 * Builds the speed settings: a read-only hardware row, the encoder-count row, and the speed test
 * block with its share popover. The encoder row, the block and the popover share one
 * PerformanceBenchmarkViewModel and never call each other about its state; a click changes the
 * model, and the model's stateChanged and workerSettingChanged signals bring the widgets up to
 * date. The block throws its content away and builds it anew when the kind of state changes, while
 * progress within a running test only updates the existing bar and texts. A failed attempt to open
 * a mail program travels back from the popover as a signal, and the block then reopens it with a
 * copy fallback. The wording and the bar arithmetic sit in functions that take plain values and
 * touch no widget.
 */
#include "ui/settings/SpeedTabRows.h"
#include "ui/components/PopupPlacement.h"

#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/FileChooserMessage.h"
#include "ui/components/MonospaceFont.h"
#include "ui/components/Symbols.h"
#include "ui/import/ImportTexts.h"
#include "ui/settings/SettingsLayout.h"
#include "ui/settings/SettingsView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

namespace speed_tab_detail {

QString fill(const QString& format, const QStringList& values)
{
    return ImportTexts::fill(format, values);
}

QString num(long long n)
{
    return Localization::number(n);
}

long long roundHalfAway(double v)
{
    return std::llround(v);
}

// A button's title shown as it is: an "&" in it is no mnemonic mark.
QString buttonTitle(QString text)
{
    // Qt takes a single "&" in a button's text as the mark of a shortcut letter and hides it; a
    // doubled one is drawn as one plain "&". The text is taken by value, so the caller's string
    // stays as it was.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Takes the palette by value and returns the changed copy. The dimmed colour is worked out from
// that same palette, so it suits the colours of the widget it was taken from.
QPalette secondaryPalette(QPalette p)
{
    p.setColor(QPalette::WindowText, Symbols::secondary(p));
    return p;
}

// Common maker of the text labels here. Wrapping is on unless switched off, which is done for
// texts that have to stay on one line, such as the names and values beside the result bars.
// `secondary` dims the text through the palette and leaves the font alone.
QLabel* label(const QString& text, QWidget* parent, const QFont& font, bool secondary = false, bool wrap = true)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setWordWrap(wrap);
    if (secondary)
        l->setPalette(secondaryPalette(l->palette()));
    return l;
}

QLabel* iconLabel(const QIcon& icon, QWidget* parent, int size = 14)
{
    // The pixmap is requested at the same size the label is fixed to, so the icon keeps its size
    // and does not stretch with the row.
    auto* l = new QLabel(parent);
    l->setPixmap(icon.pixmap(size, size));
    l->setFixedSize(size, size);
    l->setAccessibleName(QString());
    return l;
}

// A symbol at the left of a wrapping text.
QWidget* symbolRow(const QIcon& icon, QLabel* text, QWidget* parent, int spacing = 6)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(iconLabel(icon, row), 0, Qt::AlignTop);
    // The text may come with another parent or with none (buildFailed passes one without), so it
    // is moved into the row, which then owns it together with the icon.
    text->setParent(row);
    layout->addWidget(text, 1);
    // This is a copy of the text as it is now. A caller that changes the label later must set the
    // row's accessible name again, as ExportWorkersRow::follow does.
    row->setAccessibleName(text->text());
    return row;
}

QColor blue()
{
    return QColor(0x0a, 0x84, 0xff);
}

QColor orange()
{
    return QColor(0xff, 0x95, 0x00);
}

QIcon infoIcon()
{
    return Symbols::icon(Symbols::Symbol::InfoCircle, QStringLiteral("dialog-information"), blue());
}

QIcon warningIcon()
{
    return Symbols::icon(Symbols::Symbol::WarningTriangleFill, QStringLiteral("dialog-warning"), orange());
}

// The 44 px tile of the hardware row: a rounded square in an accent
// gradient with a white chip drawn on it.
class ChipTile : public QWidget {
public:
    explicit ChipTile(QWidget* parent) : QWidget(parent) { setFixedSize(44, 44); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        // The gradient runs from top to bottom, from a lighter to a darker shade of the highlight
        // colour. The colour is read at each paint, so a changed palette shows with the next
        // repaint.
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, accent.lighter(120));
        gradient.setColorAt(1, accent.darker(110));
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(tile, gradient);
        p.setPen(QPen(Qt::white, 2));
        // An 18 px square starting at 13 ends at 31, which centres the chip in the 44 px tile: 13
        // px remain on each side.
        const QRectF chip(13, 13, 18, 18);
        p.drawRoundedRect(chip, 3, 3);
        for (int i = 0; i < 3; ++i) {
            // The pins sit at 16.5, 22 and 27.5, so the middle one lies on the tile's centre line.
            // Each pass draws one pin per side, from 8 to 12 and from 32 to 36, which leaves 1 px
            // between a pin's end and the chip's edge at 13 or 31. Changing the tile's size means
            // changing all these numbers together.
            const double at = 16.5 + i * 5.5;
            p.drawLine(QPointF(at, 8), QPointF(at, 12));
            p.drawLine(QPointF(at, 32), QPointF(at, 36));
            p.drawLine(QPointF(8, at), QPointF(12, at));
            p.drawLine(QPointF(32, at), QPointF(36, at));
        }
    }
};

// Files and folders, several at once: a non-native dialog in folder mode
// that shows files too and accepts whatever is selected.
class AudioChoiceDialog : public QFileDialog {
public:
    explicit AudioChoiceDialog(QWidget* parent) : QFileDialog(parent)
    {
        // Qt's own dialog is needed because the list and tree views adjusted below exist as child
        // widgets only there; a native panel has none to find. The option is set before the others
        // since it decides which kind of dialog they apply to.
        setOption(QFileDialog::DontUseNativeDialog, true);
        setFileMode(QFileDialog::Directory);
        // Folder mode alone would list folders only; with this off, files appear beside them.
        setOption(QFileDialog::ShowDirsOnly, false);
        setAcceptMode(QFileDialog::AcceptOpen);
        setLabelText(QFileDialog::Accept, Localization::text("settings.performance.test.choosePrompt", "Choose"));
        setWindowTitle(Localization::text("settings.performance.test.chooseTitle", "Speed Test Audio",
                                          "Title of the panel that chooses the speed test's audio"));
        FileChooserMessage::show(
            this, Localization::text(
                      "settings.performance.test.chooseMessage",
                      "Choose audio to test export speed with. The files are only read — never imported or changed."));
        // In folder mode the views let one entry be selected at a time. Extended selection allows
        // several with Ctrl and Shift. The views are looked up by type because QFileDialog offers
        // no accessor for them.
        for (auto* view : findChildren<QAbstractItemView*>())
            if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    // Replaces QFileDialog's own check, which in folder mode would not take plain files. Paths
    // that no longer exist are dropped, and if none is left the dialog stays open.
    void accept() override
    {
        // The list is rebuilt on every attempt, so entries of an earlier attempt that did not
        // close the dialog cannot remain in the result.
        m_chosen.clear();
        for (const QString& path : selectedFiles())
            if (QFileInfo::exists(path))
                m_chosen << QUrl::fromLocalFile(path);
        // QDialog::accept is called directly, past QFileDialog::accept, whose folder-mode rules
        // would apply again otherwise.
        if (!m_chosen.isEmpty())
            QDialog::accept();
    }
    QList<QUrl> chosen() const { return m_chosen; }

private:
    QList<QUrl> m_chosen;
};

} // namespace speed_tab_detail

using namespace speed_tab_detail;

// ------------------------------------------------------------------ hardware row

PerformanceHardwareRow::PerformanceHardwareRow(const PerformanceBenchmarkViewModel& viewModel, QWidget* parent)
    : QWidget(parent)
{
    // The figures are read from the view model once, here; the row connects to no signal, so it
    // shows what was known when it was built.
    setObjectName(QStringLiteral("speed.hardware"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new ChipTile(this), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QString cores
        = coresLine(viewModel.totalCores(), viewModel.performanceCores(), viewModel.efficiencyCores());
    const std::optional<QString> memory = memoryLine(viewModel.memoryGB());
    auto* chip = label(viewModel.chipName(), this, SettingsLayout::headlineFont(font()), false, true);
    chip->setObjectName(QStringLiteral("speed.hardware.chip"));
    texts->addWidget(chip);
    auto* coresLabel = label(cores, this, SettingsLayout::subheadlineFont(font()));
    coresLabel->setObjectName(QStringLiteral("speed.hardware.cores"));
    texts->addWidget(coresLabel);
    // Without a known memory size the line is left out altogether, and accessibleText below leaves
    // it out in the same way, so the spoken text matches the visible one.
    if (memory) {
        auto* memoryLabel = label(*memory, this, SettingsLayout::subheadlineFont(font()));
        memoryLabel->setObjectName(QStringLiteral("speed.hardware.memory"));
        texts->addWidget(memoryLabel);
    }
    row->addLayout(texts, 1);
    setAccessibleName(accessibleText(viewModel.chipName(), cores, memory));
}

// A processor without efficiency cores gets only its total, for example "8 cores"; with 12 cores
// in all, 8 of them performance and 4 efficiency, the line reads "12 cores · 8 performance + 4
// efficiency". Singular or plural is chosen by the total in the first case only.
QString PerformanceHardwareRow::coresLine(int totalCores, int performanceCores, int efficiencyCores)
{
    if (efficiencyCores < 1)
        return fill(Localization::plural("settings.performance.hardware.intel", totalCores, "%d core", "%d cores"),
                    {num(totalCores)});
    return fill(Localization::text("settings.performance.hardware.coresApple",
                                   "%1$d cores · %2$d performance + %3$d efficiency"),
                {num(totalCores), num(performanceCores), num(efficiencyCores)});
}

// Sizes below 1 GB, including 0, count as unknown and give no line instead of "0 GB of memory".
std::optional<QString> PerformanceHardwareRow::memoryLine(int memoryGB)
{
    if (memoryGB < 1)
        return std::nullopt;
    return fill(Localization::text("settings.performance.hardware.memory", "%d GB of memory"), {num(memoryGB)});
}

QString PerformanceHardwareRow::accessibleText(const QString& chipName, const QString& cores,
                                               const std::optional<QString>& memory)
{
    QStringList parts{chipName, cores};
    if (memory)
        parts << *memory;
    return parts.join(QStringLiteral(", "));
}

// ------------------------------------------------------------------ parallel encoders

ExportWorkersRow::ExportWorkersRow(PerformanceBenchmarkViewModel& viewModel, AppearancePrefs* appearance,
                                   QWidget* parent)
    : QWidget(parent), m_model(viewModel)
{
    setObjectName(QStringLiteral("speed.workers"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    // The class name is needed in front: the local variable is already in scope in its own
    // initializer and would hide the static function.
    const QString title = ExportWorkersRow::title();
    PerformanceBenchmarkViewModel* model = &m_model;
    // Read once and captured by value in the label functions, so the menu, its closed face and the
    // subtitle name the same Auto count for the life of this row.
    const int autoWorkers = m_model.autoWorkers();
    // The dropdown holds no value of its own: the binding reads and writes the model's worker
    // setting. Menu entries and the closed face have separate label functions because the face has
    // room only for a short text.
    m_dropdown = new MinimalistDropdownText<int>(
        Binding<int>{[model] { return model->workerSetting(); }, [model](const int& v) { model->setWorkerSetting(v); }},
        m_model.workerOptions(), [autoWorkers](const int& v) { return optionLabel(v, autoWorkers); },
        [autoWorkers](const int& v) { return faceLabel(v, autoWorkers); }, title, std::nullopt, nullptr);
    m_dropdown->setObjectName(QStringLiteral("speed.workers.menu"));
    m_dropdown->setAppearance(appearance);
    const QString subtitle = fill(Localization::text("settings.performance.workers.subtitleDefault",
                                                     "How many audio files are converted at once. Auto (%d) is the "
                                                     "default for this computer."),
                                  {num(autoWorkers)});
    auto* row = new SettingsBlockWithToggle(title, subtitle, LineLimitedLabel::Truncation::tail, m_dropdown, this);
    stack->addWidget(row);

    m_warningText = label(QString(), this, SettingsLayout::calloutFont(font()));
    m_warningText->setObjectName(QStringLiteral("speed.workers.warning.text"));
    // The label has to exist before it goes into symbolRow, which moves it into the new row. Its
    // text is still empty here; the follow call at the end fills it in and sets the row's spoken
    // name.
    m_warning = symbolRow(warningIcon(), m_warningText, this);
    m_warning->setObjectName(QStringLiteral("speed.workers.warning"));
    stack->addWidget(m_warning);

    // Both signals are needed: the state decides whether the menu can be used, and the setting
    // decides what it shows and whether the warning appears. The direct call after them sets the
    // first appearance, as no signal has come yet.
    connect(&m_model, &PerformanceBenchmarkViewModel::stateChanged, this, &ExportWorkersRow::follow);
    connect(&m_model, &PerformanceBenchmarkViewModel::workerSettingChanged, this, &ExportWorkersRow::follow);
    follow();
}

// Brings the whole row in line with the model. It depends on no earlier appearance, so it can run
// any number of times and for either signal.
void ExportWorkersRow::follow()
{
    m_dropdown->refresh();
    // The setting is locked while a test runs and becomes available again in every other state, a
    // failed one included.
    m_dropdown->setEnabled(!std::holds_alternative<PerformanceBenchmarkViewModel::Running>(m_model.state()));
    const bool warn = m_model.isOvercommitted();
    m_warningText->setText(overcommitWarning(m_model.safeWorkerMaximum()));
    // symbolRow copied the name while the label was still empty, so the row's spoken name has to
    // follow the text by hand.
    m_warning->setAccessibleName(m_warningText->text());
    m_warning->setVisible(warn);
}

QString ExportWorkersRow::title()
{
    return Localization::text("settings.performance.workers.title", "Parallel encoders");
}

// The value 0 means Auto and shows the resolved count, as in "Auto (6)"; other values read "1
// encoder" or "4 encoders". `autoWorkers` is used only for the value 0, which is why the result
// bars can pass 0 for it.
QString ExportWorkersRow::optionLabel(int value, int autoWorkers)
{
    if (value == 0)
        return fill(Localization::text("settings.performance.workers.auto", "Auto (%d)"), {num(autoWorkers)});
    return fill(Localization::plural("settings.performance.test.workersCount", value, "%d encoder", "%d encoders"),
                {num(value)});
}

// With an Auto count of 6, the value 0 shows "Auto (6)" as in the menu, while 4 shows only "4"
// where the menu says "4 encoders".
QString ExportWorkersRow::faceLabel(int value, int autoWorkers)
{
    return value == 0 ? optionLabel(0, autoWorkers) : num(value);
}

QString ExportWorkersRow::overcommitWarning(int safeMaximum)
{
    return fill(Localization::text("settings.performance.workers.overcommitWarning",
                                   "More than %d won't make exports faster, and it can slow down the rest of this "
                                   "computer — the system and your other apps share these cores."),
                {num(safeMaximum)});
}

// ------------------------------------------------------------------ result bar

SpeedResultBar::SpeedResultBar(double throughput, double maxThroughput, bool fastest, AppearancePrefs* appearance,
                               QWidget* parent)
    : QWidget(parent), m_throughput(throughput), m_max(maxThroughput), m_fastest(fastest), m_appearance(appearance)
{
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setObjectName(fastest ? QStringLiteral("speed.bar.fastest") : QStringLiteral("speed.bar"));
    // The contrast setting changes the colour of the bars that are not the fastest, and nothing
    // else would cause a repaint. The overload without arguments has to be named because
    // QWidget::update has several. Without an appearance object the bar keeps the normal contrast.
    if (m_appearance)
        connect(m_appearance, &AppearancePrefs::increasedContrastChanged, this, qOverload<>(&QWidget::update));
}

// The fastest bar takes the highlight colour. The others use the dimmed text colour at an opacity
// of 0.55, or 0.85 when increased contrast is on, so they stay visible without competing with the
// fastest.
QColor SpeedResultBar::color() const
{
    if (m_fastest)
        return palette().color(QPalette::Highlight);
    const bool strong = m_appearance && m_appearance->increasedContrast();
    return Symbols::withOpacity(Symbols::secondary(palette()), strong ? 0.85 : 0.55);
}

// Worked out from the current width each time, so the bar keeps its proportion when the window is
// resized.
double SpeedResultBar::length() const
{
    return PerformanceSpeedTestBlock::barLength(m_throughput, m_max, width());
}

void SpeedResultBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bar;
    // barLength never returns less than 4 px, which can be more than a very narrow widget has; the
    // smaller of the two keeps the rounded end inside the widget.
    bar.addRoundedRect(QRectF(0, 0, std::min<double>(length(), width()), height()), 2, 2);
    p.fillPath(bar, color());
}

// ------------------------------------------------------------------ share popover

ShareResultsPopover::ShareResultsPopover(PerformanceBenchmarkViewModel& viewModel, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_model(viewModel)
{
    // The contents are built once. What depends on the results, the preview text and the copy
    // fallback, is set by openBelow each time the popover opens.
    setObjectName(QStringLiteral("speed.share.popover"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(popoverWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    m_title = label(Localization::text("settings.performance.test.shareTitle", "Help improve Tolvane"), this,
                    SettingsLayout::headlineFont(font()));
    m_title->setObjectName(QStringLiteral("speed.share.title"));
    stack->addWidget(m_title);
    auto* body = label(Localization::text("settings.performance.test.shareBody",
                                          "Send this computer's processor and these results to the Tolvane developer "
                                          "so the defaults can be tuned for processors like yours. No personal data "
                                          "or file contents are included."),
                       this, SettingsLayout::subheadlineFont(font()), true);
    body->setObjectName(QStringLiteral("speed.share.body"));
    stack->addWidget(body);

    m_preview = new QPlainTextEdit(this);
    m_preview->setObjectName(QStringLiteral("speed.share.preview"));
    m_preview->setReadOnly(true);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab moves on to the next control. In a text field it would normally belong to the text, and
    // keyboard users could not get past the preview.
    m_preview->setTabChangesFocus(true);
    QFont mono = MonospaceFont::font(QFont());
    // 11 of the 13 units of the body text.
    if (font().pointSizeF() > 0)
        mono.setPointSizeF(font().pointSizeF() * 11.0 / 13.0);
    m_preview->setFont(mono);
    m_preview->setMaximumHeight(previewMaxHeight);
    m_preview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_preview->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_preview->document()->setDocumentMargin(8);
    m_preview->setFrameShape(QFrame::NoFrame);
    QPalette previewPalette = m_preview->palette();
    previewPalette.setColor(QPalette::Base, Symbols::withOpacity(Symbols::secondary(previewPalette), 0.08));
    m_preview->setPalette(previewPalette);
    m_preview->setAccessibleName(Localization::text("settings.performance.test.sharePreview.a11y",
                                                    "Preview of the message that will be sent"));
    stack->addWidget(m_preview);

    m_fallback = new QWidget(this);
    m_fallback->setObjectName(QStringLiteral("speed.share.fallback"));
    auto* fallbackRow = new QHBoxLayout(m_fallback);
    fallbackRow->setContentsMargins(0, 0, 0, 0);
    fallbackRow->setSpacing(8);
    auto* noMailer = label(Localization::text("settings.performance.test.share.noMailer",
                                              "No mail program could be opened. Copy the message and send it to "
                                              "the support address."),
                           m_fallback, SettingsLayout::subheadlineFont(font()), true);
    noMailer->setObjectName(QStringLiteral("speed.share.noMailer"));
    fallbackRow->addWidget(noMailer, 1);
    auto* copy = new QPushButton(Localization::text("settings.performance.test.share.copy", "Copy"), m_fallback);
    copy->setObjectName(QStringLiteral("speed.share.copy"));
    // The text is fetched from the model at the click and not taken from the preview; if the model
    // has no results by then, the clipboard is left as it is.
    connect(copy, &QPushButton::clicked, this, [this] {
        if (const auto text = m_model.resultsText())
            QGuiApplication::clipboard()->setText(*text);
    });
    fallbackRow->addWidget(copy, 0, Qt::AlignTop);
    stack->addWidget(m_fallback);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(Localization::text("settings.performance.test.cancel", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("speed.share.cancel"));
    connect(cancel, &QPushButton::clicked, this, &QWidget::hide);
    buttons->addWidget(cancel);
    m_compose = new QPushButton(Localization::text("settings.performance.test.shareCompose", "Compose Email"), this);
    m_compose->setObjectName(QStringLiteral("speed.share.compose"));
    m_compose->setIcon(QIcon::fromTheme(QStringLiteral("mail-message-new")));
    m_compose->setDefault(true);
    connect(m_compose, &QPushButton::clicked, this, &ShareResultsPopover::compose);
    buttons->addWidget(m_compose);
    stack->addLayout(buttons);
    // Called last, when all the buttons exist, so that they are considered together.
    SettingsView::assignMnemonics(this);
}

// Opens the popover at `anchor` with the current results. `noMailProgram` adds the row with the
// explanation and the Copy button, but only if there is a text to copy. The plain Share button
// leaves it out, so a fallback from an earlier attempt is gone at the next normal opening.
void ShareResultsPopover::openBelow(QWidget* anchor, bool noMailProgram)
{
    const std::optional<QString> text = m_model.resultsText();
    m_preview->setPlainText(text.value_or(QString()));
    m_preview->setVisible(text.has_value());
    m_fallback->setVisible(noMailProgram && text.has_value());
    // The preview and the fallback were just shown or hidden, which changes the height. The size
    // must be settled before the placement, which depends on it to choose between below and above
    // the button.
    adjustSize();
    // Below the button, or above it when the screen ends below.
    PopupPlacement::moveTo(this, anchor, {PopupPlacement::Side::below, PopupPlacement::Align::start, 2});
    show();
    raise();
    m_compose->setFocus(Qt::PopupFocusReason);
    // A screen reader starts at the title.
    if (QAccessible::isActive()) {
        // Only the screen reader is pointed at the title; the keyboard focus stays on the Compose
        // button, so Return still works at once.
        QAccessibleEvent event(m_title, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

// The popover closes before the mail program is asked for, so it does not stay open above the new
// message. Only the result notOpened is reported on; the block answers that signal by opening the
// popover again with the fallback.
void ShareResultsPopover::compose()
{
    hide();
    if (m_model.composeResultsEmail() == PerformanceBenchmarkViewModel::MailResult::notOpened)
        emit mailNotOpened();
}

// ------------------------------------------------------------------ speed test block

PerformanceSpeedTestBlock::PerformanceSpeedTestBlock(PerformanceBenchmarkViewModel& viewModel,
                                                     AppearancePrefs* appearance, AudioPanel chooseAudio,
                                                     QWidget* parent)
    : QWidget(parent), m_model(viewModel), m_appearance(appearance), m_chooseAudio(std::move(chooseAudio))
{
    setObjectName(QStringLiteral("speed.test"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The popover belongs to the block and not to the exchangeable content, so it outlives every
    // rebuild. It has to exist before the first rebuild, which hides it.
    m_popover = new ShareResultsPopover(m_model, this);
    m_popover->hide();
    connect(m_popover, &ShareResultsPopover::mailNotOpened, this, [this] {
        // The share button exists only while results are shown. Without it there is nothing to
        // place the popover at, and the message is dropped.
        if (m_share)
            m_popover->openBelow(m_share, true);
    });
    connect(&m_model, &PerformanceBenchmarkViewModel::stateChanged, this, [this] {
        const int kind = int(m_model.state().index());
        // Progress arrives as repeated Running states. Updating the widgets in place keeps the
        // focus on Cancel and avoids building everything again for each step. Two results or two
        // failures in a row have the same kind too, but their content may differ, so they are
        // rebuilt.
        if (kind == m_shownKind && std::holds_alternative<PerformanceBenchmarkViewModel::Running>(m_model.state()))
            updateProgress();
        else
            rebuild();
    });
    // The results show either an Apply button or the mark "Applied", depending on the current
    // setting. The other states show nothing that depends on it and need no rebuild.
    connect(&m_model, &PerformanceBenchmarkViewModel::workerSettingChanged, this, [this] {
        if (std::holds_alternative<PerformanceBenchmarkViewModel::Done>(m_model.state()))
            rebuild();
    });
    rebuild();
}

bool PerformanceSpeedTestBlock::showShareInfo() const
{
    return m_popover->isVisible();
}

// Starts a test on the loaded book if it offers sources, and otherwise asks for audio. A second
// start during a running test is ignored.
void PerformanceSpeedTestBlock::runAction()
{
    if (std::holds_alternative<PerformanceBenchmarkViewModel::Running>(m_model.state()))
        return;
    const QList<BenchmarkSource> sources = m_model.loadedBookSources();
    if (!sources.isEmpty() && m_model.hasLoadedBookSources()) {
        m_model.runSpeedTest(sources);
        return;
    }
    // A chooser given to the constructor takes the place of the built-in dialog. Both return an
    // empty list when nothing was chosen, and then no test starts and the current state stays.
    const QList<QUrl> chosen = m_chooseAudio ? m_chooseAudio(window()) : runAudioPanel(window());
    if (!chosen.isEmpty())
        m_model.runOnChosenItems(chosen);
}

// Blocks until the dialog is closed, while events keep being handled, so the model's state can
// change in the meantime. Cancelling gives an empty list.
QList<QUrl> PerformanceSpeedTestBlock::runAudioPanel(QWidget* parent)
{
    AudioChoiceDialog dialog(parent);
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.chosen();
}

QWidget* PerformanceSpeedTestBlock::box(QWidget* content)
{
    auto* frame = SettingsLayout::groupBox({content});
    frame->setObjectName(QStringLiteral("speed.test.box"));
    return frame;
}

// Replaces the whole content with what the current state calls for: a heading except when idle, a
// box with progress, results or the failure, and the matching buttons. It can be called in any
// state and also when nothing has been built yet.
void PerformanceSpeedTestBlock::rebuild()
{
    // This has to be found out before the old content is deleted, as the focused button goes with
    // it. Only focus inside the block counts, so a rebuild does not pull the focus away from
    // another control.
    QWidget* focused = QApplication::focusWidget();
    const bool hadFocus = m_content && focused && m_content->isAncestorOf(focused);
    m_popover->hide();
    delete m_content;
    // These four point into the content that was just deleted. They stay null unless the builders
    // below set them again, and updateProgress and the mailNotOpened handler rely on that null
    // check.
    m_progress = nullptr;
    m_phase = nullptr;
    m_progressGroup = nullptr;
    m_share = nullptr;

    const auto& state = m_model.state();
    m_shownKind = int(state.index());
    auto* content = new QWidget(this);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    if (!std::holds_alternative<PerformanceBenchmarkViewModel::Idle>(state)) {
        auto* heading = label(Localization::text("settings.performance.section.test", "Speed Test"), content,
                              SettingsLayout::headlineFont(font()), false, false);
        heading->setObjectName(QStringLiteral("speed.test.heading"));
        heading->setContentsMargins(4, 0, 4, 0);
        stack->addWidget(heading);
    }
    QWidget* inner = nullptr;
    if (std::holds_alternative<PerformanceBenchmarkViewModel::Running>(state))
        inner = buildProgress();
    else if (const auto* done = std::get_if<PerformanceBenchmarkViewModel::Done>(&state))
        inner = buildResults(done->report);
    else if (const auto* failed = std::get_if<PerformanceBenchmarkViewModel::Failed>(&state))
        inner = buildFailed(failed->message);
    // The idle state has no box, only the button row.
    if (inner)
        stack->addWidget(box(inner));
    QWidget* buttons = buildButtons();
    buttons->setParent(content);
    stack->addWidget(buttons);
    m_content = content;
    // buildProgress leaves the bar and the phase text empty, so they are filled here before the
    // first display. In the other states the call returns at once.
    updateProgress();
    m_layout->addWidget(content);
    content->show();
    if (auto* column = parentWidget())
        SettingsView::assignMnemonics(column);
    // The focus goes to the last button in the row: Cancel during a test, the rerun button after
    // one, and the run button otherwise. It is never Share, because buildButtons creates that one
    // before the rerun button.
    if (hadFocus) {
        const auto pushButtons = buttons->findChildren<QPushButton*>();
        if (!pushButtons.isEmpty())
            pushButtons.last()->setFocus(Qt::OtherFocusReason);
    }
}

// Builds only the structure; updateProgress supplies the range, the value and the texts. The
// returned widget has no parent until box takes it in.
QWidget* PerformanceSpeedTestBlock::buildProgress()
{
    auto* holder = new QWidget;
    auto* stack = new QVBoxLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    m_progressGroup = new QWidget(holder);
    m_progressGroup->setObjectName(QStringLiteral("speed.test.progressGroup"));
    auto* progressStack = new QVBoxLayout(m_progressGroup);
    progressStack->setContentsMargins(0, 0, 0, 0);
    progressStack->setSpacing(8);
    m_progress = new QProgressBar(m_progressGroup);
    m_progress->setObjectName(QStringLiteral("speed.test.progress"));
    m_progress->setTextVisible(false);
    progressStack->addWidget(m_progress);
    m_phase = label(QString(), m_progressGroup, SettingsLayout::subheadlineFont(font()), true);
    m_phase->setObjectName(QStringLiteral("speed.test.phase"));
    progressStack->addWidget(m_phase);
    stack->addWidget(m_progressGroup);

    const QFont footnote = SettingsLayout::calloutFont(font());
    auto* measuring = label(Localization::text("settings.performance.test.measuring",
                                               "Converting short clips at several encoder counts and measuring your "
                                               "disk speed."),
                            holder, footnote);
    stack->addWidget(symbolRow(infoIcon(), measuring, holder));
    auto* caution = label(Localization::text("settings.performance.test.caution",
                                             "Keep Tolvane open and don't run heavy tasks during the test — minimizing "
                                             "it or starting other big jobs can skew the result."),
                          holder, footnote);
    stack->addWidget(symbolRow(warningIcon(), caution, holder));
    return holder;
}

// Carries the latest progress into the existing widgets. It does nothing unless a test is running
// and the progress widgets have been built, so rebuild can call it without checking.
void PerformanceSpeedTestBlock::updateProgress()
{
    const auto* running = std::get_if<PerformanceBenchmarkViewModel::Running>(&m_model.state());
    if (!running || !m_progress)
        return;
    const ExportBenchmarkProgress& progress = running->progress;
    const bool preparing = std::holds_alternative<ExportBenchmarkPhase::Preparing>(progress.phase.value);
    if (preparing) {
        // A range from 0 to 0 makes a QProgressBar show a busy animation without a value, as there
        // is no meaningful fraction while preparing.
        m_progress->setRange(0, 0);
    } else {
        m_progress->setRange(0, 1000);
        // The bar counts in thousandths, so it moves more finely than by whole percents: a
        // fraction of 0.437 becomes 437. The clamp keeps values outside 0 to 1 within the bar's
        // range.
        m_progress->setValue(int(std::lround(std::clamp(progress.fraction, 0.0, 1.0) * 1000)));
    }
    const QString phase = phaseLabel(progress.phase);
    m_phase->setText(phase);
    // The group and the bar get the same name and description, so a screen reader tells the phase
    // and the percentage whichever of the two it lands on.
    m_progressGroup->setAccessibleName(phase);
    m_progressGroup->setAccessibleDescription(percentText(progress));
    m_progress->setAccessibleName(phase);
    m_progress->setAccessibleDescription(percentText(progress));
}

// Lays out a finished report from top to bottom: the disk note if the drive was the limit, the
// recommendation with its button, one bar per pass, and the note about few files. The model is
// asked as well, because whether the recommendation is applied and which book is loaded can change
// after the test.
QWidget* PerformanceSpeedTestBlock::buildResults(const ExportBenchmarkReport& report)
{
    auto* holder = new QWidget;
    auto* stack = new QVBoxLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);

    // Recommendation.
    auto* recommendation = new QVBoxLayout;
    recommendation->setSpacing(10);
    if (report.diskLimited) {
        auto* verdict = label(fill(Localization::text("settings.performance.test.diskLimited",
                                                      "The drive this book is on is the bottleneck — it reads at "
                                                      "about %@. More encoders won't help, but moving the book to a "
                                                      "faster drive will."),
                                   {throughputText(report.disk.readMBps)}),
                              holder, SettingsLayout::subheadlineFont(font()));
        verdict->setObjectName(QStringLiteral("speed.test.diskLimited"));
        recommendation->addWidget(symbolRow(QIcon::fromTheme(QStringLiteral("drive-harddisk"),
                                                             style()->standardIcon(QStyle::SP_DriveHDIcon)),
                                            verdict, holder));
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* headlineRow = new QHBoxLayout;
    headlineRow->setSpacing(6);
    auto* seal = new QLabel(QStringLiteral("✓"), holder);
    QPalette sealPalette = seal->palette();
    sealPalette.setColor(QPalette::WindowText, Symbols::systemGreen(AppearancePrefs::isDark(sealPalette)));
    seal->setPalette(sealPalette);
    seal->setFont(SettingsLayout::headlineFont(font()));
    seal->setAccessibleName(QString());
    headlineRow->addWidget(seal);
    auto* headline = label(headlineText(report), holder, SettingsLayout::headlineFont(font()), false, false);
    headline->setObjectName(QStringLiteral("speed.test.headline"));
    headlineRow->addWidget(headline, 1);
    texts->addLayout(headlineRow);
    auto* detail = label(detailText(report, m_model.autoWorkers()), holder, SettingsLayout::subheadlineFont(font()),
                         true);
    detail->setObjectName(QStringLiteral("speed.test.detail"));
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    // Asks for the current setting and not whether the button was clicked, so choosing the same
    // count in the menu also shows "Applied", and choosing another brings the button back.
    if (m_model.isRecommendationApplied()) {
        auto* applied = label(QStringLiteral("✓ ") + Localization::text("settings.performance.test.applied", "Applied"),
                              holder, SettingsLayout::subheadlineFont(font()), true, false);
        applied->setObjectName(QStringLiteral("speed.test.applied"));
        applied->setAccessibleName(Localization::text("settings.performance.test.applied", "Applied"));
        row->addWidget(applied, 0, Qt::AlignVCenter);
    } else {
        // A recommended setting of 0 stands for Auto, so the button then offers Auto by name and
        // not the number found. Otherwise the button carries the number of the fastest pass.
        const bool useAuto = report.recommendedSetting == 0;
        const QString best = num(report.bestWorkers);
        auto* apply = new QPushButton(
            useAuto ? Localization::text("settings.performance.test.useAuto", "Use Auto")
                    : fill(Localization::text("settings.performance.test.applyN", "Apply %d"), {best}),
            holder);
        apply->setObjectName(QStringLiteral("speed.test.apply"));
        apply->setAccessibleName(
            useAuto ? Localization::text("settings.performance.test.useAuto.a11y", "Use Auto encoders")
                    : fill(Localization::plural("settings.performance.test.applyN.a11y", report.bestWorkers,
                                                "Apply %d encoder", "Apply %d encoders"),
                           {best}));
        connect(apply, &QPushButton::clicked, &m_model, &PerformanceBenchmarkViewModel::applyRecommendation);
        row->addWidget(apply, 0, Qt::AlignVCenter);
    }
    recommendation->addLayout(row);
    stack->addLayout(recommendation);

    auto* divider = new QFrame(holder);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setPalette(secondaryPalette(divider->palette()));
    stack->addWidget(divider);

    // Bars.
    auto* bars = new QVBoxLayout;
    bars->setSpacing(4);
    // One scale for all the bars makes their lengths comparable. With passes of 120 and 240 the
    // scale is 240, and in 300 px they are drawn 150 and 300 px long.
    const double scale = barScale(report.passes);
    const QFont sub = SettingsLayout::subheadlineFont(font());
    for (const BenchmarkPassResult& pass : report.passes) {
        const bool fastest = pass.workers == report.bestWorkers;
        auto* barRow = new QWidget(holder);
        barRow->setObjectName(QStringLiteral("speed.test.pass.") + num(pass.workers));
        auto* line = new QHBoxLayout(barRow);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* name = label(ExportWorkersRow::optionLabel(pass.workers, 0), barRow, sub, false, false);
        // The fixed widths of the name here and of the value below give every bar the same start
        // and the same room; with natural widths, equal speeds could be drawn at different
        // lengths.
        name->setFixedWidth(110);
        line->addWidget(name);
        line->addWidget(new SpeedResultBar(pass.throughput, scale, fastest, m_appearance, barRow), 1, Qt::AlignVCenter);
        auto* value = label(throughputMultiple(pass.throughput), barRow, sub, true, false);
        value->setFixedWidth(56);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(value);
        // A bar says nothing to a screen reader, so each row has a sentence instead, such as "4
        // encoders, 240 times realtime, fastest". The word form follows the number of encoders,
        // not the speed.
        QString spoken =
            fill(Localization::plural("settings.performance.test.passA11y", pass.workers,
                                      "%1$d encoder, %2$d times realtime", "%1$d encoders, %2$d times realtime"),
                 {num(pass.workers), num(roundHalfAway(pass.throughput))});
        if (fastest)
            spoken += QStringLiteral(", ") + Localization::text("settings.performance.test.passFastest", "fastest");
        barRow->setAccessibleName(spoken);
        bars->addWidget(barRow);
    }
    auto* caption = label(Localization::text("settings.performance.test.barCaption",
                                             "×100 means 100 minutes of audio convert in one minute. Longer bars are "
                                             "faster."),
                          holder, SettingsLayout::calloutFont(font()));
    caption->setContentsMargins(0, 2, 0, 0);
    bars->addWidget(caption);
    stack->addLayout(bars);

    if (const auto note = fewFilesNote(int(m_model.loadedBookSources().size()), report.bestWorkers)) {
        auto* text = label(*note, holder, SettingsLayout::calloutFont(font()), true);
        text->setObjectName(QStringLiteral("speed.test.fewFiles"));
        stack->addWidget(symbolRow(infoIcon(), text, holder));
    }
    return holder;
}

QWidget* PerformanceSpeedTestBlock::buildFailed(const QString& message)
{
    // The label is made without a parent; symbolRow moves it into the row, and box then takes in
    // the row.
    auto* text = label(message, nullptr, SettingsLayout::subheadlineFont(font()), true);
    text->setObjectName(QStringLiteral("speed.test.failure"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* row = symbolRow(warningIcon(), text, nullptr);
    return row;
}

// The set of buttons follows the state: Cancel while running, Share and rerun when done, and one
// run button in the idle and failed states. The returned widget has no parent, and the caller
// places it in the new content.
QWidget* PerformanceSpeedTestBlock::buildButtons()
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const auto& state = m_model.state();
    const QString runHint = Localization::text("settings.performance.test.run.hint",
                                               "Converts short samples of a book to find the fastest setting");
    if (std::holds_alternative<PerformanceBenchmarkViewModel::Running>(state)) {
        row->addStretch(1);
        auto* cancel = new QPushButton(Localization::text("settings.performance.test.cancel", "Cancel"), holder);
        cancel->setObjectName(QStringLiteral("speed.test.cancel"));
        connect(cancel, &QPushButton::clicked, &m_model, &PerformanceBenchmarkViewModel::cancel);
        row->addWidget(cancel);
    } else if (std::holds_alternative<PerformanceBenchmarkViewModel::Done>(state)) {
        // Kept in a member because the popover is placed at this button, both on a click and when
        // it reopens after no mail program was found. The next rebuild clears it.
        m_share = new QPushButton(Localization::text("settings.performance.test.share", "Share Results…"), holder);
        m_share->setObjectName(QStringLiteral("speed.test.share"));
        m_share->setIcon(QIcon::fromTheme(QStringLiteral("document-send")));
        m_share->setAccessibleDescription(Localization::text(
            "settings.performance.test.share.hint",
            "Sends your processor and these test numbers to the developer to help improve defaults"));
        connect(m_share, &QPushButton::clicked, this, [this] { m_popover->openBelow(m_share); });
        row->addWidget(m_share);
        row->addStretch(1);
        // The title comes from the model as ready text, so any "&" in it has to be doubled before
        // the button gets it. The run button below does the same.
        auto* rerun = new QPushButton(buttonTitle(m_model.rerunButtonTitle()), holder);
        rerun->setObjectName(QStringLiteral("speed.test.rerun"));
        rerun->setAccessibleDescription(runHint);
        connect(rerun, &QPushButton::clicked, this, &PerformanceSpeedTestBlock::runAction);
        row->addWidget(rerun);
    } else {
        row->addStretch(1);
        auto* run = new QPushButton(buttonTitle(m_model.runButtonTitle()), holder);
        run->setObjectName(QStringLiteral("speed.test.run"));
        run->setAccessibleDescription(runHint);
        QFont prominent = run->font();
        prominent.setBold(true);
        run->setFont(prominent);
        connect(run, &QPushButton::clicked, this, &PerformanceSpeedTestBlock::runAction);
        row->addWidget(run);
    }
    return holder;
}

QString PerformanceSpeedTestBlock::phaseLabel(const ExportBenchmarkPhase& phase)
{
    if (std::holds_alternative<ExportBenchmarkPhase::Preparing>(phase.value))
        return Localization::text("settings.performance.test.phase.preparing", "Preparing test…");
    if (std::holds_alternative<ExportBenchmarkPhase::MeasuringDisk>(phase.value))
        return Localization::text("settings.performance.test.phase.disk", "Measuring disk speed…");
    if (std::holds_alternative<ExportBenchmarkPhase::WarmingUp>(phase.value))
        return Localization::text("settings.performance.test.phase.warmup", "Warming up…");
    // Encoding is what remains after the three checks above. A new kind of phase needs its own
    // branch before this line, since std::get throws when the variant holds something else. With 4
    // encoders in pass 2 of 5 the text is "Testing 4 encoders (2 of 5)…".
    const auto& e = std::get<ExportBenchmarkPhase::Encoding>(phase.value);
    return fill(Localization::plural("settings.performance.test.phase.encoding", e.workers,
                                     "Testing %1$d encoder (%2$d of %3$d)…", "Testing %1$d encoders (%2$d of %3$d)…"),
                {num(e.workers), num(e.passIndex), num(e.passCount)});
}

QString PerformanceSpeedTestBlock::percentText(const ExportBenchmarkProgress& progress)
{
    // The bar shows no value while preparing, so no percentage is spoken either. In the other
    // phases a fraction of 0.437 gives "44 percent".
    if (std::holds_alternative<ExportBenchmarkPhase::Preparing>(progress.phase.value))
        return {};
    return fill(Localization::text("settings.performance.test.percent.a11y", "%d percent"),
                {num(roundHalfAway(progress.fraction * 100.0))});
}

// Both forms show the worker count of the fastest pass. For Auto it stands in brackets, as in
// "Recommended: Auto (6)", and otherwise it is the recommendation itself, as in "Recommended: 4
// encoders".
QString PerformanceSpeedTestBlock::headlineText(const ExportBenchmarkReport& report)
{
    if (report.recommendedSetting == 0)
        return fill(Localization::text("settings.performance.test.headlineAuto", "Recommended: Auto (%d)"),
                    {num(report.bestWorkers)});
    return fill(Localization::plural("settings.performance.test.headline", report.bestWorkers,
                                     "Recommended: %d encoder", "Recommended: %d encoders"),
                {num(report.bestWorkers)});
}

// Says how much the recommendation gains over Auto, when that can be worked out. With Auto at 200
// and the best pass at 230 the gain is 30 / 200, so 15 percent. At 201 it is only 0.5 percent, and
// the plain sentence is used.
QString PerformanceSpeedTestBlock::detailText(const ExportBenchmarkReport& report, int autoWorkers)
{
    if (report.recommendedSetting == 0)
        return Localization::text("settings.performance.test.detailAuto",
                                  "Auto is already the fastest setting on this computer.");
    const QString plain
        = Localization::text("settings.performance.test.detailPlain", "The fastest setting on this computer.");
    const auto autoPass = std::find_if(report.passes.begin(), report.passes.end(),
                                       [&](const BenchmarkPassResult& p) { return p.workers == autoWorkers; });
    // The gain is divided by Auto's throughput, so without a pass at Auto's count, or with a
    // throughput there that is not above 0, no percentage is possible. The negated comparison also
    // catches NaN.
    if (autoPass == report.passes.end() || !(autoPass->throughput > 0))
        return plain;
    double best = 0;
    const auto bestPass = std::find_if(report.passes.begin(), report.passes.end(),
                                       [&](const BenchmarkPassResult& p) { return p.workers == report.bestWorkers; });
    // Normally the pass with the best worker count supplies the speed. If the report holds no such
    // pass, the highest throughput among the passes takes its place.
    if (bestPass != report.passes.end())
        best = bestPass->throughput;
    else
        for (const BenchmarkPassResult& p : report.passes)
            best = std::max(best, p.throughput);
    const double gain = (best - autoPass->throughput) / autoPass->throughput * 100.0;
    // Gains below 1 percent, negative ones included, are not given as a number. This also keeps
    // the text from ever saying "About 0% faster".
    if (gain >= 1.0)
        return fill(Localization::text("settings.performance.test.detailFaster",
                                       "About %d%% faster than Auto on this computer."),
                    {num(roundHalfAway(gain))});
    return plain;
}

QString PerformanceSpeedTestBlock::throughputText(double megabytesPerSecond)
{
    const double v = megabytesPerSecond;
    // Written as a negation so that NaN ends up here too, together with 0 and negative values;
    // they show the dash for an unknown speed.
    if (!(v > 0))
        return Localization::text("settings.performance.test.throughputUnknown", "—");
    // From 1000 MB/s on the figure is given in GB/s with a step of 1000, so 3200 becomes "3.2
    // GB/s" while 540 stays "540 MB/s". The number is put in by replacing the placeholder, which
    // lets Localization format it; a translation therefore has to contain exactly "%.1f" here and
    // "%.0f" below.
    if (v >= 1000)
        return Localization::text("settings.performance.test.gbps", "%.1f GB/s")
            .replace(QStringLiteral("%.1f"), Localization::decimal(v / 1000.0, 1));
    return Localization::text("settings.performance.test.mbps", "%.0f MB/s")
        .replace(QStringLiteral("%.0f"), Localization::decimal(v, 0));
}

QString PerformanceSpeedTestBlock::throughputMultiple(double throughput)
{
    return QStringLiteral("×") + num(roundHalfAway(throughput));
}

// The speed that fills a whole bar: the highest throughput of the passes, or 1 when there are
// none. The lower limit of 0.001 keeps it above 0 when every pass measured nothing, because
// barLength divides by it.
double PerformanceSpeedTestBlock::barScale(const QList<BenchmarkPassResult>& passes)
{
    double highest = passes.isEmpty() ? 1.0 : 0.0;
    for (const BenchmarkPassResult& p : passes)
        highest = std::max(highest, p.throughput);
    return std::max(highest, 0.001);
}

// The share of `available` that matches the speed, but at least 4 px, so a very slow pass can
// still be seen. A throughput of 120 on a scale of 240 gives 150 of 300 px, and 0 gives 4 px. The
// result can exceed `available` when that is below 4, which the caller has to limit.
double PerformanceSpeedTestBlock::barLength(double throughput, double maxThroughput, double available)
{
    return std::max(4.0, throughput * available / std::max(maxThroughput, 0.001));
}

// Gives the note when the book has fewer than two files per recommended encoder. With 4 encoders
// the limit is 8: a book of 5 files gets the note, one of 8 does not. A count of 0 means no book's
// files to talk about, as when the test ran on chosen audio with no book loaded, so there is no
// note.
std::optional<QString> PerformanceSpeedTestBlock::fewFilesNote(int files, int bestWorkers)
{
    if (files <= 0 || files >= 2 * bestWorkers)
        return std::nullopt;
    return fill(Localization::plural("settings.performance.test.fewFilesNote", files,
                                     "This book has only %d audio file, so an export may not use every encoder at "
                                     "once. This setting helps most with books that have many files.",
                                     "This book has only %d audio files, so an export may not use every encoder at "
                                     "once. This setting helps most with books that have many files."),
                {num(files)});
}
