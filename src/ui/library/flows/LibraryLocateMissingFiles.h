#pragma once
// Locate Missing Files: the user points at the folder that now holds a
// library book's audio (or at the file itself, for a book of one file); the
// flow finds the book's missing files there, asks before it reconnects only
// some of them or a file with a new name, offers to repair the other books
// that lost their files through the same folder move, has the library relink
// the stored paths and says what it did. Nothing on disk is moved.

#include "library/LibraryRelink.h"
#include "platform/Async.h"
#include "ui/library/LibraryFlowAlert.h"
#include "ui/library/flows/LibraryRelinkPanel.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class ActiveBookCoordinator;
class LibraryStore;

namespace LibraryBookActions {

// Runs the chooser; none when the user cancelled.
using LocatePanel = std::function<std::optional<QUrl>(const LibraryRelinkPanel::Request& request)>;

// What the flow uses of the application. Without a store the library is not
// wired and the flow does nothing.
struct LocateServices {
    QPointer<LibraryStore> store;
    // Another library operation rewrites book records or an import runs;
    // empty: never busy.
    std::function<bool()> isBusy;
    // The open book's owner, asked afresh when the relink is applied.
    LibraryRelink::CoordinatorProvider openBook;
    // Empty: the relink panel.
    LocatePanel panel;
    // Folder walks index at most this many files.
    int scanLimit = LibraryRelink::scanCeiling;

    // Busy and the open book from the running application's coordinator.
    static LocateServices over(LibraryStore* store, std::function<ActiveBookCoordinator*()> coordinator);
};

// True when at least one file of the book was reconnected; false on every
// refusal, a cancelled panel or a declined question.
AsyncTask<bool> locateMissingFiles(QUuid id, std::optional<QString> title, LocateServices services);

// ---- the texts, for the flow and its tests
enum class RelinkRefusal { nothingToLocate, noMatch, folderTooLarge, busy };
LibraryFlowAlert::Texts refusalTexts(RelinkRefusal refusal);
LibraryFlowAlert::Texts summaryTexts(const LibraryRelink::Outcome& outcome);
LibraryFlowAlert::Question renameQuestion(const QString& missingName, const QString& pickedName);
LibraryFlowAlert::Question partialQuestion(int matched, int unmatched);
LibraryFlowAlert::Question massQuestion(int otherBooks, const QString& oldFolderName);
LibraryRelinkPanel::Request panelRequest(const QList<QUrl>& missing, const QString& shownTitle);

} // namespace LibraryBookActions
