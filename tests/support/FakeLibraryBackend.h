#pragma once

#include "library/LibraryStoreBackend.h"

#include <QHash>
#include <QPromise>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

// A library backend in memory that records every call and, when `holdCalls`
// is set, answers each one only when the test releases it.
class FakeLibraryBackend : public LibraryStoreBackend {
public:
    struct Call {
        QString op;
        QUuid book;
        std::optional<BookStateDTO> state;
        std::function<void()> release;
        bool released = false;
    };

    bool holdCalls = false;
    QSet<QUuid> failingWrites;          // writeBook fails for these
    QSet<QUuid> failingBookmarkWrites;  // writeSourceBookmarks fails for these
    QSet<QUuid> quarantined;            // readBook and updateBuildRecord report these quarantined
    bool failIndex = false;
    QHash<QUuid, BookStateDTO> stored;
    QHash<QUuid, std::optional<QByteArray>> bookmarkFiles;
    QHash<QUuid, std::vector<SourceReachability::Probe>> probes;
    QHash<QUuid, QList<QUrl>> accessible; // what startAccessingSources answers
    std::vector<std::vector<LibraryBookSummary>> savedIndexes;
    std::vector<Call> calls;

    int count(const QString& op) const;
    // States written for a book, in order.
    std::vector<BookStateDTO> writesOf(const QUuid& book) const;
    // Releases the first held call (of `op`, when given) and lets what waited
    // on it go on; false when none waits.
    bool releaseNext(const QString& op = {});
    void releaseAll();
    int heldCount() const;

    QString rootURL() const override { return QStringLiteral("/nonexistent"); }
    QString booksURL() const override { return QStringLiteral("/nonexistent/Books"); }
    bool useSecurityScope() const override { return false; }

    QFuture<LibraryOutcome<bool>> writeBook(const BookStateDTO& state) override;
    QFuture<LibraryStatus> updateBuildRecord(const QUuid& book, const BuildRecord& record) override;
    QFuture<std::optional<LibraryDerivedSummary>> summaryForBook(const QUuid& book) override;
    QFuture<std::optional<QString>> saveIndex(SharedSummaries summaries) override;
    QFuture<LibraryOutcome<BookStateDTO>> readBook(const QUuid& book) override;
    QFuture<LibraryStatus> writeSourceBookmarks(const QUuid& book, const QList<QUrl>& urls) override;
    QFuture<LibraryStatus> addSourceBookmarks(const QUuid& book, const QList<QUrl>& urls) override;
    QFuture<void> deleteBook(const QUuid& book) override;
    QFuture<BookmarkVault::Resolutions> resolveSources(const QUuid& book) override;
    QFuture<QList<QUrl>> startAccessingSources(const QUuid& book) override;
    QFuture<void> stopAccessingSources(const QUuid& book, const QList<QUrl>& urls) override;
    QFuture<std::vector<SourceReachability::Probe>> probeSources(const QUuid& book) override;
    QFuture<int> relinkSourceBookmarks(const QUuid& book, const QMap<QString, QUrl>& pathMap) override;
    QFuture<std::optional<QByteArray>> readSourceBookmarksFile(const QUuid& book) override;
    QFuture<LibraryStatus> restoreSourceBookmarksFile(const QUuid& book, const std::optional<QByteArray>& bytes) override;

    // URLs whose access was started and not stopped yet, per book.
    QHash<QUuid, int> openAccess;

private:
    template <class T>
    QFuture<T> answer(const QString& op, const QUuid& book, std::optional<BookStateDTO> state, std::function<T()> produce);
};
