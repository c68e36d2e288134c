#pragma once

// The Build Queue window: a header that follows what the queue does now
// (building a job with cover, position, phase, progress and Cancel; preparing
// the next build; waiting for a single export; paused; a finished run's count;
// idle) above the queue's list with its banners. One window is kept for the
// whole process; showing it again brings back the same window.

#include "export/queue/QueueController.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QMessageBox;
class QPushButton;
class QueuePopoverView;

class QueueWindowView : public QWidget {
public:
    enum class HeaderCase { running, preparing, waitingSingle, halted, done, idle };

    explicit QueueWindowView(QueueController* queue, QWidget* parent = nullptr);

    HeaderCase headerCase() const;
    // The header's texts as shown: the title line and the second line (running) or the message.
    QString headerTitle() const;
    QString headerDetail() const;
    QString headerPercent() const;
    QueuePopoverView* popover() const { return m_popover; }
    QPushButton* cancelButton() const { return m_cancel; }
    // The open stop confirmation, none when there is none.
    QMessageBox* stopConfirmation() const { return m_stopBox; }
    const std::optional<QUuid>& confirmStopJobID() const { return m_confirmStopJobID; }

    void requestStop();
    void refresh();

    // "Building 2 of 5 · Encoding".
    static QString positionText(qint64 position, qint64 total, const std::optional<QString>& phase);

private:
    void runningJobChanged();

    QPointer<QueueController> m_queue;
    QWidget* m_header = nullptr;
    QWidget* m_cover = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QWidget* m_bar = nullptr;
    QLabel* m_percent = nullptr;
    QPushButton* m_cancel = nullptr;
    QWidget* m_symbol = nullptr;
    QLabel* m_message = nullptr;
    QWidget* m_runningBox = nullptr;
    QWidget* m_messageBox = nullptr;
    QueuePopoverView* m_popover = nullptr;
    std::optional<QUuid> m_runningJobID;
    std::optional<QUuid> m_confirmStopJobID;
    QString m_confirmStopTitle;
    QPointer<QMessageBox> m_stopBox;
    bool m_seenFirst = false;
};

namespace QueueWindow {

// Opens the kept window, or brings it back, when there is a controller; marks the run's summary seen.
void show(QueueController* queue);
// The kept window (none before the first show).
QWidget* kept();
// Fits the queue window around its content after `changed`, a widget inside
// it, changed size. Does nothing when `changed` is not in the queue window.
void fitToContent(QWidget* changed);
// Forgets the kept window (tests).
void resetForTests();

} // namespace QueueWindow
