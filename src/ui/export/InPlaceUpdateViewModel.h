#pragma once

// Whether the open book's tags, chapter titles and cover can be written into
// the files it was loaded from without a rebuild, and why not: the last
// answer of the in-place eligibility check, published for the export window
// and the Update Metadata command. Main thread only.

#include "export/inplace/InPlaceEligibility.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class BookmarksStore;

class InPlaceUpdateViewModel : public QObject {
    Q_OBJECT
public:
    // Without a service, the default check with a 0.1 s time tolerance. The
    // store is not owned and may go away.
    explicit InPlaceUpdateViewModel(std::shared_ptr<InPlaceEligibilityService> eligibilityService,
                                    BookmarksStore* bookmarksStore, QObject* parent = nullptr);

    bool isEligible() const { return m_isEligible; }
    void setIsEligible(bool eligible);
    const QList<IneligibilityReason>& ineligibilityReasons() const { return m_ineligibilityReasons; }
    void setIneligibilityReasons(const QList<IneligibilityReason>& reasons);
    // The last complete answer, with its mode.
    const std::optional<InPlaceEligibility>& cachedEligibility() const { return m_cachedEligibility; }
    // A check on a worker has begun and its answer has not come yet: what
    // the model says of eligibility until then is no answer for this book.
    bool isChecking() const { return m_checking; }

    // Asks again over the store's current chapters, sources and load-time
    // snapshot. With the store gone: not eligible, reasons kept.
    void refreshEligibility();
    // The same question asked on a worker (it looks at every file of the
    // book): the answer is published when it comes, unless another refresh
    // began meanwhile. For the export window's opening, which must not wait.
    void refreshEligibilityInBackground();

signals:
    void isEligibleChanged();
    void ineligibilityReasonsChanged();

private:
    void publish(const InPlaceEligibility& answer);

    bool m_isEligible = false;
    QList<IneligibilityReason> m_ineligibilityReasons;
    std::shared_ptr<InPlaceEligibilityService> m_eligibilityService;
    QPointer<BookmarksStore> m_bookmarksStore;
    std::optional<InPlaceEligibility> m_cachedEligibility;
    quint64 m_refreshes = 0; // the last refresh's number; an older answer is dropped
    bool m_checking = false;
};
