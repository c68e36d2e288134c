#pragma once
// Scroll bookkeeping of the chapter outline, and who is changing its
// selection. ScrollState remembers where the outline was scrolled, holds back
// automatic scrolling for a second after a user selection, restores the
// position captured before rows were deleted, and repairs a throw-back to
// the top. Time comes from an injected clock (seconds), so the quiet periods
// of one second and half a second are plain comparisons.

#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class ScrollState {
public:
    using Clock = std::function<double()>;

    static constexpr double gracePeriod = 1.0;
    static constexpr double yResetSuppression = 0.5;
    static constexpr double restorationWindow = 1.0;
    static constexpr double topOfView = 1.0;
    static constexpr double wellDown = 100.0;
    static constexpr double implausibleJump = 500.0;
    static constexpr double visibleEnough = 0.8;
    static constexpr double mostlyHidden = 0.5;

    explicit ScrollState(Clock clock = {});
    static ScrollState& shared();

    void setClock(Clock clock);
    double now() const { return m_clock(); }

    // Forgets everything (a new outline, or a test).
    void reset();

    QRectF lastValidVisibleRect;
    int lastScrolledToRow = -1;
    std::optional<QPointF> pendingScrollRestoration;
    std::optional<double> lastUserSelectionTime;
    std::optional<double> lastYResetRestorationTime;
    QSet<QUuid> lastSelectionSnapshot;
    bool isProgrammaticScroll = false;
    std::optional<double> lastRestorationTime;

    // Until one second without a new user selection has passed.
    bool isWithinGracePeriod() const;
    // Until half a second after the last repaired throw-back.
    bool isYResetRestorationSuppressed() const;
    bool isWithinRestorationWindow() const;

    void noteUserSelection();
    // The point to scroll back to when the view shows its top although it
    // was well down before; otherwise records the rectangle.
    std::optional<QPointF> checkForYReset(const QRectF& visibleRect);
    void recordVisibleRect(const QRectF& visibleRect);
    // Where to scroll so that `row` shows; none when it shows well enough
    // already or was the last row targeted.
    std::optional<QPointF> scrollTarget(int row, const QRectF& rowRect, const QRectF& visibleRect);
    // Remembers the scroll origin to come back to after rows are deleted.
    void captureScrollPosition(const QPointF& origin);
    // Scrolls to the pending position when the document can still scroll that
    // far (`maxOffset`), else drops it. True when it scrolled.
    bool restorePendingScroll(double maxOffset, const std::function<void(const QPointF&)>& scrollTo);

private:
    Clock m_clock;
};

// Who is changing the outline's selection at the moment.
struct SelectionSyncState {
    enum class Kind { idle, userInitiated, viewModelUpdate, programmaticUpdate, callbackSuppressed };
    enum class UpdateSource { undo, redo, join, remove, programmatic };

    Kind kind = Kind::idle;
    double timestamp = 0;                       // userInitiated
    UpdateSource source = UpdateSource::programmatic; // viewModelUpdate
    QString reason;                             // programmaticUpdate, callbackSuppressed

    static SelectionSyncState idle() { return {}; }
    static SelectionSyncState userInitiated(double time) { return {Kind::userInitiated, time, {}, {}}; }
    static SelectionSyncState viewModelUpdate(UpdateSource source) { return {Kind::viewModelUpdate, 0, source, {}}; }
    static SelectionSyncState programmaticUpdate(const QString& why) { return {Kind::programmaticUpdate, 0, {}, why}; }
    static SelectionSyncState callbackSuppressed(const QString& why) { return {Kind::callbackSuppressed, 0, {}, why}; }

    // Whether a selection change now comes from the user (and is handed to the view model).
    bool acceptsUserSelection() const { return kind == Kind::idle || kind == Kind::userInitiated; }
    bool operator==(const SelectionSyncState& other) const;
};
