#pragma once
// The model behind the chapter outline: the selected chapters and tracks,
// the five action flags they enable, and the split, join, remove and batch
// rename flows that end in the main window's callbacks (or the chapters
// service when a callback is not set).

#include "book/BookmarksStore.h"
#include "book/ChapterRename.h"
#include "book/ChaptersService.h"
#include "book/ConfirmationPresenter.h"
#include "model/BookMetadata.h"
#include "model/SuppressibleAlert.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

struct Section {
    QUuid id;
    QString name;
    QList<Bookmark> chapters;
    bool operator==(const Section& other) const { return id == other.id; }
};

class BookmarksViewModel : public QObject {
    Q_OBJECT
public:
    using BatchRenameResult = std::function<void(const QHash<QUuid, QString>&)>;
    using BatchRenameWindowShow =
        std::function<void(const QList<Bookmark>&, const BookMetadata&, BatchRenameResult)>;

    BookmarksViewModel(QList<Section> sections, std::shared_ptr<ChaptersService> chapters, QObject* parent = nullptr);

    // Collaborators the flows need; all optional.
    void setBookmarksStore(BookmarksStore* store) { m_store = store; }
    void setConfirmationPresenter(std::shared_ptr<ConfirmationPresenter> presenter) { m_presenter = std::move(presenter); }
    void setSettings(std::shared_ptr<QSettings> settings) { m_settings = std::move(settings); }
    void setAlertActiveHandler(std::function<void(bool)> handler) { m_setAlertActive = std::move(handler); }
    void setBatchRenameWindow(BatchRenameWindowShow show) { m_showBatchRename = std::move(show); }
    // Whether a batch rename window can be opened at all.
    bool hasBatchRenameWindow() const { return bool(m_showBatchRename); }

    // The chapters service the view model was made with.
    const std::shared_ptr<ChaptersService>& chapters() const { return m_chapters; }
    const QList<Section>& sections() const { return m_sections; }
    void setSections(const QList<Section>& sections);
    const QSet<QUuid>& selection() const { return m_selection; }
    void setSelection(const QSet<QUuid>& ids);
    const QSet<QUuid>& trackSelection() const { return m_trackSelection; }
    void setTrackSelection(const QSet<QUuid>& ids);

    bool canJoin() const { return m_canJoin; }
    bool canSplit() const { return m_canSplit; }
    bool canDelete() const { return m_canDelete; }
    bool canRename() const { return m_canRename; }
    bool canBatchRename() const { return m_canBatchRename; }

    std::function<void(const QSet<QUuid>&)> onDelete;
    std::function<void(const QSet<QUuid>&)> onDeleteTracks;
    std::function<std::optional<QUuid>(const QList<QUuid>&)> onJoin;
    std::function<QList<QUuid>(const QUuid&)> onSplit;
    std::function<void(const QUuid&, const QString&)> onRename;
    std::function<void(const QList<ChapterRename>&)> onBatchRename;

    void updateActionFlags();
    void ensureSection(const QString& name);
    void clearSelection();
    void splitSelectedBookmark();
    void joinSelectedBookmarks();
    void removeSelectedBookmarks();
    void removeSelectedTracks();
    void batchRenameSelectedBookmarks(const QList<Bookmark>& bookmarks, const BookMetadata& metadata);

    // The texts of the three confirmations, in the current language.
    static ConfirmationRequest joinConfirmation();
    static ConfirmationRequest removeBookmarksConfirmation(qsizetype count);
    static ConfirmationRequest removeTracksConfirmation(qsizetype count);

signals:
    void sectionsChanged();
    void selectionChanged(const QSet<QUuid>& ids);
    void trackSelectionChanged(const QSet<QUuid>& ids);
    void actionFlagsChanged();

private:
    QSettings& settings() const;
    // Runs `step` at once when `alert` is suppressed, otherwise after the
    // user confirmed.
    void confirmThen(SuppressibleAlert alert, const ConfirmationRequest& request, bool marksAlertActive,
                     std::function<void()> step);

    std::shared_ptr<ChaptersService> m_chapters;
    QList<Section> m_sections;
    QSet<QUuid> m_selection;
    QSet<QUuid> m_trackSelection;
    bool m_canJoin = false;
    bool m_canSplit = false;
    bool m_canDelete = false;
    bool m_canRename = false;
    bool m_canBatchRename = false;

    QPointer<BookmarksStore> m_store;
    std::shared_ptr<ConfirmationPresenter> m_presenter;
    std::shared_ptr<QSettings> m_settings;
    std::function<void(bool)> m_setAlertActive;
    BatchRenameWindowShow m_showBatchRename;
};
