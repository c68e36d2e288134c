#pragma once

// The Engine Room's content: a dark, terminal-like view of the running build.
// Title and status badge; the machine's facts; the preset, output format, a
// text progress bar, percentage, speed and elapsed time (redrawn every
// second); the classified feed in colour (stamps in a 72 px column), which
// follows new lines until the user scrolls up with the wheel and again once
// the end is within 48 px; Copy Full Log and Save Full Log.

#include "ui/export/engineroom/EngineRoomModel.h"
#include "ui/export/window/ExportWindowServices.h"

#include <QColor>
#include <QDateTime>
#include <QPair>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include <functional>
#include <optional>

class ExportState;
class ExportViewModel;
class QGridLayout;
class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;

struct EngineSystemInfo {
    QVector<QPair<QString, QString>> rows;

    // cpu, cores, ram, workers, ffmpeg, build, read from this machine (slow: runs ffmpeg).
    static EngineSystemInfo read();
    // "10 (4P + 6E)"
    static QString coresText(int active, std::optional<int> performance, std::optional<int> efficiency);
};

namespace EngineRoomText {
// "[", n full blocks, 24 − n light shades, "]"; the fraction held to 0…1.
QString bar(double progress, int width = 24);
// "1:15", "1:02:05"; empty for a negative time.
QString duration(double seconds);
// "RUNNING", "DONE", "ERROR" or "IDLE".
QString status(const ExportState& state);
QColor kindColor(EngineLineKind kind);
} // namespace EngineRoomText

class EngineRoomView : public QWidget {
    Q_OBJECT
public:
    EngineRoomView(ExportViewModel* viewModel, EngineRoomModel* model, ExportModelActions actions = {},
                   QWidget* parent = nullptr);
    ~EngineRoomView() override;

    // Replaces the save dialog: the chosen path, empty for a cancel.
    using SavePathChooser = std::function<QString(QWidget* parent, const QString& proposedName)>;
    static void setSavePathChooser(SavePathChooser chooser);
    // The moment "now" is (tests drive it).
    static void setClock(std::function<QDateTime()> clock);

    bool isPinnedToBottom() const { return m_pinned; }
    bool justCopied() const { return m_justCopied; }
    QString statusText() const;
    QString elapsedText() const;
    QString progressDescription() const;
    QTextEdit* feedView() const { return m_feed; }
    const EngineSystemInfo& systemInfo() const { return m_systemInfo; }
    // Machine facts from elsewhere (tests; the view reads its own when shown).
    void setSystemInfo(const EngineSystemInfo& info);

    void copyFullLog();
    void saveFullLog();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshStatus();
    void refreshProgress();
    void syncFeed();
    void appendLines(int from);
    void updatePinning();
    void scrollToEnd();

    QPointer<ExportViewModel> m_vm;
    QPointer<EngineRoomModel> m_model;
    ExportModelActions m_actions;
    EngineSystemInfo m_systemInfo;
    bool m_factsRequested = false;
    bool m_justCopied = false;
    bool m_pinned = true;
    std::optional<std::int64_t> m_shownFirstID;
    std::optional<std::int64_t> m_shownLastID;
    int m_shownCount = 0;

    QLabel* m_badgeDot = nullptr;
    QLabel* m_badgeText = nullptr;
    QWidget* m_badge = nullptr;
    QGridLayout* m_facts = nullptr;
    QWidget* m_factsBox = nullptr;
    QLabel* m_presetRow = nullptr;
    QLabel* m_bar = nullptr;
    QLabel* m_percent = nullptr;
    QLabel* m_speed = nullptr;
    QLabel* m_elapsed = nullptr;
    QWidget* m_progressRow = nullptr;
    QTextEdit* m_feed = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_save = nullptr;
    QTimer* m_tick = nullptr;
};
