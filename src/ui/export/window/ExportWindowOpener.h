#pragma once

// Opens the export window from the main window and the File menu: brings the
// open one forward (and starts a metadata update there only while it is
// idle), or builds a new window around a fresh export model, its delegate,
// the sheet and the tab control, placed against the anchor window and laid
// out before it is shown.

#include "ui/export/ExportWindowEnvironment.h"

#include <QPointer>

#include <memory>

class BookMetadataStore;
class BookmarksStore;
class ExportService;
class ExportViewModel;
class InPlaceUpdateViewModel;
class QWidget;

namespace ExportWindowOpener {

struct Request {
    std::shared_ptr<ExportService> exportService;
    BookmarksStore* bookmarksStore = nullptr;
    BookMetadataStore* bookMetadataStore = nullptr;
    QPointer<InPlaceUpdateViewModel> inPlaceUpdateViewModel;
    ExportWindowEnvironment environment;
    bool startMetadataUpdate = false;
    // The window to open against; none: the first visible other window, else centred.
    QWidget* anchorWindow = nullptr;
};

// The model of the window it opened or brought forward.
ExportViewModel* open(const Request& request);

// The top-left corner for a window of `size` against `anchor`: centre + (40, −35).
QPoint placement(const QRect& anchor, const QSize& size);

} // namespace ExportWindowOpener
