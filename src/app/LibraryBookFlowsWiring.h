#pragma once

// Revert to Import and Switch to Built File as the books column and the
// export window call them: the flows take the open book's coordinator and the
// build queue from the shared container at the moment they start.

#include "library/LibraryBookSummary.h"
#include "platform/Async.h"

#include <QString>
#include <QUuid>

#include <functional>

struct ExportWindowServices;

namespace LibraryBookFlowsWiring {

// The books column's Revert to Import.
std::function<void(const LibraryBookSummary&)> revertToImport();
// The books column's Switch to Built File.
std::function<AsyncTask<>(QUuid bookID, QString title)> switchToBuiltFile();
// The export window's offer to switch the open library book to the file just
// built, and the switch itself.
void installExportSwitch(ExportWindowServices& services);

} // namespace LibraryBookFlowsWiring
