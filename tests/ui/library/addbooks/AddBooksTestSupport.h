/*
 * Supplies sample plans and tasks that finish at once or on command, so the add-books tests can
 * choose when an answer arrives and need no files on disk.
 */
#pragma once

#include "ui/library/addbooks/LibraryAddBooksOperations.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace add_books_test_support {

// A task that finishes when its promise is fulfilled (in `context`'s thread).
template <class T> AsyncTask<T> when(QFuture<T> future, QObject* context)
{
    co_return co_await awaitFuture(future, context);
}

// The value is taken by copy or move, so the coroutine owns it and nothing dangles when it is read
// later.
template <class T> AsyncTask<T> now(T value)
{
    co_return value;
}

// Holds a task back until open is called. Call open once only: it finishes the promise, and a
// finished promise takes no further result.
template <class T> struct Gate {
    std::shared_ptr<QPromise<T>> promise = std::make_shared<QPromise<T>>();
    Gate() { promise->start(); }
    QFuture<T> future() const { return promise->future(); }
    void open(T value)
    {
        promise->addResult(std::move(value));
        promise->finish();
    }
};

// For example "/Drop/A" with 2 files gives the title "A" and the files /Drop/A/1.mp3 and
// /Drop/A/2.mp3.
inline LibraryAddPlan::Row row(const QString& id, int files, bool included = true)
{
    LibraryAddPlan::Row r;
    r.id = id;
    r.title = id.section(u'/', -1);
    r.root = QUrl::fromLocalFile(id);
    for (int i = 0; i < files; ++i)
        r.files.append(QUrl::fromLocalFile(id + QStringLiteral("/%1.mp3").arg(i + 1)));
    r.isIncluded = included;
    return r;
}

inline LibraryAddPlan::Plan plan(const QList<LibraryAddPlan::Row>& rows, bool ambiguous = false,
                                 LibraryAddPlan::Mode mode = LibraryAddPlan::Mode::separateBooks)
{
    LibraryAddPlan::Plan p;
    p.mode = mode;
    p.rows = rows;
    p.isAmbiguous = ambiguous;
    // Recomputed so that derived counts such as willCreate match the rows given.
    return p.recomputed();
}

inline LibraryAddPlan::Candidate candidate(const QString& root, int groups)
{
    LibraryAddPlan::Candidate c;
    c.dropRoot = QUrl::fromLocalFile(root);
    for (int i = 0; i < groups; ++i) {
        LibraryFolderScan::BookGroup g;
        g.root = QUrl::fromLocalFile(root + QStringLiteral("/%1").arg(i));
        c.scan.groups.append(g);
    }
    return c;
}

} // namespace add_books_test_support
