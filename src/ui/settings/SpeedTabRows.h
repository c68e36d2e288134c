#pragma once

// The Speed tab: what this computer has (PerformanceHardwareRow), how many
// audio files an export encodes at once (ExportWorkersRow), and the speed
// test with its progress, result, recommendation and the popover that mails
// the figures to support (PerformanceSpeedTestBlock). All three show the
// tab's one PerformanceBenchmarkViewModel and follow its changes.

#include "export/speedtest/PerformanceBenchmarkViewModel.h"
#include "ui/components/MinimalistDropdowns.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppearancePrefs;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

class PerformanceHardwareRow : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceHardwareRow(const PerformanceBenchmarkViewModel& viewModel, QWidget* parent = nullptr);

    static QString coresLine(int totalCores, int performanceCores, int efficiencyCores);
    // None when the memory size is unknown (0).
    static std::optional<QString> memoryLine(int memoryGB);
    // The chip name, the cores line and the memory line joined by ", ".
    static QString accessibleText(const QString& chipName, const QString& cores, const std::optional<QString>& memory);
};

class ExportWorkersRow : public QWidget {
    Q_OBJECT
public:
    ExportWorkersRow(PerformanceBenchmarkViewModel& viewModel, AppearancePrefs* appearance, QWidget* parent = nullptr);

    static QString title();
    static QString optionLabel(int value, int autoWorkers);
    static QString faceLabel(int value, int autoWorkers);
    static QString overcommitWarning(int safeMaximum);

    MinimalistDropdownText<int>* dropdown() const { return m_dropdown; }
    QWidget* warning() const { return m_warning; }

private:
    void follow();

    PerformanceBenchmarkViewModel& m_model;
    MinimalistDropdownText<int>* m_dropdown = nullptr;
    QWidget* m_warning = nullptr;
    QLabel* m_warningText = nullptr;
};

// One result bar: a rounded 8 px high rectangle of the pass's share of the
// fastest throughput, at least 4 px long; the accent colour for the best
// count, else the secondary colour (stronger under increased contrast).
class SpeedResultBar : public QWidget {
    Q_OBJECT
public:
    SpeedResultBar(double throughput, double maxThroughput, bool fastest, AppearancePrefs* appearance,
                   QWidget* parent = nullptr);

    QColor color() const;
    double length() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_throughput;
    double m_max;
    bool m_fastest;
    AppearancePrefs* m_appearance;
};

// The popover of the Share Results button: what would be sent, the message
// itself, Cancel and Compose Email; when no mail program opens the message,
// the same popover offers the text with a Copy button.
class ShareResultsPopover : public QFrame {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 340;
    static constexpr int previewMaxHeight = 170;

    ShareResultsPopover(PerformanceBenchmarkViewModel& viewModel, QWidget* parent);

    // Shows it below `anchor`, built from the model's current results text.
    void openBelow(QWidget* anchor, bool noMailProgram = false);
    QPlainTextEdit* preview() const { return m_preview; }
    QWidget* fallback() const { return m_fallback; }

signals:
    // Compose Email closed the popover and no mail program took the message.
    void mailNotOpened();

private:
    void compose();

    PerformanceBenchmarkViewModel& m_model;
    QLabel* m_title = nullptr;
    QPlainTextEdit* m_preview = nullptr;
    QWidget* m_fallback = nullptr;
    QPushButton* m_compose = nullptr;
};

class PerformanceSpeedTestBlock : public QWidget {
    Q_OBJECT
public:
    using AudioPanel = std::function<QList<QUrl>(QWidget* parent)>;

    PerformanceSpeedTestBlock(PerformanceBenchmarkViewModel& viewModel, AppearancePrefs* appearance,
                              AudioPanel chooseAudio, QWidget* parent = nullptr);

    // Run and Rerun: the loaded book when it qualifies, else the audio picker.
    void runAction();

    static QString phaseLabel(const ExportBenchmarkPhase& phase);
    // "%d percent" of the fraction, rounded half up; empty while preparing.
    static QString percentText(const ExportBenchmarkProgress& progress);
    static QString headlineText(const ExportBenchmarkReport& report);
    static QString detailText(const ExportBenchmarkReport& report, int autoWorkers);
    static QString throughputText(double megabytesPerSecond);
    // "×" and the throughput rounded half away from zero.
    static QString throughputMultiple(double throughput);
    // The bar's length at `available` width: at least 4 px.
    static double barLength(double throughput, double maxThroughput, double available);
    static double barScale(const QList<BenchmarkPassResult>& passes);
    // None unless 0 < files < 2 × best count.
    static std::optional<QString> fewFilesNote(int files, int bestWorkers);

    ShareResultsPopover* sharePopover() const { return m_popover; }
    bool showShareInfo() const;

    // A file dialog for audio files and folders (several at once).
    static QList<QUrl> runAudioPanel(QWidget* parent);

private:
    void rebuild();
    void updateProgress();
    QWidget* buildProgress();
    QWidget* buildResults(const ExportBenchmarkReport& report);
    QWidget* buildFailed(const QString& message);
    QWidget* buildButtons();
    QWidget* box(QWidget* content);

    PerformanceBenchmarkViewModel& m_model;
    AppearancePrefs* m_appearance = nullptr;
    AudioPanel m_chooseAudio;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_content;
    QProgressBar* m_progress = nullptr;
    QLabel* m_phase = nullptr;
    QWidget* m_progressGroup = nullptr;
    QPushButton* m_share = nullptr;
    ShareResultsPopover* m_popover = nullptr;
    int m_shownKind = -1;
};
