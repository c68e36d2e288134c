/*
 * Writes cover bytes to files, builds clipboard data from them and runs the save panel with its
 * failure warning. Temporary copies take their extension from the bytes and go to the WorkArea
 * folder, while a user's save goes straight to the chosen path. The save runs asynchronously:
 * saveToChosenFile opens a panel and returns, and its callback does the writing, the warning and
 * the `after` call. Two function-local statics hold the panel override and the beep count for the
 * whole process.
 */
#include "ui/editor/covers/CoverFiles.h"

#include "model/AppSettingsService.h"
#include "model/BookMetadata.h"
#include "model/ExportFilenameFormat.h"
#include "model/TextHelpers.h"
#include "platform/Localization.h"
#include "platform/WorkArea.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>
#include <QSaveFile>
#include <QUuid>

namespace {

// Stays empty until setSavePanel fills it; saveToChosenFile takes an empty function as the sign to
// open the real dialog.
CoverFiles::SavePanel& savePanelOverride()
{
    static CoverFiles::SavePanel panel;
    return panel;
}

int& beeps()
{
    static int count = 0;
    return count;
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Writes the whole file through a temporary one beside it; true once it is in place.
bool writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write counts as a failure. Cancelling discards the temporary file, so whatever was
    // at `path` before stays as it was.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void showDialogPanel(QWidget* parent, const QString& suggestedName, const QString& startFolder, const QString& filter,
                     std::function<void(std::optional<QString>)> done)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::ShowDirsOnly, false);
    if (!startFolder.isEmpty())
        dialog->setDirectory(startFolder);
    if (!filter.isEmpty())
        dialog->setNameFilter(filter);
    dialog->selectFile(suggestedName);
    // Accepting a file also finishes the dialog. The flag shared by the two handlers keeps
    // `finished` from reporting a cancel after a path has been given; it is a shared_ptr because
    // this function returns while the dialog is still open.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
        *answered = true;
        done(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
        if (!*answered) {
            *answered = true;
            done(std::nullopt);
        }
    });
    dialog->open();
}

} // namespace

namespace CoverFiles {

QString extensionOf(const QByteArray& bytes, const QString& fallback)
{
    return imageFileExtension(bytes).value_or(fallback);
}

std::optional<QString> writeDragFile(const std::optional<QByteArray>& bytes)
{
    // Missing and empty bytes count the same here, so an empty cover never replaces an earlier
    // drag file.
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    const QString path = QDir(WorkArea::folder()).filePath(QStringLiteral("cover.") + extensionOf(*bytes, QStringLiteral("jpg")));
    if (!writeAtomically(path, *bytes))
        return std::nullopt;
    return path;
}

std::optional<QString> writeRevealCopy(const QByteArray& bytes)
{
    return WorkArea::writeNewFile(QStringLiteral("cover-"), QLatin1Char('.') + extensionOf(bytes, QStringLiteral("img")), bytes);
}

std::optional<QString> writeCopyFile(const QByteArray& bytes, const QString& baseName)
{
    // A folder of its own for each copy lets the file keep its plain base name without colliding
    // with an earlier copy of the same name.
    const QString folder = QDir(WorkArea::folder()).filePath(QStringLiteral("cover-") + newUuid());
    if (!QDir().mkpath(folder))
        return std::nullopt;
    const QString path = QDir(folder).filePath(baseName + QLatin1Char('.') + extensionOf(bytes, QStringLiteral("png")));
    if (!writeAtomically(path, bytes)) {
        // rmdir removes only an empty folder, which it is after the failed write dropped its
        // temporary file.
        QDir().rmdir(folder);
        return std::nullopt;
    }
    return path;
}

QMimeData* clipboardData(const QByteArray& bytes, const std::optional<QString>& file)
{
    // The bytes are decoded before anything is allocated, so a failure leaves nothing to free. On
    // success the caller gets a new QMimeData without a parent.
    QImage image;
    if (bytes.isEmpty() || !image.loadFromData(bytes))
        return nullptr;
    auto* mime = new QMimeData;
    mime->setImageData(image);
    if (file)
        mime->setUrls({QUrl::fromLocalFile(*file)});
    return mime;
}

QString bookCoverFileName(const BookMetadata& draft)
{
    const QVariant stored = AppSettingsService::shared().defaults().value(QStringLiteral("exportFilenameFormat"));
    return sanitizeFileName(ExportFilenameFormat::outputBaseName(draft, stored));
}

void setSavePanel(SavePanel panel)
{
    savePanelOverride() = std::move(panel);
}

QMessageBox* showSaveFailed(QWidget* parent, const QString& reason)
{
    auto* box = new QMessageBox(QMessageBox::Warning,
                                Localization::text("cover.save.failed.title", "Couldn't save the cover",
                                                   "Alert title when saving the cover image fails"),
                                Localization::text("cover.save.failed.title", "Couldn't save the cover",
                                                   "Alert title when saving the cover image fails"),
                                QMessageBox::Ok, panelOwner(parent));
    box->setObjectName(QStringLiteral("editor.cover.saveFailed"));
    box->setInformativeText(reason);
    box->setDefaultButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A null parent leaves no window to block, so the warning then blocks the whole application.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
    return box;
}

void saveToChosenFile(QWidget* parent, const QByteArray& bytes, const QString& suggestedName,
                      const QString& startFolder, std::function<void()> after)
{
    // Only the image's own type is offered when its extension is known.
    const QString ext = suggestedName.section(QLatin1Char('.'), -1);
    // Only the extension is looked up, and no file is read. For "Dune.png" it is "png", and the
    // filter becomes the type's description followed by "(*.png)". An unknown extension gives the
    // default type, hence an empty filter, which showDialogPanel leaves unset.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    const QString filter = type.isDefault() ? QString()
                                            : QStringLiteral("%1 (*.%2)").arg(type.comment(), ext);
    // The panel may be answered much later, so the window is held by a QPointer. If it has gone by
    // then, the warning opens without a parent instead of using a dangling pointer.
    QPointer<QWidget> owner(panelOwner(parent));
    parent = owner.data();
    auto done = [owner, bytes, after](std::optional<QString> path) {
        if (path) {
            QFile file(*path);
            QString reason;
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                reason = file.errorString();
            else if (file.write(bytes) != bytes.size() || !file.flush())
                reason = file.errorString();
            file.close();
            if (!reason.isEmpty())
                showSaveFailed(owner.data(), reason);
        }
        // The warning only opens and does not block, so `after` can run while it is still on
        // screen.
        if (after)
            after();
    };
    if (savePanelOverride())
        savePanelOverride()(parent, suggestedName, startFolder, filter, done);
    else
        showDialogPanel(parent, suggestedName, startFolder, filter, done);
}

QWidget* panelOwner(QWidget* widget)
{
    QWidget* window = widget ? widget->window() : nullptr;
    // Loops because a popup can itself be opened from another popup. It stops at the first window
    // that is no popup, or at a popup without a parent; a null widget gives null.
    while (window && window->windowType() == Qt::Popup && window->parentWidget())
        window = window->parentWidget()->window();
    return window;
}

void beep()
{
    ++beeps();
    QApplication::beep();
}

int beepCount()
{
    return beeps();
}

} // namespace CoverFiles
