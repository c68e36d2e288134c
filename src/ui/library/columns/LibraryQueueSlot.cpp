/*
 * Turns a queue snapshot into a plain description of the slot and paints that description in a
 * button. LibraryQueueSlotLook::of decides from the snapshot alone and keeps nothing between
 * calls; setLook stores the result, and sizeHint and paintEvent both work from it. Those two
 * repeat the same measures (4 px inset, 11 px ring, 5 px gap), so a change in one needs the same
 * change in the other.
 */
#include "ui/library/columns/LibraryQueueSlot.h"
#include "ui/queue/MiniProgressRing.h"

#include "platform/Localization.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Symbols.h"
#include "ui/library/columns/LibraryBookRow.h"

#include <QPainter>

namespace {

// The placeholders are replaced by name, so a translation can put the total before the position.
QString progressText(qint64 position, qint64 total)
{
    return Localization::text("library.queue.slot.progress.format", "%1$d of %2$d")
        .replace(QStringLiteral("%1$d"), QString::number(position))
        .replace(QStringLiteral("%2$d"), QString::number(total));
}

} // namespace

double LibraryQueueSlotLook::currentJobFraction(const LibraryQueueSnapshot& queue)
{
    for (const QueueJob& job : queue.jobs)
        if (job.status == QueueJobStatus::running)
            return job.progress;
    return 0;
}

// A queue run takes precedence over a single export here, as it does in the look's state.
bool LibraryQueueSlotLook::clickShowsExportWindow(const LibraryQueueSnapshot& queue)
{
    return queue.singleExportActive && !queue.isProcessing;
}

// The order of the branches is the priority: a halted queue with an unseen summary shows as
// paused, and the summary appears only once nothing above it applies.
LibraryQueueSlotLook LibraryQueueSlotLook::of(const LibraryQueueSnapshot& q)
{
    LibraryQueueSlotLook look;
    const bool unseenSummary = q.lastRunSummary && !q.runSummarySeen;
    // Tested before anything else, so a halt message alone doesn't bring up the slot. The default
    // look returned here is hidden, with empty text and tooltip.
    if (q.jobs.empty() && !q.singleExportActive && !unseenSummary)
        return look;

    if (q.isProcessing) {
        look.state = State::building;
        look.showsRing = true;
        // The ring and the text measure different things: the ring follows the running job, the
        // text the position within the whole run.
        look.ringProgress = currentJobFraction(q);
        look.text = progressText(q.runPosition, q.runTotal);
    } else if (q.haltMessage) {
        look.state = State::paused;
        look.glyph = LibraryGlyphs::Glyph::warningOutline;
        look.glyphColor = GlyphColor::orange;
    } else if (q.singleExportActive) {
        look.state = State::singleExport;
        look.showsRing = true;
        // An export that reports no progress yet shows an empty ring.
        look.ringProgress = q.singleExportProgress.value_or(0);
        qint64 pending = 0;
        for (const QueueJob& job : q.jobs)
            if (job.status == QueueJobStatus::pending)
                ++pending;
        // The export counts as the first item ahead of the waiting jobs: three pending jobs give
        // "1 of 4".
        look.text = progressText(1, pending + 1);
    } else if (unseenSummary) {
        const QueueRunSummary& s = *q.lastRunSummary;
        look.state = State::finished;
        // Cancelled jobs don't raise the warning but do count in the total: 3 built and 1
        // cancelled show the check circle with "Done · 3 of 4".
        look.glyph = s.failed != 0 || s.skipped != 0 ? LibraryGlyphs::Glyph::warningOutline
                                                     : LibraryGlyphs::Glyph::checkCircle;
        look.text = Localization::text("library.queue.slot.done.format", "Done \u00B7 %1$d of %2$d")
                        .replace(QStringLiteral("%1$d"), QString::number(s.built))
                        .replace(QStringLiteral("%2$d"), QString::number(s.built + s.failed + s.skipped + s.cancelled));
    } else {
        look.state = State::idle;
        look.glyph = LibraryGlyphs::Glyph::listBulletCircle;
        look.glyphSize = 13;
    }

    // Chosen separately from the state, so single export, finished and idle share the general
    // tooltip.
    if (q.isProcessing)
        look.tooltip = Localization::text("library.queue.slot.tooltip.progress.format", "Build queue \u2014 building %1$d of %2$d")
                           .replace(QStringLiteral("%1$d"), QString::number(q.runPosition))
                           .replace(QStringLiteral("%2$d"), QString::number(q.runTotal));
    else if (q.haltMessage)
        look.tooltip = *q.haltMessage;
    else
        look.tooltip = Localization::text("library.queue.slot.tooltip", "Show the build queue");

    // No printf-style formatting takes place, so the last replacement turns the doubled percent
    // sign into a single one by hand.
    if (q.isProcessing)
        look.accessibleValue =
            Localization::text("library.queue.slot.a11y.progress.format", "building %1$d of %2$d, %3$d%%")
                .replace(QStringLiteral("%1$d"), Localization::number(q.runPosition))
                .replace(QStringLiteral("%2$d"), Localization::number(q.runTotal))
                .replace(QStringLiteral("%3$d"), Localization::number(LibraryBookRow::percent(look.ringProgress)))
                .replace(QStringLiteral("%%"), QStringLiteral("%"));
    else if (q.haltMessage)
        look.accessibleValue = Localization::text("library.queue.slot.a11y.halted.format", "queue paused: %@")
                                   .replace(QStringLiteral("%@"), *q.haltMessage);
    else
        look.accessibleValue =
            Localization::plural("library.queue.slot.a11y.count.format", q.jobs.size(), "%d job", "%d jobs")
                .replace(QStringLiteral("%d"), Localization::number(q.jobs.size()));
    return look;
}

// ---- button

LibraryQueueSlotButton::LibraryQueueSlotButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("library.queueSlot"));
    setCursor(Qt::PointingHandCursor);
    // Reachable with the Tab key, but a mouse click doesn't take the focus.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(Localization::text("library.queue.slot.a11y", "Build Queue"));
    setFixedHeight(24);
}

// Measuring and painting must both use this font, or the text would no longer fit the width that
// sizeHint reports.
QFont LibraryQueueSlotButton::textFont() const
{
    QFont font = this->font();
    font.setPixelSize(11);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    return font;
}

void LibraryQueueSlotButton::setLook(const LibraryQueueSlotLook& look)
{
    m_look = look;
    setToolTip(look.tooltip);
    setAccessibleDescription(look.accessibleValue);
    // The width depends on the look, so the layout has to ask again. The repaint is requested
    // separately because a new look can have the same size. Visibility is left alone, even for the
    // hidden state.
    updateGeometry();
    update();
}

QSize LibraryQueueSlotButton::sizeHint() const
{
    int width = 8; // 4 px inset on either side
    int parts = 0;
    if (m_look.showsRing || m_look.glyph) {
        width += m_look.showsRing ? 11 : m_look.glyphSize;
        ++parts;
    }
    if (!m_look.text.isEmpty()) {
        width += QFontMetrics(textFont()).horizontalAdvance(m_look.text);
        ++parts;
    }
    // The gap is added only between two parts: a ring beside 40 px of text gives 8 + 11 + 40 + 5 =
    // 64.
    if (parts == 2)
        width += 5;
    return QSize(width, 24);
}

void LibraryQueueSlotButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = Symbols::secondary(palette());
    double x = 4;
    const double midY = height() / 2.0;
    if (m_look.showsRing) {
        QColor track = palette().color(QPalette::WindowText);
        track.setAlphaF(0.18);
        MiniProgressRing::paintRing(painter, QRectF(x, midY - 5.5, 11, 11), m_look.ringProgress, track,
                                 palette().color(QPalette::Highlight));
        x += 11 + 5;
    } else if (m_look.glyph) {
        const QColor color = m_look.glyphColor == LibraryQueueSlotLook::GlyphColor::orange ? QColor(0xff, 0x95, 0x00)
                                                                                          : secondary;
        // Kept as a double so that the idle glyph's size of 13 halves to 6.5 and stays centred.
        const double size = m_look.glyphSize;
        LibraryGlyphs::paint(painter, *m_look.glyph, QRectF(x, midY - size / 2, size, size), color);
        x += size + 5;
    }
    if (!m_look.text.isEmpty()) {
        painter.setFont(textFont());
        painter.setPen(secondary);
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_look.text);
    }
    // Nothing else here shows the focus, as the button paints itself entirely. The ring comes last
    // to lie over the content.
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), palette(), 5);
}
