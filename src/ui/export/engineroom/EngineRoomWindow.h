#pragma once

// The one Engine Room window of the process. The first request creates it
// (800 × 494, centred, never smaller than 700 × 460) and attaches the feed
// model to the diagnostic log; later requests bring the same window back
// with fresh content for the given export model. Closing only hides it.

#include "ui/export/window/ExportWindowServices.h"

#include <QPointer>
#include <QWidget>

class EngineRoomView;
class ExportViewModel;

namespace EngineRoomWindow {

// The window, none before the first showing.
QWidget* window();
// Opens or raises the window for `model`.
void show(ExportViewModel* model);
// New content for `model`, without raising the window (a new export window's model).
EngineRoomView* makeContentView(ExportViewModel* model);
void rebind(ExportViewModel* model);

} // namespace EngineRoomWindow
