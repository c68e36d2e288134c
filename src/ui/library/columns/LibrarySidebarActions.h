#pragma once
// The eight actions the books column calls for everything that leaves it
// (opening, revealing, removing and adding books), and the application's
// implementation of them over explicit services.

#include "library/LibraryBookSummary.h"
#include "platform/Async.h"

#include <QList>
#include <QObject>
#include <QHash>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class ActiveBookCoordinator;
class LibraryQueueFeed;
class LibraryStore;

// A field left empty means the column offers nothing that would call it
// (its menu item or button is disabled).
struct LibrarySidebarActions {
    std::function<std::optional<QUrl>(const QUuid&)> thumbURL;
    std::function<AsyncTask<bool>(QUuid)> activate;
    std::function<AsyncTask<>(QUuid)> revealSource;
    std::function<AsyncTask<>(LibraryBookSummary)> revealLastExport;
    std::function<AsyncTask<>(LibraryBookSummary)> switchToBuiltFile;
    std::function<AsyncTask<>(LibraryBookSummary)> remove;
    std::function<AsyncTask<>()> addBooks;
    std::function<AsyncTask<>(LibraryBookSummary, QList<QUrl>)> addFilesToBook;
};

// The application's actions. Holds the library store; finds the active-book
// coordinator and the queue at call time. Lives on the GUI thread.
class LibrarySidebarActionSet : public QObject {
    Q_OBJECT
public:
    struct Services {
        LibraryStore* store = nullptr;
        // The coordinator of the editor's book, when there is one now.
        std::function<ActiveBookCoordinator*()> coordinator;
        // Whether the open book is being exported outside the queue.
        std::function<bool()> isSingleExportActive;
        // The queue's mirror, when the queue exists.
        std::function<LibraryQueueFeed*()> queue;
        // Selects files in the file manager (default: the desktop's file manager).
        std::function<void(const QList<QUrl>&)> reveal;
        std::function<void()> beep;
        // An informational alert with one button; waits until it is closed.
        std::function<void(const QString& title, const QString& body)> inform;
        // Flows of their own; an absent one leaves its action empty.
        std::function<AsyncTask<>(QUuid bookID, QString title)> switchToBuiltFile;
        // The audio open panel: files and folders, several at once; empty when nothing was chosen.
        std::function<QList<QUrl>()> chooseAudio;
        std::function<AsyncTask<>(QList<QUrl>)> prepareAddBooks;
        std::function<AsyncTask<>(QUuid bookID, QString title, QList<QUrl>)> addFilesToBook;
    };

    explicit LibrarySidebarActionSet(Services services, QObject* parent = nullptr);

    LibrarySidebarActions actions();

    // The book's thumbnail file: "<books>/<UUID>/assets/thumb.jpg"; not checked.
    std::optional<QUrl> thumbURL(const QUuid& id) const;
    AsyncTask<bool> activate(QUuid id);
    AsyncTask<> revealSource(QUuid id);
    AsyncTask<> revealLastExport(LibraryBookSummary summary);
    // Refused (beep) during an exclusive library operation and while the open
    // book is exported; else cancels every unfinished job of the book, closes
    // it when open and deletes its record. Its source files stay.
    AsyncTask<> remove(LibraryBookSummary summary);
    AsyncTask<> addBooks();

private:
    void beep() const;

    Services m_services;
    QPointer<LibraryStore> m_store;
    // Every book's thumbnail address, made once: the list asks for all of
    // them on each refresh.
    mutable QHash<QUuid, QUrl> m_thumbURLs;
};
