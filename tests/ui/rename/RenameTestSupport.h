#pragma once
// A batch rename state over a hand-moved clock, a worker held until the test
// releases it, a fake language model and a recorder of commits and
// announcements.

#include "model/Bookmark.h"
#include "platform/Announcer.h"
#include "platform/DelayClock.h"
#include "ui/rename/BatchRenameState.h"
#include "ui/rename/PreviewList.h"

#include <QCoreApplication>

#include <deque>
#include <memory>

namespace RenameTest {

// A preview row as the list draws it: its titles, its tints and what it reads out.
struct ShownRow {
    QString original;
    QString transformed; // empty when the row does not change
    bool changed = false;
    QSet<int> originalTinted;
    QSet<int> transformedTinted;
    QString accessibleName;
};

// Every row of the preview list, as its delegate draws it in the list's palette.
inline QList<ShownRow> shownRows(const PreviewListView* list)
{
    QList<ShownRow> rows;
    const QAbstractItemModel* model = list->model();
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex index = model->index(i, 0);
        const PreviewRowLook look = list->rowDelegate()->look(index, list->palette());
        rows.append({look.original.text, look.changed ? look.transformed.text : QString(), look.changed,
                     look.original.tinted, look.transformed.tinted, index.data(Qt::AccessibleTextRole).toString()});
    }
    return rows;
}

inline QList<Bookmark> chapters(const QStringList& titles)
{
    QList<Bookmark> list;
    for (const QString& title : titles) {
        Bookmark b;
        b.title = title;
        list.append(b);
    }
    return list;
}

// Runs on the test's word: each started job waits in `pending` until
// `release` computes it and hands the result back.
struct HeldWorker {
    struct Job {
        std::function<FindReplaceResult()> job;
        std::function<void(FindReplaceResult)> done;
    };
    std::deque<Job> pending;
    int started = 0;

    BatchRenameState::WorkerScheduler scheduler()
    {
        return [this](std::function<FindReplaceResult()> job, std::function<void(FindReplaceResult)> done) {
            ++started;
            pending.push_back({std::move(job), std::move(done)});
        };
    }
    // Computes and returns the oldest job.
    void release()
    {
        Job j = std::move(pending.front());
        pending.pop_front();
        j.done(j.job());
    }
};

struct FakeEnhancer {
    struct Call {
        QStringList titles;
        std::shared_ptr<std::atomic_bool> cancel;
        std::function<void(BatchRenameState::EnhanceOutcome)> done;
    };
    QList<Call> calls;

    BatchRenameState::Enhancer enhancer()
    {
        return [this](const QStringList& titles, std::shared_ptr<std::atomic_bool> cancel,
                      std::function<void(BatchRenameState::EnhanceOutcome)> done) {
            calls.append({titles, std::move(cancel), std::move(done)});
        };
    }
    void succeed(const QStringList& titles) { calls.takeFirst().done({titles, {}}); }
    void fail(const QString& message) { calls.takeFirst().done({std::nullopt, message}); }
};

struct Harness {
    std::shared_ptr<ManualDelayClock> clock = std::make_shared<ManualDelayClock>();
    HeldWorker worker;
    FakeEnhancer model;
    std::optional<QString> language; // what the language check reports
    QList<BatchRenameState::RenameMap> commits;
    int cancels = 0;
    QStringList announcements;
    std::unique_ptr<BatchRenameState> state;

    explicit Harness(const QStringList& titles, const QString& bookTitle = QStringLiteral("Book"),
                     std::optional<QString> bookLanguage = std::nullopt)
    {
        Announcer::setHandler([this](QObject*, const QString& text) { announcements << text; });
        BatchRenameState::Environment env;
        env.clock = clock;
        env.scheduler = worker.scheduler();
        env.enhancer = model.enhancer();
        env.detectLanguage = [this](const QStringList&) { return language; };
        BookMetadata metadata;
        metadata.title = bookTitle;
        metadata.language = bookLanguage;
        state = std::make_unique<BatchRenameState>(
            chapters(titles), metadata, [this] { ++cancels; },
            [this](const BatchRenameState::RenameMap& map) { commits.append(map); }, QLocale(), env);
        state->recomputePreview();
    }
    ~Harness()
    {
        state.reset();
        Announcer::resetHandler();
    }

    void advance(int ms) { clock->advance(std::chrono::milliseconds(ms)); }

    QStringList transformed() const
    {
        QStringList out;
        for (const auto& row : state->previewResults())
            out << row.transformed;
        return out;
    }

    void setFind(const QString& find, const QString& replace = {}, bool regex = true)
    {
        FindReplaceConfig c = state->findReplace();
        c.find = find;
        c.replace = replace;
        c.useRegex = regex;
        state->setFindReplace(c);
    }

    // The titles a commit renamed, by chapter position.
    QMap<int, QString> byPosition(const BatchRenameState::RenameMap& map) const
    {
        QMap<int, QString> out;
        for (qsizetype i = 0; i < state->bookmarks().size(); ++i)
            if (map.contains(state->bookmarks().at(i).id))
                out.insert(int(i), map.value(state->bookmarks().at(i).id));
        return out;
    }
};

} // namespace RenameTest
