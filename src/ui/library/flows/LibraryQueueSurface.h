#pragma once
// The library surface around the book editor: above the editor, at most one
// thin banner about the active library book. While the book's queue job
// builds it shows the progress with a Cancel button and pauses the editor;
// while the book waits in the queue it says so; while its files are missing
// it offers "Locate…"; while the volume with its files is offline it says
// so. Every banner is derived afresh from the library store and the queue
// controller whenever either publishes a change. Without both the surface
// shows the editor alone and never pauses it.

#include "export/queue/QueueController.h"
#include "library/SourceReachability.h"

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class LibraryStore;
class MiniProgressRing;
class QLabel;
class QPushButton;

class LibraryQueueSurface : public QWidget {
    Q_OBJECT
public:
    enum class Banner { none, building, queued, missing, offline };

    struct Services {
        // The current queue controller and library store (none: not wired).
        std::function<QueueController*()> queue;
        std::function<LibraryStore*()> store;
        // Starts Locate Missing Files for a book with its title.
        std::function<void(QUuid book, std::optional<QString> title)> locateMissingFiles;
        // Cancels a job (empty: the controller's cancelJob, not awaited).
        std::function<void(QueueController& queue, QUuid job)> cancelJob;
    };

    LibraryQueueSurface(QWidget* content, Services services, QWidget* parent = nullptr);

    // The banner for the active book's queue badge and source problem.
    static Banner choose(const std::optional<QueueController::BookBadge>& badge,
                         std::optional<SourceReachability::Status> sources);
    // The shown percentage rounds (halves away from zero), the spoken one
    // truncates; values outside 0…1 are clamped, a NaN counts as 0.
    static int shownPercent(double progress);
    static int spokenPercent(double progress);
    static QString buildingText(double progress);
    static QString buildingAccessibleText(double progress);

    // ---- state, as shown
    Banner banner() const { return m_banner; }
    // Both the queue controller and the library store are there.
    bool isWrapping() const { return m_queue && m_store; }
    QWidget* content() const { return m_content; }
    QWidget* bannerRow() const { return m_row; }
    QString bannerText() const;
    // Cancel or "Locate…"; none for the other banners.
    QPushButton* actionButton() const;
    MiniProgressRing* ring() const { return m_ring; }

public slots:
    // Looks up the services again (they may have been wired since) and
    // re-derives the banner.
    void refresh();
    // The building banner's Cancel: cancels the active book's running job.
    void cancelBuild();
    // The missing-files banner's "Locate…".
    void locate();

private:
    void follow(QueueController* queue, LibraryStore* store);
    void evaluate();
    void showBanner(Banner banner, double progress);

    Services m_services;
    QPointer<QWidget> m_content;
    QPointer<QueueController> m_queue;
    QPointer<LibraryStore> m_store;
    QList<QMetaObject::Connection> m_connections;
    Banner m_banner = Banner::none;

    QWidget* m_row = nullptr;
    MiniProgressRing* m_ring = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_locate = nullptr;
};
