/*
 * Asks whether the book's files can be updated in place and announces the answer through signals,
 * either on the caller's thread or through a worker. Both ways raise one shared refresh number,
 * and a worker's answer is published only while its number is still the latest. Without a store
 * the model turns ineligible at once and no check is made.
 */
#include "ui/export/InPlaceUpdateViewModel.h"

#include "book/BookmarksStore.h"
#include "platform/FutureThen.h"

#include <QPointer>
#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>

InPlaceUpdateViewModel::InPlaceUpdateViewModel(std::shared_ptr<InPlaceEligibilityService> eligibilityService,
                                               BookmarksStore* bookmarksStore, QObject* parent)
    : QObject(parent)
    , m_eligibilityService(eligibilityService ? std::move(eligibilityService)
                                              : std::shared_ptr<InPlaceEligibilityService>(
                                                    std::make_shared<DefaultInPlaceEligibilityService>(0.1)))
    , m_bookmarksStore(bookmarksStore)
{
}

void InPlaceUpdateViewModel::setIsEligible(bool eligible)
{
    m_isEligible = eligible;
    emit isEligibleChanged();
}

void InPlaceUpdateViewModel::setIneligibilityReasons(const QList<IneligibilityReason>& reasons)
{
    m_ineligibilityReasons = reasons;
    emit ineligibilityReasonsChanged();
}

void InPlaceUpdateViewModel::refreshEligibility()
{
    // Also outdates a background check still running, so its late answer cannot overwrite this
    // one.
    ++m_refreshes;
    if (!m_bookmarksStore) {
        m_checking = false;
        setIsEligible(false);
        return;
    }
    publish(m_eligibilityService->checkEligibility(m_bookmarksStore->bookmarks(), m_bookmarksStore->cachedSourceInfo(),
                                                   m_bookmarksStore->originalChapterSnapshot()));
}

void InPlaceUpdateViewModel::refreshEligibilityInBackground()
{
    const quint64 refresh = ++m_refreshes;
    if (!m_bookmarksStore) {
        m_checking = false;
        setIsEligible(false);
        return;
    }
    // Listeners read the reasons again: none holds until the answer comes.
    m_checking = true;
    emit ineligibilityReasonsChanged();
    // Chapters, source info and snapshot are copied before the worker starts, and the service is
    // kept alive by the shared pointer.
    thenOn(QtConcurrent::run([service = m_eligibilityService, chapters = m_bookmarksStore->bookmarks(),
                       info = m_bookmarksStore->cachedSourceInfo(),
                       snapshot = m_bookmarksStore->originalChapterSnapshot()] {
        return service->checkEligibility(chapters, info, snapshot);
    }), QCoreApplication::instance(), [alive = QPointer<InPlaceUpdateViewModel>(this), this, refresh](const InPlaceEligibility& answer) {
        if (alive && refresh == m_refreshes)
            publish(answer);
    });
}

// The cached answer and the checking flag are set before any signal, so listeners see them
// current. During isEligibleChanged the reasons are still the previous ones; they follow with
// their own signal.
void InPlaceUpdateViewModel::publish(const InPlaceEligibility& answer)
{
    m_cachedEligibility = answer;
    m_checking = false;
    setIsEligible(answer.isEligible);
    setIneligibilityReasons(answer.reasons);
}
