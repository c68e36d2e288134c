/*
 * Turns the bytes of a cover into clipboard data, drag data or a saved file. Drag and copy first
 * ask privateFolder for a place and write through writeInto, then offer the written path as a URL;
 * when that fails the reason is logged and the URL is left out. Export goes another way:
 * exportCover opens a dialog without blocking, and its finished signal leads to finishCoverExport
 * and writeExport, which report a failure in an alert. The only shared state is the start folder
 * provider, which replaces the export folder from the settings while one is set.
 */
#include "ui/lookup/detail/LookupCoverActions.h"

#include "model/AppSettingsService.h"
#include "model/TextHelpers.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/WorkArea.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QUuid>

namespace LookupCoverActions {

namespace {

StartFolder& startFolderProvider()
{
    static StartFolder provider;
    return provider;
}

// QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves an
// earlier file at the path as it was.
bool writeInto(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Set before any byte is written, so the content is readable by the owner alone from the
    // start.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

QString extension(const QByteArray& data, const QString& fallback)
{
    // The type is judged from the bytes themselves; the fallback applies when they are not
    // recognised.
    return imageFileExtension(data).value_or(fallback);
}

std::optional<QString> privateFolder()
{
    const QString folder = WorkArea::folder();
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // WorkArea answers the shared temporary folder when it has no private one.
    if (canonical.isEmpty() || canonical == QFileInfo(QDir::tempPath()).canonicalFilePath())
        return std::nullopt;
    return folder;
}

std::optional<QString> writeDragFile(const QByteArray& data, QString* error)
{
    const std::optional<QString> folder = privateFolder();
    if (!folder) {
        if (error)
            *error = QStringLiteral("no private work folder");
        return std::nullopt;
    }
    // The name is fixed, so repeated drags overwrite one file per extension instead of piling up.
    const QString path = QDir(*folder).filePath(QStringLiteral("cover.") + extension(data, QStringLiteral("jpg")));
    if (!writeInto(path, data, error))
        return std::nullopt;
    return path;
}

std::optional<QString> writeCopyFile(const QByteArray& data, QString* error)
{
    const std::optional<QString> folder = privateFolder();
    if (!folder) {
        if (error)
            *error = QStringLiteral("no private work folder");
        return std::nullopt;
    }
    // A folder of its own for each copy lets the file keep the plain name "Cover" while the
    // address from an earlier copy stays valid.
    const QString name = QStringLiteral("cover-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QDir base(*folder);
    if (!base.mkdir(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        if (error)
            *error = QStringLiteral("cannot make the folder");
        return std::nullopt;
    }
    const QString path = QDir(base.filePath(name)).filePath(QStringLiteral("Cover.") + extension(data, QStringLiteral("png")));
    if (!writeInto(path, data, error)) {
        // rmdir removes only an empty folder, which this one is, since a failed QSaveFile leaves
        // no file behind.
        base.rmdir(name);
        return std::nullopt;
    }
    return path;
}

// The caller owns the result. After a failed write it is an empty object rather than null, so it
// can be handed to a drag without a check.
QMimeData* dragMimeData(const QByteArray& data)
{
    auto* mime = new QMimeData;
    QString error;
    if (const std::optional<QString> path = writeDragFile(data, &error))
        mime->setUrls({QUrl::fromLocalFile(*path)});
    else
        Log::info(QStringLiteral("Lookup"), QStringLiteral("[Lookup] cover drag file not written: %1").arg(error));
    return mime;
}

QMimeData* copyMimeData(const QByteArray& data)
{
    QImage image;
    // Decoding comes first, so bytes that are no image return null before any folder or file is
    // made.
    if (data.isEmpty() || !image.loadFromData(data))
        return nullptr;
    auto* mime = new QMimeData;
    mime->setImageData(image);
    QString error;
    if (const std::optional<QString> path = writeCopyFile(data, &error))
        mime->setUrls({QUrl::fromLocalFile(*path)});
    else
        Log::info(QStringLiteral("Lookup"), QStringLiteral("[Lookup] cover copy file not written: %1").arg(error));
    return mime;
}

bool copyCoverToPasteboard(const QByteArray& data)
{
    QMimeData* mime = copyMimeData(data);
    if (!mime) {
        QApplication::beep();
        return false;
    }
    // The clipboard takes ownership of the data, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    return true;
}

bool writeExport(const QString& path, const QByteArray& data, QString* error)
{
    // Writes straight into the chosen file and truncates it first, so a failure part way leaves
    // the file incomplete.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(data) != data.size()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Written bytes may still sit in the buffer, and an error such as a full disk can show only
    // when close flushes them. That is why the error is checked again afterwards.
    file.close();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

// Null means that no alert is open: the panel was cancelled, the choice is not a local file, or
// the write succeeded. A returned box deletes itself on closing, so the pointer is good only until
// then.
QMessageBox* finishCoverExport(bool accepted, const QUrl& file, const QByteArray& data, QWidget* parent)
{
    if (!accepted || file.isEmpty() || !file.isLocalFile())
        return nullptr;
    QString error;
    if (writeExport(file.toLocalFile(), data, &error))
        return nullptr;
    auto* box = new QMessageBox(QMessageBox::Warning,
                                Localization::text("cover.save.failed.title", "Couldn't save the cover"),
                                Localization::text("cover.save.failed.title", "Couldn't save the cover"),
                                QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("lookup.cover.export.failed"));
    box->setInformativeText(error);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

void setStartFolderProvider(StartFolder provider)
{
    startFolderProvider() = std::move(provider);
}

void resetStartFolderProvider()
{
    // An empty provider makes exportCover fall back to the export folder from the settings.
    startFolderProvider() = {};
}

QFileDialog* exportCover(const QByteArray& data, QWidget* parent)
{
    const QString ext = extension(data, QStringLiteral("jpg"));
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("lookup.cover.export"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::ShowDirsOnly, false);
    // Only the cover's own type.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("Cover.") + ext, QMimeDatabase::MatchExtension);
    const QString typeName = type.isDefault() ? QStringLiteral("Data") : type.comment();
    dialog->setNameFilter(QStringLiteral("%1 (*.%2)").arg(typeName, ext));
    dialog->setDefaultSuffix(ext);
    const StartFolder& provider = startFolderProvider();
    const std::optional<QUrl> start = provider ? provider() : AppSettingsService::shared().resolveExportSaveLocation();
    if (start && start->isLocalFile())
        dialog->setDirectory(start->toLocalFile());
    dialog->selectFile(QStringLiteral("Cover.") + ext);
    // finished fires on cancel too, so the result is passed on and checked there. The bytes are
    // captured by value, because the panel outlives this call and the caller's cover may have
    // changed by the time a file is chosen.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, data, parent](int result) {
        const QList<QUrl> urls = dialog->selectedUrls();
        finishCoverExport(result == QDialog::Accepted, urls.isEmpty() ? QUrl() : urls.first(), data, parent);
    });
    dialog->open();
    return dialog;
}

} // namespace LookupCoverActions
