/*
 * Brings the columns' scroll bars back into range after their content changes. Library bus notices
 * enter through scheduleClamp, which leads to clampNow once on the next turn and once after the
 * content has settled. Slider presses and releases keep a set of the bars being dragged; clampNow
 * skips those and notes a debt, which the last release pays through a second timer. The columns
 * are asked for anew on each pass, because a column's scroll area can appear or be replaced later.
 */
#include "ui/library/window/LibraryColumnScrollClamp.h"

#include "library/LibraryBus.h"
#include "ui/library/window/LibraryPaneGeometry.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

LibraryColumnScrollClamp::LibraryColumnScrollClamp(std::function<QList<QAbstractScrollArea*>()> columns,
                                                   std::function<bool()> columnsVisible, QObject* parent)
    : QObject(parent), m_columns(std::move(columns)), m_columnsVisible(std::move(columnsVisible))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleDelayMs);
    connect(&m_settle, &QTimer::timeout, this, &LibraryColumnScrollClamp::clampNow);
    // A timer of its own, so that further content changes, which restart m_settle, do not put off
    // the owed clamp.
    m_owed.setSingleShot(true);
    m_owed.setInterval(settleDelayMs);
    connect(&m_owed, &QTimer::timeout, this, &LibraryColumnScrollClamp::clampNow);
}

void LibraryColumnScrollClamp::observeLibraryBus()
{
    LibraryBus& bus = LibraryBus::shared();
    connect(&bus, &LibraryBus::searchChanged, this, &LibraryColumnScrollClamp::scheduleClamp);
    connect(&bus, &LibraryBus::sortChanged, this, &LibraryColumnScrollClamp::scheduleClamp);
    connect(&bus, &LibraryBus::sourcesFilterChanged, this, &LibraryColumnScrollClamp::scheduleClamp);
    connect(&bus, &LibraryBus::columnContentChanged, this, &LibraryColumnScrollClamp::scheduleClamp);
}

void LibraryColumnScrollClamp::watchColumns()
{
    for (QAbstractScrollArea* area : m_columns()) {
        QScrollBar* bar = area ? area->verticalScrollBar() : nullptr;
        if (!bar)
            continue;
        bool known = false;
        // The entry of a deleted bar turns null and matches nothing, so a new bar at the same
        // address is still connected.
        for (const QPointer<QScrollBar>& w : m_watched)
            known = known || w == bar;
        if (known)
            continue;
        m_watched.append(bar);
        connect(bar, &QScrollBar::sliderPressed, this, [this, bar] { liveScrollStarted(bar); });
        connect(bar, &QScrollBar::sliderReleased, this, [this, bar] { liveScrollEnded(bar); });
        // The set holds plain pointers. Without this, a bar destroyed in mid-drag would stay
        // listed as being scrolled; here its address serves only as a key.
        connect(bar, &QObject::destroyed, this, [this, bar] { m_liveScrolling.remove(bar); });
    }
}

void LibraryColumnScrollClamp::clampNow()
{
    watchColumns();
    if (!m_columnsVisible())
        return;
    for (QAbstractScrollArea* area : m_columns()) {
        QScrollBar* bar = area ? area->verticalScrollBar() : nullptr;
        if (!bar)
            continue;
        // Moving the bar now would pull the content from under the user's drag, so the clamp is
        // only recorded as owed.
        if (m_liveScrolling.contains(bar)) {
            m_clampOwed = true;
            continue;
        }
        const int value = bar->value();
        const int clamped = LibraryPaneGeometry::clampedScrollValue(value, bar->minimum(), bar->maximum());
        if (clamped != value) {
            bar->setValue(clamped);
            area->viewport()->update();
        }
    }
}

void LibraryColumnScrollClamp::scheduleClamp()
{
    watchColumns();
    if (!m_columnsVisible())
        return;
    // The zero delay lets the other receivers of the same notice update their content first,
    // whatever the order of the connections.
    QTimer::singleShot(0, this, &LibraryColumnScrollClamp::clampNow);
    // Starting a running timer restarts it: changes at 0, 100 and 200 ms give a single settle
    // clamp at 550 ms.
    m_settle.start();
}

void LibraryColumnScrollClamp::liveScrollStarted(QScrollBar* bar)
{
    QSet<QScrollBar*> current;
    for (QAbstractScrollArea* area : m_columns())
        if (area && area->verticalScrollBar())
            current.insert(area->verticalScrollBar());
    if (!current.contains(bar))
        return;
    // Bars that no longer belong to a column are dropped here, since liveScrollEnded ignores their
    // release and would leave them in the set.
    m_liveScrolling.intersect(current);
    m_liveScrolling.insert(bar);
}

void LibraryColumnScrollClamp::liveScrollEnded(QScrollBar* bar)
{
    QSet<QScrollBar*> current;
    for (QAbstractScrollArea* area : m_columns())
        if (area && area->verticalScrollBar())
            current.insert(area->verticalScrollBar());
    if (!current.contains(bar))
        return;
    m_liveScrolling.remove(bar);
    // With both sliders held, releasing the first leaves the other in the set and nothing starts;
    // releasing the second starts the timer. Testing against the current bars keeps a replaced
    // column from holding the debt open.
    if (m_clampOwed && !current.intersects(m_liveScrolling)) {
        m_clampOwed = false;
        m_owed.start();
    }
}
