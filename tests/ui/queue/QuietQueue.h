#pragma once
// A build queue over a store in a test's folder, with no log, no sound.

#include "export/queue/QueueController.h"
#include "export/queue/QueueService.h"
#include "export/queue/QueueStore.h"

#include <QString>

#include <memory>

struct QuietQueue {
    std::shared_ptr<QueueService> service;
    std::unique_ptr<QueueController> controller;

    explicit QuietQueue(const QString& folder)
    {
        QueueService::Parts parts;
        parts.store = std::make_shared<QueueStore>(folder + QStringLiteral("/Queue"));
        service = std::make_shared<QueueService>(parts);
        QueueController::Options options;
        options.log = [](const QString&) {};
        options.preloadCompletionSound = [] {};
        options.playCompletionSound = [] {};
        controller = std::make_unique<QueueController>(service, options);
    }
};
