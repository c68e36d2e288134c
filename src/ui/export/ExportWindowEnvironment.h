#pragma once

// What the export window model reaches outside the open book: the
// preferences, the system beep, the build queue and the active library book
// (each absent while the library is off or not wired), the reading of a
// file's own chapter marks and of a cover's pixel size, and the waits of the
// book observation. The composition root fills it; tests replace any part.

#include "model/BookMetadata.h"
#include "ui/export/ExportBuildEnvironment.h"
#include "model/ExportSettings.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class InPlaceUpdateService;
class QObject;
class QSettings;

struct ExportWindowEnvironment {
    // What the queue answers to Add to Queue.
    enum class EnqueueOutcome { accepted, alreadyBeingAdded, noActiveBook, noDestination, refused };
    using EnqueueCompletion = std::function<void(EnqueueOutcome)>;

    // The preferences; none: the shared settings service's store.
    QSettings* preferences = nullptr;
    // The refusal sound; empty: the system beep.
    std::function<void()> beep;

    // The build queue's controller (empty: no queue controller wired).
    std::function<bool()> queueIsProcessing;
    // Calls `changed` on the main thread each time the queue starts or stops
    // building, for as long as `context` lives; empty: nothing to watch.
    std::function<void(QObject* context, std::function<void()> changed)> watchQueueProcessing;
    std::function<bool()> singleExportActive;
    std::function<void(bool active)> setSingleExportActive;
    // Whether the open library book's badge in the queue shows it building.
    std::function<bool()> currentBookIsBuilding;
    // The active library book has an exclusive operation running (adopting a
    // build, adding books, reverting); empty: no active-book coordinator.
    std::function<bool()> exclusiveOperationInProgress;
    // Queues the open library book; empty: no queue (library off). The
    // completion runs on the main thread.
    std::function<void(const ExportSettings&, const BookMetadata&, EnqueueCompletion)> enqueueOpenBook;

    // A cover's pixel width and height read from its header; empty: Qt's image reader.
    std::function<std::optional<QSize>(const QByteArray& data)> coverPixelDimensions;

    // The book observation's first look after creation and its pause after
    // each new chapter list, in milliseconds.
    int firstObservationDelayMs = 2000;
    int observationSettleMs = 500;

    // ---- In-place metadata update ----
    // The service that writes the book's own files; none: the update ends idle.
    std::shared_ptr<InPlaceUpdateService> inPlaceUpdateService;
    // The pause before a per-file update runs (where a folder grant would be asked), in milliseconds.
    int folderAccessDelayMs = 100;

    // The build road from the Build action to a finished build.
    ExportBuildEnvironment build;
};
