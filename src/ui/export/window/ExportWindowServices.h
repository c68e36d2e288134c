#pragma once

// What the export window reaches outside its model: the operations of the
// model that the build and in-place flows provide, the hooks of the open book
// and the library that the result screens use, the idle screen, and the
// desktop's reveal and open. The application fills the process-wide value
// once; tests replace any part. An empty hook means that service is absent.

#include "model/ExportSettings.h"

#include <QDateTime>
#include <QList>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class ExportViewModel;
class QWidget;

// The model's operations the sheet and its screens call. `over(model)` binds
// them to the model's own members.
struct ExportModelActions {
    std::function<void()> startBuild;
    std::function<void()> startInPlaceUpdate;
    std::function<void()> cancelExport;
    std::function<void()> cancelInPlaceUpdate;
    std::function<void()> discardMetadataBackup;
    std::function<std::optional<QDateTime>()> exportStartDate;

    static ExportModelActions over(ExportViewModel* model);
};

struct ExportWindowServices {
    // Replaces the settings and Build screen (tests); `onCancel` closes the
    // window, the size callback feeds the window's height. Empty: the idle screen.
    using IdleScreenFactory = std::function<QWidget*(ExportViewModel* model, std::function<void()> onCancel,
                                                     std::function<void()> onStartExport,
                                                     std::function<void()> onUpdateMetadata,
                                                     std::function<void(QSize)> onSizeChange)>;
    IdleScreenFactory idleScreen;

    // Binds the model's operations (empty: ExportModelActions::over).
    std::function<ExportModelActions(ExportViewModel*)> actions;

    // Reveals files in the file manager (empty: the desktop's file manager).
    std::function<void(const QList<QUrl>&)> reveal;

    // Preferences read when a result screen closes.
    std::function<bool()> clearBookAfterExport;
    std::function<bool()> clearBookAfterMetadataUpdate;
    // Empties the open book (chapters, tracks, metadata, undo, playback), or
    // closes the open library book in library mode.
    std::function<void()> clearBook;

    // Library mode: the open book's stored export settings (none: not stored),
    // and where changed settings of the open book go.
    std::function<bool()> libraryMode;
    std::function<std::optional<ExportSettings>()> libraryBookSettings;
    std::function<void(const ExportSettings&)> storeExportSettings;

    // Library mode: whether the open library book can read the file just
    // built (waits for the build's record first; the answer arrives on the
    // main thread), and the switch itself (true: the book now reads it).
    enum class BuiltFileVerdict { notOffered, ready, alreadyAdopted };
    std::function<void(std::function<void(BuiltFileVerdict)>)> builtFileVerdict;
    std::function<void(std::function<void(bool switched)>)> switchToBuiltFile;

    // The support team's address for Get Support.
    QString supportAddress;

    static ExportWindowServices& current();
};
