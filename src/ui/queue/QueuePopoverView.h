#pragma once

// The build queue's list with its banners: the halt message, builds to
// resume, books waiting to start, the job list (320 wide, up to six rows
// high; a row is 44 high, or taller where its status line wraps), and a
// footer with "Clear Finished" and "Retry All Failed". Everything shown is
// read from the controller; every button calls one of its commands.

#include "export/queue/QueueController.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QueueListView;

class QueuePopoverView : public QWidget {
public:
    static constexpr int listWidth = 320;

    explicit QueuePopoverView(QueueController* queue, QWidget* parent = nullptr);

    QueueListView* list() const { return m_list; }
    QWidget* haltBanner() const { return m_halt; }
    QWidget* resumeBanner() const { return m_resume; }
    QWidget* startBanner() const { return m_start; }
    QPushButton* startButton() const { return m_startButton; }
    QPushButton* clearFinishedButton() const { return m_clear; }
    QPushButton* retryAllButton() const { return m_retryAll; }

    // Rebuilds the banners, the list height and the footer from the controller.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The list as tall as its first six rows, and the window around it.
    void fitList();

    QPointer<QueueController> m_queue;
    QWidget* m_halt = nullptr;
    QLabel* m_haltText = nullptr;
    QWidget* m_haltDivider = nullptr;
    QWidget* m_resume = nullptr;
    QLabel* m_resumeText = nullptr;
    QWidget* m_resumeDivider = nullptr;
    QWidget* m_start = nullptr;
    QLabel* m_startText = nullptr;
    QPushButton* m_startButton = nullptr;
    QWidget* m_startDivider = nullptr;
    QueueListView* m_list = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_retryAll = nullptr;
};
