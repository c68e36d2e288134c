#pragma once
// Keeps the scroll positions of the library's two columns inside their
// content. Each change of a column's content (search text, sort order,
// sources filter, or a change the columns announce) clamps at once, on the
// next event-loop turn, and again 0.35 s after the last change. A column the
// user is scrolling by its slider is left alone until the slider is let go;
// the owed clamp then runs 0.35 s after the last column's slider is released.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>

class QAbstractScrollArea;
class QScrollBar;

class LibraryColumnScrollClamp : public QObject {
    Q_OBJECT
public:
    static constexpr int settleDelayMs = 350;

    // `columns` lists the column scroll areas (sources, then books; a column
    // without one is left out); `columnsVisible` tells whether the columns show.
    LibraryColumnScrollClamp(std::function<QList<QAbstractScrollArea*>()> columns,
                             std::function<bool()> columnsVisible, QObject* parent = nullptr);

    // Follows the library bus's content notices.
    void observeLibraryBus();

    // Moves every column not being scrolled back into its range.
    void clampNow();
    // A content change: a clamp on the next turn and a settle clamp later.
    void scheduleClamp();

    bool isClampOwed() const { return m_clampOwed; }
    int liveScrollingCount() const { return int(m_liveScrolling.size()); }
    const QTimer& settleTimer() const { return m_settle; }
    const QTimer& owedTimer() const { return m_owed; }

private:
    // Connects the slider notices of scroll bars not yet followed.
    void watchColumns();
    void liveScrollStarted(QScrollBar* bar);
    void liveScrollEnded(QScrollBar* bar);

    std::function<QList<QAbstractScrollArea*>()> m_columns;
    std::function<bool()> m_columnsVisible;
    QSet<QScrollBar*> m_liveScrolling;
    QList<QPointer<QScrollBar>> m_watched;
    bool m_clampOwed = false;
    QTimer m_settle;
    QTimer m_owed;
};
