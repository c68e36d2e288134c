#pragma once

// What can be done with a found cover: drag it out, copy it, export it. The
// bytes are always written exactly as downloaded. Drag and copy files go to
// this process's private work folder (mode 0700); a file address is offered
// only once its file has been written.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QFileDialog;
class QMessageBox;
class QMimeData;
class QWidget;

namespace LookupCoverActions {

// The image type's usual extension, else `fallback`.
QString extension(const QByteArray& data, const QString& fallback);

// The private folder for drag and copy files; none when the process has no
// private folder (nothing is then written to a shared one).
std::optional<QString> privateFolder();

// Writes "cover.<ext>" (fallback "jpg") into the private folder, replacing the
// previous drag file; the path once written.
std::optional<QString> writeDragFile(const QByteArray& data, QString* error = nullptr);
// Writes "Cover.<ext>" (fallback "png") into a new folder "cover-<UUID>" in
// the private folder; the path once written.
std::optional<QString> writeCopyFile(const QByteArray& data, QString* error = nullptr);

// What a drag of the cover hands over: the written file's address (nothing
// when it could not be written). Never null.
QMimeData* dragMimeData(const QByteArray& data);
// The image and, when its file could be written, the file's address. Null
// when the bytes are no image.
QMimeData* copyMimeData(const QByteArray& data);
// Puts copyMimeData on the clipboard; for bytes that are no image, beeps and
// leaves the clipboard alone. True when something was put there.
bool copyCoverToPasteboard(const QByteArray& data);

// Writes the bytes to `path` as they are (not atomically); false with the reason.
bool writeExport(const QString& path, const QByteArray& data, QString* error = nullptr);
// The end of the export panel: on acceptance with a file, writes it; a failed
// write shows the warning "Couldn't save the cover" with the reason. Returns
// the alert when one shows.
QMessageBox* finishCoverExport(bool accepted, const QUrl& file, const QByteArray& data, QWidget* parent);

// Where the export panel starts: the saved export folder when it resolves.
using StartFolder = std::function<std::optional<QUrl>()>;
void setStartFolderProvider(StartFolder provider);
void resetStartFolderProvider();

// Opens the export panel (not modal to the sheet) proposing "Cover.<ext>"
// (fallback "jpg") with only the cover's type allowed; returns the panel.
QFileDialog* exportCover(const QByteArray& data, QWidget* parent);

} // namespace LookupCoverActions
