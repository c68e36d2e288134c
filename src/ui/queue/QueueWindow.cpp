/*
 * Keeps one top-level queue window alive between openings and sizes it to its content.
 * QueueWindow::show() builds it on first use with a QueueWindowView inside, which puts a header
 * for the current run above the QueuePopoverView. Controller signals lead to refresh(), which
 * picks one header case, fills the matching widgets, notes whether the running job changed and
 * finally calls fitToContent(). That function marks the nested layouts stale and lets the window
 * take its new fixed size. Position is written to the settings on moving and closing, and read
 * back when the window is built.
 */
#include "ui/queue/QueueWindow.h"
#include "ui/components/ScreenFit.h"
#include "ui/components/WindowOwner.h"

#include "platform/Localization.h"
#include "ui/components/FocusChain.h"
#include "ui/components/Symbols.h"
#include "ui/queue/QueueGlyphs.h"
#include "ui/queue/QueueJobRow.h"
#include "ui/queue/QueuePopoverView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace queue_window_detail {

QLabel* label(QWidget* parent, int pixelSize, QFont::Weight weight, bool secondary)
{
    auto* l = new QLabel(parent);
    QFont font = l->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    l->setFont(font);
    if (secondary) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Symbols::secondary(p));
        l->setPalette(p);
    }
    return l;
}

// The running job's cover tile (44 × 44, 6 corners).
class CoverTile : public QWidget {
public:
    explicit CoverTile(QWidget* parent) : QWidget(parent) { setFixedSize(44, 44); }
    void setData(std::optional<QByteArray> data)
    {
        m_data = std::move(data);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor tile = Symbols::primary(palette());
        tile.setAlphaF(0.12);
        // Colours are read from the palette at paint time, so a changed palette shows at the next
        // repaint. The cover data is handed over as an optional, empty when the job has none.
        QueueGlyphs::coverTile(painter, QRectF(rect()), 6, m_data, tile, Symbols::secondary(palette()), 16);
    }

private:
    std::optional<QByteArray> m_data;
};

// The 4-high bar of the running header.
class Bar : public QWidget {
public:
    explicit Bar(QWidget* parent) : QWidget(parent) { setFixedHeight(4); }
    void setProgress(double progress)
    {
        m_progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor track = Symbols::primary(palette());
        track.setAlphaF(0.12);
        painter.setBrush(track);
        // The radius of 2 is half the height of 4, which gives the track round ends. The fill is
        // painted over it from the left edge, so the track stays visible only to the right of the
        // progress.
        painter.drawRoundedRect(QRectF(rect()), 2, 2);
        painter.setBrush(palette().color(QPalette::Highlight));
        painter.drawRoundedRect(QRectF(0, 0, QueueJobRow::progressFillWidth(width(), m_progress), height()), 2, 2);
    }

private:
    double m_progress = 0;
};

// The halted or done header's symbol.
class HeaderSymbol : public QWidget {
public:
    enum Kind { warning, check };
    explicit HeaderSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }
    // Called by refresh() for the halted and done headers only. In the other cases the widget is
    // hidden, so the kind and colour left from before are not seen.
    void set(Kind kind, QColor color)
    {
        m_kind = kind;
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (m_kind == warning)
            QueueGlyphs::warningTriangle(painter, QRectF(rect()), m_color, false);
        else
            QueueGlyphs::checkCircle(painter, QRectF(rect()), m_color);
    }

private:
    Kind m_kind = check;
    QColor m_color;
};

// The kept top-level window: closing only hides it; its place is remembered.
class Window : public QWidget {
public:
    // Activating the layout first makes sizeHint() reflect pending changes. The size is then
    // pinned by equal minimum and maximum, which keeps the user from resizing the window. The
    // comparison leaves a window that already fits alone, which matters because fit() also runs
    // from layout requests and a size change can bring on more of those. Needs a layout to be
    // installed.
    void fit()
    {
        layout()->activate();
        const QSize hint = sizeHint();
        if (minimumSize() != hint || maximumSize() != hint)
            setFixedSize(hint);
    }

    Window() : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint)
    {
        setObjectName(QStringLiteral("queue.window"));
        setWindowTitle(Localization::text("library.queue.window.title", "Build Queue"));
        FocusChain::closeOnEscape(this);
        ScreenFit::keep(this);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Accepting the event hides the window without destroying it, as long as WA_DeleteOnClose
        // is not set, so the next show() finds the same widget with its state.
        QSettings().setValue(QStringLiteral("QueueWindow"), saveGeometry());
        event->accept();
    }
    bool event(QEvent* event) override
    {
        // The layout is tested because events can reach the window before show() has given it one,
        // and fit() does not check.
        const bool handled = QWidget::event(event);
        // Any change of the content's size (a banner shown, a longer header) fits the window again.
        if (event->type() == QEvent::LayoutRequest && layout())
            fit();
        return handled;
    }
    void moveEvent(QMoveEvent* event) override
    {
        // Moves made before the window is visible, such as those from restoring the geometry, are
        // not written; otherwise setting the window up could replace the remembered place.
        if (isVisible())
            QSettings().setValue(QStringLiteral("QueueWindow"), saveGeometry());
        QWidget::moveEvent(event);
    }
};

// Holds the single window for show(), kept() and resetForTests(). The QPointer becomes null if the
// window is destroyed in any way, so show() then builds a new one instead of using a dead pointer.
QPointer<QWidget>& keptWindow()
{
    static QPointer<QWidget> window;
    return window;
}

} // namespace queue_window_detail

using namespace queue_window_detail;

QueueWindowView::QueueWindowView(QueueController* queue, QWidget* parent) : QWidget(parent), m_queue(queue)
{
    setObjectName(QStringLiteral("queue.window.view"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header holds two boxes, one for a running job and one for every other case. refresh()
    // shows exactly one of them, so both are built once here and never rebuilt.
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("queue.header"));
    auto* headerLayout = new QVBoxLayout(m_header);
    headerLayout->setContentsMargins(0, 0, 0, 0);

    // Running: cover, title, position, bar with percentage, Cancel.
    m_runningBox = new QWidget(m_header);
    auto* running = new QHBoxLayout(m_runningBox);
    running->setContentsMargins(12, 10, 12, 10);
    running->setSpacing(10);
    m_cover = new CoverTile(m_runningBox);
    auto* info = new QVBoxLayout;
    info->setSpacing(3);
    m_title = label(m_runningBox, 13, QFont::DemiBold, false);
    m_detail = label(m_runningBox, 11, QFont::Normal, true);
    auto* progressRow = new QHBoxLayout;
    progressRow->setSpacing(8);
    m_bar = new Bar(m_runningBox);
    m_percent = label(m_runningBox, 11, QFont::Normal, true);
    // Room for "100%", so that the bar does not move as the digits change.
    m_percent->setMinimumWidth(QFontMetrics(m_percent->font()).horizontalAdvance(QStringLiteral("100%")));
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progressRow->addWidget(m_bar, 1, Qt::AlignVCenter);
    progressRow->addWidget(m_percent, 0, Qt::AlignVCenter);
    info->addWidget(m_title);
    info->addWidget(m_detail);
    info->addLayout(progressRow);
    m_cancel = new QPushButton(Localization::text("library.queue.window.cancel", "Cancel"), m_runningBox);
    m_cancel->setObjectName(QStringLiteral("queue.header.cancel"));
    connect(m_cancel, &QPushButton::clicked, this, &QueueWindowView::requestStop);
    running->addWidget(m_cover, 0, Qt::AlignVCenter);
    running->addLayout(info, 1);
    running->addWidget(m_cancel, 0, Qt::AlignVCenter);

    // Every other case: an optional symbol and one line.
    m_messageBox = new QWidget(m_header);
    auto* message = new QHBoxLayout(m_messageBox);
    m_symbol = new HeaderSymbol(m_messageBox);
    m_message = label(m_messageBox, 11, QFont::Normal, true);
    message->addWidget(m_symbol, 0, Qt::AlignVCenter);
    message->addWidget(m_message, 1, Qt::AlignVCenter);

    headerLayout->addWidget(m_runningBox);
    headerLayout->addWidget(m_messageBox);
    column->addWidget(m_header);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    column->addWidget(line);
    // The popover connects to the controller in its own constructor, before the connections below.
    // For the signals both listen to, directly connected slots run in that order, so the list and
    // banners are up to date before the header is.
    m_popover = new QueuePopoverView(queue, this);
    column->addWidget(m_popover);

    for (auto signal : {&QueueController::jobsChanged, &QueueController::isProcessingChanged,
                        &QueueController::haltMessageChanged, &QueueController::singleExportActiveChanged,
                        &QueueController::lastRunSummaryChanged})
        connect(queue, signal, this, &QueueWindowView::refresh);
    // Progress runs the whole of refresh(), not just the bar, so whatever is added there should be
    // cheap and must tolerate being repeated with nothing else changed.
    connect(queue, &QueueController::jobProgressChanged, this, &QueueWindowView::refresh);
    connect(&Localization::shared(), &Localization::languageChanged, this, [this] {
        m_cancel->setText(Localization::text("library.queue.window.cancel", "Cancel"));
        // The view can also sit in another window; the title is touched only where the top-level
        // widget is the queue's own window.
        if (QWidget* top = window(); top && top->objectName() == QLatin1String("queue.window"))
            top->setWindowTitle(Localization::text("library.queue.window.title", "Build Queue"));
        refresh();
    });
    refresh();
}

// The numbered placeholders let a translation swap the two values. In English, position 2 of 5
// with the phase "Encoding" gives "Building 2 of 5 · Encoding"; a missing or empty phase leaves
// off the dot as well.
QString QueueWindowView::positionText(qint64 position, qint64 total, const std::optional<QString>& phase)
{
    QString text = Localization::text("library.queue.window.building.format", "Building %1$d of %2$d")
                       .replace(QStringLiteral("%1$d"), QString::number(position))
                       .replace(QStringLiteral("%2$d"), QString::number(total));
    if (phase && !phase->isEmpty())
        text += QStringLiteral(" \u00B7 ") + *phase;
    return text;
}

// The order of the tests is the priority, as several can hold at once. A running job wins over
// everything; processing without a job means the gap between two builds. A halt message or a
// summary of the last run shows only once nothing is being processed and no single export is
// active, and a halt hides the summary.
QueueWindowView::HeaderCase QueueWindowView::headerCase() const
{
    if (!m_queue)
        return HeaderCase::idle;
    if (m_queue->runningJob())
        return HeaderCase::running;
    if (m_queue->isProcessing())
        return HeaderCase::preparing;
    if (m_queue->singleExportActive())
        return HeaderCase::waitingSingle;
    if (m_queue->haltMessage())
        return HeaderCase::halted;
    if (m_queue->lastRunSummary())
        return HeaderCase::done;
    return HeaderCase::idle;
}

// The case is worked out afresh but the text comes from the labels, so it is what the last
// refresh() wrote. The same holds for the detail and percentage below, which are empty unless a
// job is running.
QString QueueWindowView::headerTitle() const
{
    return headerCase() == HeaderCase::running ? m_title->text() : m_message->text();
}

QString QueueWindowView::headerDetail() const
{
    return headerCase() == HeaderCase::running ? m_detail->text() : QString();
}

QString QueueWindowView::headerPercent() const
{
    return headerCase() == HeaderCase::running ? m_percent->text() : QString();
}

void QueueWindowView::refresh()
{
    if (!m_queue)
        return;
    // Job and header case are both read here, in one go. The running case implies that this
    // optional has a value, and the halted and done cases that the message and summary exist,
    // which is why the switch dereferences them without testing. Changing headerCase() must keep
    // that true.
    const std::optional<QueueJob> job = m_queue->runningJob();
    const HeaderCase which = headerCase();
    m_runningBox->setVisible(which == HeaderCase::running);
    m_messageBox->setVisible(which != HeaderCase::running);
    // The static casts here and in the switch are unchecked and rely on the constructor having
    // made exactly these types.
    auto* symbol = static_cast<HeaderSymbol*>(m_symbol);
    auto* messageLayout = static_cast<QHBoxLayout*>(m_messageBox->layout());
    // Halted and done get the symbol, larger medium text in the primary colour and more margin.
    // Everything is set in both directions, since the same label serves the next case too.
    const bool big = which == HeaderCase::halted || which == HeaderCase::done;
    messageLayout->setContentsMargins(12, big ? 10 : 8, 12, big ? 10 : 8);
    messageLayout->setSpacing(big ? 8 : 6);
    m_symbol->setVisible(big);
    QFont font = m_message->font();
    font.setPixelSize(big ? 12 : 11);
    font.setWeight(big ? QFont::Medium : QFont::Normal);
    m_message->setFont(font);
    QPalette p = m_message->palette();
    p.setColor(QPalette::WindowText, big ? Symbols::primary(palette()) : Symbols::secondary(palette()));
    m_message->setPalette(p);
    // Cleared on every pass so that a halt message set further down does not stay behind once the
    // queue has moved on.
    m_header->setAccessibleName(QString());

    switch (which) {
    case HeaderCase::running:
        m_title->setText(job->displayTitle);
        m_detail->setText(positionText(m_queue->runPosition(), m_queue->runTotal(), job->progressPhase));
        static_cast<Bar*>(m_bar)->setProgress(job->progress);
        m_percent->setText(QueueJobRow::percentText(job->progress));
        static_cast<CoverTile*>(m_cover)->setData(job->coverThumbnailData);
        break;
    case HeaderCase::preparing:
        m_message->setText(Localization::text("library.queue.window.preparing", "Preparing the next build…"));
        break;
    case HeaderCase::waitingSingle:
        m_message->setText(Localization::text("library.queue.window.waitingSingle",
                                              "Waiting for the current export to finish…"));
        break;
    case HeaderCase::halted:
        symbol->set(HeaderSymbol::warning, QColor(255, 149, 0));
        m_message->setText(Localization::text("library.queue.window.halted", "Queue paused"));
        // The visible line says only that the queue is paused; the reason goes to assistive
        // technology here and appears in the popover's halt banner.
        m_header->setAccessibleName(*m_queue->haltMessage());
        break;
    case HeaderCase::done: {
        const QueueRunSummary s = *m_queue->lastRunSummary();
        // Failed or skipped jobs bring the warning symbol, cancelled ones alone do not, yet all
        // count in the total. With 3 built, 1 failed and 1 cancelled the line reads "Built 3 of 5"
        // with a warning; with 3 built and 1 cancelled, "Built 3 of 4" with a check.
        symbol->set(s.failed > 0 || s.skipped > 0 ? HeaderSymbol::warning : HeaderSymbol::check,
                    Symbols::secondary(palette()));
        m_message->setText(Localization::text("library.queue.window.done.format", "Built %1$d of %2$d")
                               .replace(QStringLiteral("%1$d"), QString::number(s.built))
                               .replace(QStringLiteral("%2$d"),
                                        QString::number(s.built + s.failed + s.skipped + s.cancelled)));
        break;
    }
    case HeaderCase::idle:
        m_message->setText(Localization::text("library.queue.window.idle", "The queue is idle"));
        break;
    }

    // refresh() runs far more often than the job changes, so the ids are compared and
    // runningJobChanged() is called only on a real change. The first pass, made from the
    // constructor, just records the id. When job A ends with nothing after it, the id goes from A
    // to empty, which counts as a change.
    const std::optional<QUuid> runningID = job ? std::optional(job->id) : std::nullopt;
    if (runningID != m_runningJobID || !m_seenFirst) {
        const bool first = !m_seenFirst;
        m_seenFirst = true;
        m_runningJobID = runningID;
        if (!first)
            runningJobChanged();
    }
    QueueWindow::fitToContent(this);
}

// Expects m_runningJobID to hold the new id already, as refresh() stores it before calling.
void QueueWindowView::runningJobChanged()
{
    // A stop confirmation closes when the job it names no longer runs.
    if (m_confirmStopJobID && m_confirmStopJobID != m_runningJobID) {
        m_confirmStopJobID.reset();
        if (m_stopBox)
            m_stopBox->close();
    }
}

void QueueWindowView::requestStop()
{
    if (!m_queue)
        return;
    // Asks the controller at the moment of the click rather than trusting the header, and opens no
    // confirmation when nothing is running.
    const std::optional<QueueJob> job = m_queue->runningJob();
    if (!job)
        return;
    m_confirmStopJobID = job->id;
    m_confirmStopTitle = job->displayTitle;
    if (m_stopBox)
        m_stopBox->close();
    m_stopBox = QueueJobRow::confirmStop(m_confirmStopTitle, job->id, *m_queue, this);
    connect(m_stopBox, &QMessageBox::finished, this, [this] { m_confirmStopJobID.reset(); });
}

// ------------------------------------------------------------ the window

void QueueWindow::show(QueueController* queue)
{
    if (!queue)
        return;
    // The popover does the same when shown, but a window that is already visible gets no new show
    // event.
    queue->setRunSummarySeen(true);
    QPointer<QWidget>& window = keptWindow();
    // The controller is bound to the view when the window is built; later calls only bring the
    // kept window forward.
    if (!window) {
        auto* made = new Window;
        // The layout must exist before the view is created: the view's constructor calls
        // refresh(), and fitToContent() uses the window's layout without a null check. The view is
        // not in that layout yet at that point, so the fit after addWidget() is the first with the
        // real content.
        auto* layout = new QVBoxLayout(made);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QueueWindowView(queue, made));
        made->fit();
        // The window's size is already pinned when the saved geometry is applied, so a size stored
        // with other content is held to the present one and the position is what counts.
        const QByteArray geometry = QSettings().value(QStringLiteral("QueueWindow")).toByteArray();
        if (!geometry.isEmpty())
            made->restoreGeometry(geometry);
        made->fit();
        // Where no place is remembered, over the window it was opened from.
        WindowOwner::centreWhenFirstShown(made);
        window = made;
    }
    window->show();
    // show() leaves a minimized window minimized; showNormal() brings it back before it is raised
    // and activated.
    window->showNormal();
    window->raise();
    window->activateWindow();
}

void QueueWindow::fitToContent(QWidget* changed)
{
    // Does nothing for a null widget or for content hosted in any other window, so the popover and
    // the view can call it without knowing where they sit.
    auto* top = changed ? dynamic_cast<Window*>(changed->window()) : nullptr;
    if (!top || top == changed)
        return;
    // A nested widget's new size reaches the window's layout only when its own
    // layout request has been handled; mark the chain stale now so the size
    // taken here is the new one.
    for (QWidget* w = changed; w && w != top; w = w->parentWidget()) {
        // Walks from the changed widget up to the window's direct child, because each layout
        // caches its size hint and a single stale one in between would pass the old size upwards.
        if (w->layout())
            w->layout()->invalidate();
        w->updateGeometry();
    }
    // The window's own layout lies outside the loop and caches a hint as well, so it is cleared
    // before fit() measures.
    top->layout()->invalidate();
    top->fit();
}

QWidget* QueueWindow::kept()
{
    return keptWindow();
}

void QueueWindow::resetForTests()
{
    // Deleting the window also deletes the view and popover as its children; the next show()
    // starts with a newly built window.
    if (QWidget* w = keptWindow())
        delete w;
    keptWindow() = nullptr;
}
