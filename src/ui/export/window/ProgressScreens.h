#pragma once

// The screens of a running build and of a running in-place metadata update:
// the phase and percentage with a spinner, a progress bar, the preset (or
// "Metadata Only") with the book summary, the source-to-output box and Cancel.
// Both follow the model's published state and report their content size.

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

class ContentSizeReporter;
class ExportViewModel;
class QLabel;
class QProgressBar;
class QPushButton;
class SourceOutputBox;
class SpinnerGlyphView;

class ExportProgressView : public QWidget {
    Q_OBJECT
public:
    // `cancelExport` is the model's cancel of the running build; Cancel calls
    // it and then returns the model to idle.
    ExportProgressView(ExportViewModel* model, std::function<void()> cancelExport,
                       std::function<void(QSize)> onSizeChange, QWidget* parent = nullptr);

    QString phaseText() const;
    QString percentageText() const;
    ContentSizeReporter* sizeReporter() const { return m_reporter; }

private:
    void refresh();
    void refreshProgress();

    QPointer<ExportViewModel> m_model;
    std::function<void()> m_cancelExport;
    QLabel* m_phase = nullptr;
    QLabel* m_percent = nullptr;
    QWidget* m_percentGroup = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_preset = nullptr;
    QLabel* m_summary = nullptr;
    SourceOutputBox* m_box = nullptr;
    QPushButton* m_cancel = nullptr;
    ContentSizeReporter* m_reporter = nullptr;
};

class MetadataUpdateProgressView : public QWidget {
    Q_OBJECT
public:
    // Cancel calls `cancelInPlaceUpdate`, then `onCancel`.
    MetadataUpdateProgressView(ExportViewModel* model, std::function<void()> cancelInPlaceUpdate,
                               std::function<void()> onCancel, std::function<void(QSize)> onSizeChange,
                               QWidget* parent = nullptr);

    QString phaseText() const;
    QString percentageText() const;

private:
    void refresh();

    QPointer<ExportViewModel> m_model;
    std::function<void()> m_cancelInPlaceUpdate;
    std::function<void()> m_onCancel;
    QLabel* m_phase = nullptr;
    QLabel* m_percent = nullptr;
    QWidget* m_percentGroup = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_summary = nullptr;
    SourceOutputBox* m_box = nullptr;
    ContentSizeReporter* m_reporter = nullptr;
};
