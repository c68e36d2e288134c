#pragma once
// Watches a running inline rename of a chapter title: a click outside the
// editor, or any menu opening, ends the edit (keeping what was typed). When
// the edit ends it decides the rename: blanks around the text are trimmed,
// an empty title changes nothing, an unchanged one calls nobody, and any
// other goes to the view model's rename callback or its chapters service on
// the next turn of the event loop.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

class BookmarksViewModel;
class ChapterOutlineView;

class OutlineEditingStateManager : public QObject {
    Q_OBJECT
public:
    OutlineEditingStateManager(ChapterOutlineView* outline, BookmarksViewModel* viewModel);
    ~OutlineEditingStateManager() override;

    std::optional<int> editingRow;
    bool isMonitoring() const { return m_monitoring; }

    void startMonitoring(int row);
    void stopMonitoring();
    // The edit of the chapter `id` (title `oldTitle`) ended with `text`.
    // Returns the title the cell is to show.
    QString finishEdit(const QUuid& id, const QString& oldTitle, const QString& text);
    void commitRename(const QUuid& id, const QString& oldTitle, const QString& newTitle);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<ChapterOutlineView> m_outline;
    QPointer<BookmarksViewModel> m_viewModel;
    bool m_monitoring = false;
};
