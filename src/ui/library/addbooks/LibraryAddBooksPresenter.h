#pragma once

#include "ui/library/LibraryFlowAlert.h"
#include "ui/library/addbooks/LibraryAddBooksOperations.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class LibraryStore;

// The one coordinator of batch adds to the library: takes the items of a
// drop (or of the add action's panel), has the batch-add service scan and
// plan them, and then says there is nothing to add, adds one obvious book at
// once, or holds the preparation for the Add Books sheet to review. When the
// sheet is done it ends the access the scan began, reveals the new books and
// reports what went wrong. `isIdle` keeps a second batch add, and other drops
// on the library, from starting meanwhile. GUI thread only.
class LibraryAddBooksPresenter : public QObject {
    Q_OBJECT
public:
    using Preparation = LibraryAddBooksService::Preparation;
    using Outcome = LibraryAddBooksService::Outcome;

    // The texts of one alert; `warning` picks the warning style over the informational one.
    using AlertText = LibraryFlowAlert::Texts;
    // Shows a modal alert; `texts` gives them again after a language change.
    using AlertPresenter = std::function<void(std::function<AlertText()> texts)>;

    // What the presenter uses of the application, each replaceable (tests).
    struct Hooks {
        // The batch-add calls; none while the library is off (then a request does nothing).
        std::function<LibraryAddBooksOperations()> operations;
        // The library whose order the revealed books follow (none: nothing is revealed).
        std::function<LibraryStore*()> libraryStore;
        // Ends the access begun on dropped items (files are reached by path: only recorded).
        std::function<void(const QList<QUrl>& roots)> releaseAccess;
        std::function<void()> beep;           // none: QApplication::beep
        AlertPresenter showAlert;             // none: a QMessageBox over the main window
    };

    explicit LibraryAddBooksPresenter(QObject* parent = nullptr);
    // The application's instance, made on first use.
    static LibraryAddBooksPresenter& shared();

    void setHooks(Hooks hooks);
    Hooks& hooks() { return m_hooks; }

    bool isBusy() const { return m_busy; }
    // A drop handler that claims the presenter itself sets this before it collects the URLs.
    void setBusy(bool busy);
    const std::optional<Preparation>& pending() const { return m_pending; }
    bool isIdle() const { return !m_busy && !m_pending; }

    // Starts a batch add of `urls`. A caller passing `alreadyClaimed` has read
    // `isIdle` and set `isBusy` itself.
    AsyncTask<> prepare(QList<QUrl> urls, bool alreadyClaimed);
    // The sheet is done: with an outcome when an add ran, none when it was cancelled first.
    void finish(std::optional<Outcome> outcome);

    // The texts of the two alerts.
    static AlertText resultAlertText(const Outcome& outcome);
    static AlertText emptyDropAlertText(int videoFilesFound);
    // Whether an outcome needs the result alert at all.
    static bool needsReport(const Outcome& outcome);

signals:
    void pendingChanged();
    void busyChanged();

private:
    void setPending(std::optional<Preparation> preparation);
    void release(const QList<QUrl>& roots);
    void revealAdded(const QList<QUuid>& created);
    void report(const Outcome& outcome);
    void alert(std::function<AlertText()> texts);

    Hooks m_hooks;
    bool m_busy = false;
    std::optional<Preparation> m_pending;
};
