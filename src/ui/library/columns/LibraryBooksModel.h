#pragma once
// The rows of the books column: one entry per listed book with the inputs
// its row is drawn from, and each row's thumbnail as the loader delivered it.
// A row's thumbnail is loaded once the row is drawn (asked for its image),
// and only the images of the rows drawn last are kept, so a library of
// thousands of covers holds about a screenful of them.
// A long list is shown in portions: the first at once, the others one per
// turn of the event loop, so that no step keeps the window from answering.

#include "ui/library/columns/LibraryBookRow.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>

#include <optional>
#include <utility>
#include <vector>

class ThumbLoader;

class LibraryBooksModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        StatusKindRole,  // LibraryRowStatus::Kind as int
        ProgressRole,    // building progress
        OpacityRole,
        AuthorRole,      // shown author, or invalid
        ThumbnailRole,   // QImage, or invalid
        DropTargetRole,  // a drag of files hovers the row
        BadgeOpacityRole, // 0...1 while a new badge fades in, else 1
    };

    static constexpr int badgeAnimationMs = 200;
    // The rows whose images are kept at least (those drawn last).
    static constexpr int keptThumbnails = 256;
    // The rows a new list shows at once, and then at each later step.
    static constexpr int fillPortion = 1000;
    // A list this long that is replaced is let go of on a worker.
    static constexpr size_t longList = 2000;

    // `loader` null: no thumbnails are loaded.
    explicit LibraryBooksModel(ThumbLoader* loader, QObject* parent = nullptr);

    // A list of rows with the model's look-ups of them, made on any thread: a
    // list of 100,000 books is laid out off the window's thread.
    struct PreparedRows {
        std::vector<LibraryBookRowInputs> rows;
        QHash<QUuid, int> rowByID;
        QHash<QUuid, LibraryRowStatus> statuses;
        // The rows whose status differs from the statuses shown when the
        // rows were made (with the one shown before), when they were
        // compared there: `setRows` then takes them instead of comparing
        // every row on the window's thread, as long as the model shows
        // those statuses still.
        struct StatusChanges {
            quint64 against = 0;
            std::vector<std::pair<QUuid, LibraryRowStatus>> changed;
        };
        std::optional<StatusChanges> statusChanges;
    };
    static PreparedRows prepareRows(std::vector<LibraryBookRowInputs> rows);
    // The statuses the rows show now, and the count of their changes, for
    // `compareStatuses` on another thread.
    struct ShownStatuses {
        QHash<QUuid, LibraryRowStatus> statuses;
        quint64 revision = 0;
    };
    ShownStatuses shownStatuses() const { return {m_shownStatus, m_statusRevision}; }
    // Notes in `prepared` which of its rows' statuses differ from `shown`; any thread.
    static void compareStatuses(PreparedRows& prepared, const ShownStatuses& shown);
    // Same books in the same order: the rows are updated in place; else the
    // list is replaced, and a long one is shown in portions. What the list
    // replaces is let go off the window's thread.
    void setRows(std::vector<LibraryBookRowInputs> rows);
    void setRows(PreparedRows prepared);
    // Where a book's thumbnail file is (none: the book has none to load),
    // asked when its row is first drawn.
    void setThumbURLs(std::function<std::optional<QUrl>(const QUuid&)> of) { m_thumbURLOf = std::move(of); }
    // Every row of the list, the ones still to be shown included.
    const std::vector<LibraryBookRowInputs>& rows() const { return m_rows; }
    // Rows of the list are still to be shown.
    bool isFilling() const { return m_shown < m_rows.size(); }
    // One book's row changed: it takes row `to` of the list (none: it leaves
    // the list), moving there from its old row or coming in there; the other
    // rows stay as they are. Only while the list is not filling.
    void placeRow(LibraryBookRowInputs row, std::optional<int> to);
    // The queue's marks of the rows (`marks` gives a book's badge and
    // just-built mark): only the rows whose marks differ change, as `setRows`
    // would change them; the books and their order stay.
    using QueueMarks = std::pair<std::optional<LibraryBookBadge>, bool>;
    void setQueueMarks(const std::function<QueueMarks(const QUuid& book)>& marks);
    // The rows' source reachability (`of` gives a book's), changed in the same way.
    void setReachability(const std::function<SourceReachability::Status(const QUuid& book)>& of);
    // One book's reachability: only its row changes.
    void setReachabilityOf(const QUuid& book, SourceReachability::Status status);
    // The row of a shown book, else -1.
    int rowOf(const QUuid& id) const;
    const LibraryBookRowInputs* inputs(int row) const;

    void setEnabled(bool enabled);
    // Reduce Motion: badge changes are shown at once.
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }
    // The milliseconds the badge animation runs by (default: a monotonic clock).
    void setClock(std::function<qint64()> now) { m_now = std::move(now); }
    // Redraws the rows whose badge is animating; false once none is.
    bool advanceAnimations();
    void setDropTarget(const std::optional<QUuid>& id);
    const std::optional<QUuid>& dropTarget() const { return m_dropTarget; }
    // The rows whose image (or whose lack of one) is held now.
    int heldThumbnails() const { return int(m_thumbs.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Token {
        QUuid id;
        qint64 revision = 0;
        bool hasThumb = false;
        bool operator==(const Token& other) const = default;
    };
    static Token tokenOf(const LibraryBookSummary& summary) { return {summary.id, summary.revision, summary.hasThumb}; }
    // The image a drawn row asks for: the one held, and its load started
    // (on the next turn of the event loop) when it is not the current one.
    QVariant thumbnailOf(const LibraryBookRowInputs& row) const;
    void loadAskedThumbnails();
    void loadThumbnail(const LibraryBookRowInputs& row);
    // Keeps the images of the `keptThumbnails` rows drawn last.
    void dropOldThumbnails();
    // Shows the next portion of the list.
    void fillStep();
    void indexRows(size_t first, size_t end);
    std::function<std::optional<QUrl>(const QUuid&)> m_thumbURLOf;
    // Lets `change` update each row in place (true: it changed the row); the
    // changed rows' statuses are noted and the rows redrawn.
    void changeRowsInPlace(const std::function<bool(LibraryBookRowInputs&)>& change);
    // The same for the rows from `from` to before `end`.
    void changeRowsInPlace(size_t from, size_t end, const std::function<bool(LibraryBookRowInputs&)>& change);
    // Notes the badge changes of the new rows' statuses against those shown.
    void noteStatusChanges(const QHash<QUuid, LibraryRowStatus>& statuses);
    // Records a row's shown status; a change starts its badge animation.
    void noteStatus(const QUuid& id, const LibraryRowStatus& status);
    void noteBadgeChange(const QUuid& id, const LibraryRowStatus& from, const LibraryRowStatus& to);
    // The statuses the rows show now; badge changes of rows gone end.
    void showStatuses(QHash<QUuid, LibraryRowStatus> statuses);
    void startAnimating();
    double eased(const QUuid& id) const;

    QPointer<ThumbLoader> m_loader;
    std::vector<LibraryBookRowInputs> m_rows;
    // The rows shown so far (the first `m_shown` of `m_rows`).
    size_t m_shown = 0;
    QTimer* m_fillTimer = nullptr;
    // The row of every book, set with the rows (same books: same rows).
    QHash<QUuid, int> m_rowByID;
    struct Loaded {
        Token token;
        std::optional<QImage> image;
        quint64 drawn = 0; // when its row last asked for it
    };
    // The image of a drawn row's current (or last) token.
    mutable QHash<QUuid, Loaded> m_thumbs;
    mutable quint64 m_drawCount = 0;
    QHash<QUuid, Token> m_loading;       // the token being loaded per book
    // Drawn rows whose image is to be loaded, and the turn that loads them.
    mutable QSet<QUuid> m_asked;
    QTimer* m_askedTimer = nullptr;
    std::optional<QUuid> m_dropTarget;
    bool m_enabled = true;
    // A badge whose status changed: it fades in, and a ring moves from its old progress.
    struct BadgeChange {
        LibraryRowStatus from;
        LibraryRowStatus to;
        qint64 startMs = 0;
    };
    QHash<QUuid, LibraryRowStatus> m_shownStatus;
    // Counts the changes of `m_shownStatus`.
    quint64 m_statusRevision = 0;
    QHash<QUuid, BadgeChange> m_badgeChanges;
    bool m_reduceMotion = false;
    std::function<qint64()> m_now;
    QTimer* m_animationTimer = nullptr;
};
