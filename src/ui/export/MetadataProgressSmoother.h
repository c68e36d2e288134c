#pragma once

// Keeps the metadata update's progress bar moving while the update service
// is in a long phase that sends no reports: every 250 ms the bar creeps one
// step toward 0.85, reaching it after 48 steps, and never passes it. A report
// between 0.2 (included) and 0.85 (excluded) starts one; the next report, the
// outcome or a cancel replaces or stops it. The model is held weakly.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

class ExportViewModel;

class MetadataProgressSmoother : public QObject {
    Q_OBJECT
public:
    static constexpr double lowerBound = 0.2;
    static constexpr double ceiling = 0.85;
    static constexpr int steps = 48;
    static constexpr int intervalMs = 250;

    // Whether a bar at `fraction` (already within 0…1) creeps.
    static bool creepsFrom(double fraction) { return fraction >= lowerBound && fraction < ceiling; }
    // The bar after one step from `progress`; none when it cannot rise any more.
    static std::optional<double> nextValue(double progress, double step);

    // Starts the timer at once; each step shows `text` with the new value.
    MetadataProgressSmoother(ExportViewModel* model, double fromFraction, QString text, QObject* parent = nullptr);

    // One timer tick (tests call it to drive the bar without waiting).
    void tick();
    void stop() { m_timer.stop(); }
    bool isActive() const { return m_timer.isActive(); }
    double step() const { return m_step; }

private:
    QPointer<ExportViewModel> m_model;
    double m_step;
    QString m_text;
    QTimer m_timer;
};
