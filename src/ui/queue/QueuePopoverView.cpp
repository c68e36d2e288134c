/*
 * Shows the build queue as optional banners above a job list and a footer, and holds no queue
 * state of its own beyond a guarded pointer to the controller. Button clicks go to the controller
 * as commands; its change signals come back to refresh(), which recounts the jobs and decides
 * which banners and buttons show. The list reports a new row layout through a callback to
 * fitList(). Both paths set the list's height first and then ask the enclosing window to fit,
 * because the window's size is taken from its content.
 */
#include "ui/queue/QueuePopoverView.h"

#include "platform/Localization.h"
#include "ui/components/Divider.h"
#include "ui/components/LinkButtonKeys.h"
#include "ui/components/Symbols.h"
#include "ui/queue/QueueGlyphs.h"
#include "ui/queue/QueueList.h"
#include "ui/queue/QueueWindow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace queue_popover_detail {

// A small painted symbol.
class Glyph : public QWidget {
public:
    // The drawing function is stored and called on every paint with the widget's full square, so
    // one class serves all three banners. It must not refer to anything that can die before the
    // widget.
    Glyph(std::function<void(QPainter&, const QRectF&, const QColor&)> draw, QColor color, int side, QWidget* parent)
        : QWidget(parent), m_draw(std::move(draw)), m_color(color)
    {
        setFixedSize(side, side);
    }
    void setColor(QColor color)
    {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        m_draw(painter, QRectF(rect()), m_color);
    }

private:
    std::function<void(QPainter&, const QRectF&, const QColor&)> m_draw;
    QColor m_color;
};

QFrame* divider(QWidget* parent)
{
    return makeDivider(parent, Symbols::withOpacity(Symbols::primary(parent->palette()), 0.15));
}

QLabel* smallLabel(QWidget* parent, int pixelSize = 11)
{
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Symbols::secondary(p));
    label->setPalette(p);
    return label;
}

// Adding the symbol, text and button to the box's layout makes them children of the box, whatever
// parent they were created with, so hiding the box hides the whole banner. The text takes the
// spare width. A null button gives a banner without an action, and minSpace is then not used.
QWidget* banner(QWidget* parent, QWidget* symbol, QLabel* text, QPushButton* button, int minSpace)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    row->addWidget(text, 1, Qt::AlignVCenter);
    if (button) {
        row->addSpacing(minSpace);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    return box;
}

QPushButton* smallButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    QFont font = button->font();
    font.setPixelSize(11);
    button->setFont(font);
    return button;
}

QPushButton* plainButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    LinkButtonKeys::install(button);
    QFont font = button->font();
    font.setPixelSize(11);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 0px; }"));
    return button;
}

// Sets both roles so that it works for buttons and labels alike. setColor() without a colour group
// covers the disabled state too, so a disabled button is not greyed by itself: the caller has to
// pass the paler colour, as refresh() does for m_clear.
void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::ButtonText, color);
    p.setColor(QPalette::WindowText, color);
    widget->setPalette(p);
}

} // namespace queue_popover_detail

using namespace queue_popover_detail;

QueuePopoverView::QueuePopoverView(QueueController* queue, QWidget* parent) : QWidget(parent), m_queue(queue)
{
    setObjectName(QStringLiteral("queue.popover"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QColor secondary = Symbols::secondary(palette());
    const QColor orange(255, 149, 0);

    m_haltText = smallLabel(this);
    m_haltText->setWordWrap(true);
    // Room for two lines and 2 pixels more: with a line spacing of 14 that is 30. A longer message
    // is cut off on screen, but refresh() also puts the full text in the banner's accessible name.
    m_haltText->setMaximumHeight(QFontMetrics(m_haltText->font()).lineSpacing() * 2 + 2);
    // The triangle's drawing function takes a fourth argument, which the lambda supplies; the
    // circles below fit the Glyph signature as they are.
    m_halt = banner(this, new Glyph([](QPainter& p, const QRectF& r, const QColor& c) { QueueGlyphs::warningTriangle(p, r, c, true); },
                                    orange, 12, this),
                    m_haltText, nullptr, 0);
    m_halt->setObjectName(QStringLiteral("queue.banner.halt"));
    m_haltDivider = divider(this);

    m_resumeText = smallLabel(this);
    auto* resumeButton = smallButton(Localization::text("library.queue.resume.action", "Resume"), this);
    resumeButton->setObjectName(QStringLiteral("queue.resume"));
    connect(resumeButton, &QPushButton::clicked, this, [this] {
        // The guarded pointer turns null when the controller is destroyed, so a click after that
        // does nothing.
        if (m_queue)
            m_queue->resumeInterrupted();
    });
    m_resume = banner(this, new Glyph(QueueGlyphs::resumeCircle, secondary, 12, this), m_resumeText, resumeButton, 8);
    m_resume->setObjectName(QStringLiteral("queue.banner.resume"));
    m_resumeDivider = divider(this);

    m_startText = smallLabel(this);
    m_startButton = smallButton(Localization::text("library.queue.start.action", "Start"), this);
    m_startButton->setObjectName(QStringLiteral("queue.start"));
    connect(m_startButton, &QPushButton::clicked, this, [this] {
        if (m_queue)
            m_queue->start();
    });
    m_start = banner(this, new Glyph(QueueGlyphs::playCircle, secondary, 12, this), m_startText, m_startButton, 8);
    m_start->setObjectName(QStringLiteral("queue.banner.start"));
    m_startDivider = divider(this);

    m_list = new QueueListView(queue, this);
    // 320 wide, or as wide as the banners above need where their texts run longer.
    m_list->setMinimumWidth(listWidth);
    // Rows can change height without any controller signal, when a new width wraps their text
    // differently, so refresh() alone would leave the list at its old height.
    m_list->onRowsRelaidOut([this] { fitList(); });

    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(10, 6, 10, 6);
    m_clear = plainButton(Localization::text("library.queue.clearFinished", "Clear Finished"), footer);
    m_clear->setObjectName(QStringLiteral("queue.clearFinished"));
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (m_queue)
            m_queue->clearFinished();
    });
    m_retryAll = plainButton(Localization::text("library.queue.retryAllFailed", "Retry All Failed"), footer);
    m_retryAll->setObjectName(QStringLiteral("queue.retryAllFailed"));
    setTextColor(m_retryAll, secondary);
    connect(m_retryAll, &QPushButton::clicked, this, [this] {
        if (m_queue)
            m_queue->retryAllFailed();
    });
    footerRow->addWidget(m_clear);
    footerRow->addStretch(1);
    footerRow->addWidget(m_retryAll);

    column->addWidget(m_halt);
    column->addWidget(m_haltDivider);
    column->addWidget(m_resume);
    column->addWidget(m_resumeDivider);
    column->addWidget(m_start);
    column->addWidget(m_startDivider);
    column->addWidget(m_list);
    column->addWidget(divider(this));
    column->addWidget(footer);

    // The braced list works only while these signals share one signature, since auto deduces a
    // single type for them all.
    for (auto signal : {&QueueController::jobsChanged, &QueueController::isProcessingChanged,
                        &QueueController::haltMessageChanged, &QueueController::singleExportActiveChanged})
        connect(queue, signal, this, &QueuePopoverView::refresh);
    // Only the fixed button captions are set here; the counted banner texts and the start button's
    // tooltip are translated again by refresh().
    connect(&Localization::shared(), &Localization::languageChanged, this, [this, resumeButton] {
        resumeButton->setText(Localization::text("library.queue.resume.action", "Resume"));
        m_startButton->setText(Localization::text("library.queue.start.action", "Start"));
        m_clear->setText(Localization::text("library.queue.clearFinished", "Clear Finished"));
        m_retryAll->setText(Localization::text("library.queue.retryAllFailed", "Retry All Failed"));
        refresh();
    });
    // Has to come last, as refresh() uses every banner, button and the list without null checks.
    refresh();
}

void QueuePopoverView::fitList()
{
    const int height = m_list->rowsHeight(6) + 8;
    // setFixedHeight() sets the minimum and maximum together, so the minimum tells the height now
    // in force. Returning when it already matches keeps a relayout that changed nothing from
    // fitting the window again.
    if (m_list->minimumHeight() == height)
        return;
    m_list->setFixedHeight(height);
    QueueWindow::fitToContent(this);
}

void QueuePopoverView::refresh()
{
    if (!m_queue)
        return;
    const auto& jobs = m_queue->jobs();
    int pending = 0, interrupted = 0;
    bool finished = false, retryable = false;
    // One pass gathers everything the banners and footer need; each comparison adds 0 or 1 to its
    // count. An interrupted job counts for the resume banner and also makes "Retry All Failed"
    // appear, so both can be offered for the same job.
    for (const QueueJob& job : jobs) {
        pending += job.status == QueueJobStatus::pending;
        interrupted += job.status == QueueJobStatus::interrupted;
        finished = finished || job.status.isFinished();
        retryable = retryable || job.status == QueueJobStatus::failed || job.status == QueueJobStatus::interrupted;
    }
    const bool halted = m_queue->haltMessage().has_value();
    m_halt->setVisible(halted);
    m_haltDivider->setVisible(halted);
    m_haltText->setText(m_queue->haltMessage().value_or(QString()));
    m_halt->setAccessibleName(m_queue->haltMessage().value_or(QString()));

    // Resume and start are offered only while the queue is not processing. Both banners can show
    // at once, when interrupted and pending jobs lie in the queue together.
    const bool showResume = m_queue->hasInterruptedJobs() && !m_queue->isProcessing();
    m_resume->setVisible(showResume);
    m_resumeDivider->setVisible(showResume);
    // The count chooses the wording and then replaces the placeholder: in English, 1 gives "1
    // build was interrupted" and 3 gives "3 builds were interrupted".
    m_resumeText->setText(Localization::plural("library.queue.resume.format", interrupted, "%d build was interrupted",
                                               "%d builds were interrupted")
                              .replace(QStringLiteral("%d"), Localization::number(interrupted)));

    const bool showStart = m_queue->hasPendingJobs() && !m_queue->isProcessing();
    m_start->setVisible(showStart);
    m_startDivider->setVisible(showStart);
    m_startText->setText(
        Localization::plural("library.queue.start.format", pending, "%d book waiting", "%d books waiting")
            .replace(QStringLiteral("%d"), Localization::number(pending)));
    // A running single export leaves the start banner visible but disables its button, and the
    // tooltip then says why.
    const bool blocked = m_queue->singleExportActive();
    m_startButton->setEnabled(!blocked);
    m_startButton->setToolTip(blocked ? Localization::text("library.queue.start.blocked.tooltip",
                                                           "A single export is running — the queue starts when it finishes")
                                      : Localization::text("library.queue.start.tooltip",
                                                           "Builds the queued books one after another"));

    // Six rows of 44 come to 264, which makes the list 272 high. This must precede the window fit
    // below, which would otherwise measure the old height. It is the same sum as in fitList() and
    // has to stay so, or the two would undo each other's height.
    m_list->setFixedHeight(m_list->rowsHeight(6) + 8);
    m_clear->setEnabled(finished);
    QColor quaternary = Symbols::primary(palette());
    quaternary.setAlphaF(0.25);
    setTextColor(m_clear, finished ? Symbols::secondary(palette()) : quaternary);
    // Hidden rather than disabled, unlike "Clear Finished"; the footer's stretch keeps the other
    // button at the left either way.
    m_retryAll->setVisible(retryable);
    // The window takes the size of its content.
    QueueWindow::fitToContent(this);
}

void QueuePopoverView::showEvent(QShowEvent* event)
{
    // Showing the list counts as having seen the result of the last run.
    if (m_queue)
        m_queue->setRunSummarySeen(true);
    QWidget::showEvent(event);
}
