#pragma once
// What the tests of the per-book library flows share: a real build queue over
// a temporary folder whose controller the test feeds, and the library's alerts
// and beep recorded instead of shown.

#include "ProcessBounds.h"
#include "export/queue/QueueController.h"
#include "export/queue/QueueStore.h"
#include "model/ExportSettings.h"
#include "platform/Localization.h"
#include "ui/library/LibraryFlowAlert.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace flows_test {

// A queue service with its store in a temporary folder, and its controller.
struct QueueBench {
    QTemporaryDir dir;
    std::shared_ptr<QueueService> service;
    std::shared_ptr<QueueController> controller;

    QueueBench()
    {
        QueueService::Parts parts;
        parts.store = std::make_shared<QueueStore>(dir.path());
        service = std::make_shared<QueueService>(std::move(parts));
        service->loadAtLaunch().waitForFinished();
        QueueController::Options options;
        options.log = [](const QString&) {};
        options.preloadCompletionSound = [] {};
        options.playCompletionSound = [] {};
        controller = std::make_shared<QueueController>(service, options);
    }

    // Adds a waiting job for the book to the service and publishes the list.
    QUuid enqueue(const QUuid& book)
    {
        QueueJob job = QueueJob::make(QueueJobOrigin::book(book), QStringLiteral("Job"),
                                      QUrl::fromLocalFile(dir.filePath(QStringLiteral("out.m4b"))), ExportSettings(),
                                      OrganizationContext());
        const bool added = service->enqueue(job, {}).result();
        EXPECT_TRUE(added);
        publish();
        return job.id;
    }
    // The controller learns the service's list; `change` may alter it first
    // (a job the controller sees running, say).
    void publish(const std::function<void(std::vector<QueueJob>&)>& change = {})
    {
        std::vector<QueueJob> jobs = serviceJobs();
        if (change)
            change(jobs);
        controller->handleEvent(QueueServiceEvent{QueueServiceEvent::StateChanged{jobs}});
    }
    std::vector<QueueJob> serviceJobs() const { return service->snapshot().result().jobs; }
    bool serviceHasJob(const QUuid& id) const
    {
        for (const QueueJob& job : serviceJobs())
            if (job.id == id)
                return true;
        return false;
    }
    // Waits until the service no longer holds the job; false after a few seconds.
    bool waitUntilRemoved(const QUuid& id) const
    {
        return QTest::qWaitFor([&] { return !serviceHasJob(id); }, workBoundMs);
    }
};

// Every alert of the library's flows is recorded and answered; beeps are counted.
struct RecordedAlerts {
    std::vector<LibraryFlowAlert::Question> asked;
    // The answers, in order; when they run out, the first button.
    std::vector<bool> answers;
    // Runs while the alert with this index is open.
    std::function<void(size_t index)> whileOpen;
    int beeps = 0;

    RecordedAlerts()
    {
        LibraryFlowAlert::setPresenterForTesting([this](const std::function<LibraryFlowAlert::Question()>& texts) {
            const size_t index = asked.size();
            asked.push_back(texts());
            if (whileOpen)
                whileOpen(index);
            LibraryFlowAlert::Answer answer;
            answer.first = index < answers.size() ? answers[index] : true;
            return answer;
        });
        LibraryFlowAlert::setBeeperForTesting([this] { ++beeps; });
    }
    ~RecordedAlerts()
    {
        LibraryFlowAlert::setPresenterForTesting({});
        LibraryFlowAlert::setBeeperForTesting({});
    }
    RecordedAlerts(const RecordedAlerts&) = delete;
    RecordedAlerts& operator=(const RecordedAlerts&) = delete;

    QStringList messages() const
    {
        QStringList out;
        for (const auto& q : asked)
            out << q.message;
        return out;
    }
};

} // namespace flows_test
