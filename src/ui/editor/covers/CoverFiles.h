#pragma once

// The files the cover pane and the covers popover write: temporary copies of
// a cover for a drag, for the file manager and for the clipboard, all in the
// process's private work folder (mode 0700, removed at a normal exit), and a
// cover saved to a file the user chooses. A temporary copy is offered only
// once it has been written.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QMessageBox;
class QMimeData;
class QWidget;
struct BookMetadata;

namespace CoverFiles {

// "cover.<ext>" in the private folder, replacing an earlier one; `ext` from
// the bytes, "jpg" when they name no image type. None without bytes or
// when the file could not be written.
std::optional<QString> writeDragFile(const std::optional<QByteArray>& bytes);
// A new "cover-<UUID>.<ext>" in the private folder ("img" when the bytes name
// no image type); none when it could not be written.
std::optional<QString> writeRevealCopy(const QByteArray& bytes);
// "<baseName>.<ext>" in a new folder "cover-<UUID>" of the private folder
// ("png" when the bytes name no image type); none when it could not be written.
std::optional<QString> writeCopyFile(const QByteArray& bytes, const QString& baseName);

// What Copy puts on the clipboard: the image, then the written file's URL
// (only when there is one). None when the bytes make no image.
QMimeData* clipboardData(const QByteArray& bytes, const std::optional<QString>& file);

// The base name of a saved or copied book cover: the book's output name
// under the stored "exportFilenameFormat" pattern, made safe for a file name.
QString bookCoverFileName(const BookMetadata& draft);

// The extension of the bytes' image type, or `fallback`.
QString extensionOf(const QByteArray& bytes, const QString& fallback);

// Asks where to save: the suggested file name, the starting folder (may be
// empty) and the name filter; answers the chosen path, or none when
// cancelled. The answer comes through `done`, on the GUI thread.
using SavePanel = std::function<void(QWidget* parent, const QString& suggestedName, const QString& startFolder,
                                     const QString& filter, std::function<void(std::optional<QString>)> done)>;
// Tests answer the panel themselves; an empty function restores the dialog.
void setSavePanel(SavePanel panel);

// The save panel, then a plain write of `bytes` (unchanged) to the chosen
// file. A failed write shows the warning "Couldn't save the cover" with the
// reason. `after` runs once the panel has closed (and the write is done),
// whatever the outcome.
void saveToChosenFile(QWidget* parent, const QByteArray& bytes, const QString& suggestedName,
                      const QString& startFolder, std::function<void()> after = {});
// The warning a failed save shows (window-modal); answered for tests.
QMessageBox* showSaveFailed(QWidget* parent, const QString& reason);

// The window a panel or an alert of `widget` belongs to: its own window, or
// for a popup the window the popup was opened from.
QWidget* panelOwner(QWidget* widget);

// The system alert sound; tests count the beeps.
void beep();
int beepCount();

} // namespace CoverFiles
