#include "ui/export/InPlaceUpdateViewModel.h"

#include "book/BookmarksStore.h"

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
    if (!m_bookmarksStore) {
        setIsEligible(false);
        return;
    }
    const InPlaceEligibility answer = m_eligibilityService->checkEligibility(
        m_bookmarksStore->bookmarks(), m_bookmarksStore->cachedSourceInfo(),
        m_bookmarksStore->originalChapterSnapshot());
    m_cachedEligibility = answer;
    setIsEligible(answer.isEligible);
    setIneligibilityReasons(answer.reasons);
}
