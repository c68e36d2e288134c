#pragma once

#include "export/replace/BuildOutputOwnership.h"
#include "library/BuildAdoption.h"
#include "ui/library/ActiveBookCoordinator.h"

#include "platform/Async.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class AudioMetadataService;

// Switch to Built File for one library book: makes sure the book is open and
// nothing else uses the library, checks the verdict, works out what the
// switch would change, asks the user, reads the built M4B and checks that it
// is sound, then hands the swap to the active book. Keeps no state between
// calls; a fresh value is made for every use.
class BuildAdoptionService {
public:
    struct Preview {
        QUrl target;
        // Former sources that may go to the trash, in source order.
        QList<QUrl> trashCandidates;
        // Former sources that stay because another book stores them (not deduplicated).
        QList<QUrl> sharedWithOtherBooks;
        bool operator==(const Preview& other) const = default;
    };

    struct Failure {
        enum class Kind {
            blocked,
            noActiveBook,
            appBusy,
            bookBusy,
            loadFailed,
            unreadable,
            onlyReadableAfterRepair,
            cancelled,
            saveFailed
        };
        Kind kind = Kind::blocked;
        std::optional<BuildAdoption::Blocker> blocker; // blocked
        bool operator==(const Failure& other) const = default;
        static Failure of(Kind kind) { return Failure{kind, std::nullopt}; }
    };

    struct Result {
        std::optional<ActiveBookCoordinator::AdoptionResult> adopted;
        std::optional<Failure> failure;
        bool ok() const { return adopted.has_value(); }
    };

    enum class Answer { cancel, keepOriginals, moveToTrash };
    // The modal confirmation: the preview and the book's title (absent or empty:
    // the built file's name stands in). `moveToTrash` only when there are candidates.
    using Confirm = std::function<Answer(const Preview& preview, const std::optional<QString>& bookTitle)>;
    // Where a build output leads now, with access started when `startAccess`.
    using OutputResolver =
        std::function<std::optional<BuildOutputOwnership::ScopedOutput>(const BuildRecord::Output&, bool startAccess)>;

    BuildAdoptionService(ActiveBookCoordinator* coordinator, std::shared_ptr<const AudioMetadataService> metadataService,
                         std::function<bool(const QUuid&)> isBookPromisedToQueue, Confirm confirm);

    // Closes the open Edit Book Info window, when there is one.
    void setCloseBookInfoWindow(std::function<void()> close) { m_closeBookInfoWindow = std::move(close); }
    // The built file's resolution and the end of its access (files are reached
    // by path here, so stopping does nothing unless a test records it).
    void setOutputAccess(OutputResolver resolve, std::function<void(const QUrl&)> stop)
    {
        m_resolveOutput = std::move(resolve);
        m_stopOutputAccess = std::move(stop);
    }

    // Whether the open book can switch now; the built file's access is over on return.
    BuildAdoption::Verdict verdict() const;
    AsyncTask<Result> adopt(QUuid bookID, std::optional<QString> bookTitle) const;

private:
    static AsyncTask<Result> run(BuildAdoptionService self, QUuid bookID, std::optional<QString> bookTitle);
    // The verdict rule over the open book; `held` gets the built file when its access was started.
    BuildAdoption::Verdict evaluate(bool bookIsOpen, std::optional<BuildOutputOwnership::ScopedOutput>* held) const;

    QPointer<ActiveBookCoordinator> m_coordinator;
    std::shared_ptr<const AudioMetadataService> m_metadataService;
    std::function<bool(const QUuid&)> m_isBookPromisedToQueue;
    Confirm m_confirm;
    std::function<void()> m_closeBookInfoWindow;
    OutputResolver m_resolveOutput;
    std::function<void(const QUrl&)> m_stopOutputAccess;
};
