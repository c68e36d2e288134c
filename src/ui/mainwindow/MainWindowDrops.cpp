/*
 * Carries out a drop on the main window: artwork for a chapter, an import of audio, or new
 * chapters from a chapter file. Free functions make the decisions from URLs and counts, while the
 * handler gathers what they need from m_services. Slow file work runs on a worker thread with
 * copied values, and its continuation first checks that the handler still exists. An import is
 * routed twice, by routeDrop() before folders are expanded and by afterExpansion() once the audio
 * files are known. The handler's paths end in one dropWorkFinished, so a new early return has to
 * emit it too.
 */
#include "ui/mainwindow/MainWindowDrops.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterArtworkActions.h"
#include "book/ChapterListCommands.h"
#include "book/ChapterViewModel.h"
#include "export/validation/ExportValidationService.h"
#include "import/FileImportService.h"
#include "import/sidecar/CueParser.h"
#include "import/sidecar/SidecarDiscoveryService.h"
#include "import/sidecar/SidecarFileReader.h"
#include "import/sidecar/SidecarParserRegistry.h"
#include "import/sidecar/SidecarText.h"
#include "import/sidecar/SidecarValidationService.h"
#include "model/SuppressibleAlert.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/FutureThen.h"
#include "platform/Localization.h"
#include "ui/SuppressibleAlertDialog.h"
#include "ui/import/ImportCoordinator.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QFileInfo>
#include <QFuture>
#include <QImageReader>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>

namespace main_window_drops_detail {

void sidecarLog(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

// The encoding the reader took a file's bytes in; none for UTF-8.
std::optional<QString> fallbackEncodingName(const QString& path)
{
    // Reads and decodes the file a second time just to learn the encoding's name for the log. A
    // file that cannot be read or decoded gives none, like UTF-8.
    const std::optional<QByteArray> bytes = SidecarFileReader::readPrefix(path, SidecarFileReader::sizeCap);
    const auto decoded = bytes ? SidecarFileReader::decodeNamed(*bytes) : std::nullopt;
    if (!decoded || decoded->encoding == QLatin1String("UTF-8"))
        return std::nullopt;
    return decoded->encoding;
}

// The outcome of reading, parsing and validating a dropped chapter file.
struct ChapterFileOutcome {
    // False by default, so returning {} means a refusal. When it is true, the chapter list is not
    // empty.
    bool ok = false;
    QList<NormalizedChapter> chapters;
};

// Runs on a worker thread and therefore works on values alone, without the stores. The steps are
// read, detect, parse, fit to the book and validate; the first that fails logs its reason and ends
// in a refusal.
ChapterFileOutcome readChapterFile(const QUrl& url, std::int64_t durationMs, const QList<CueParser::BookFile>& bookFiles)
{
    const QString name = SidecarText::lastPathComponent(url);
    // The length is logged in minutes too: 5400000 ms appears as 90.0 min.
    sidecarLog(QStringLiteral("[Sidecar] Drop: %1 audioDurationMs=%2 (%3 min)")
                   .arg(name)
                   .arg(durationMs)
                   .arg(QString::asprintf("%.1f", double(durationMs) / 60000.0)));
    // The reader refuses anything but a regular file and anything above its
    // size cap, so a huge or endless file never fills the memory.
    const SidecarReadResult read = SidecarFileReader::read(url);
    if (!read.ok()) {
        // A file above the size cap is logged with the reader's own description; the other read
        // errors share one message.
        if (read.error.domain == SidecarReadError::sidecarDomain && read.error.code == SidecarReadError::tooLarge)
            sidecarLog(QStringLiteral("[Sidecar] ❌ %1").arg(read.error.description));
        else
            sidecarLog(QStringLiteral("[Sidecar] ❌ Failed to read %1 in any supported encoding").arg(name));
        return {};
    }
    // The second read of the file is made only while the log is active.
    if (ExportDiagnosticLogger::shared().isActive())
        if (const auto fallback = fallbackEncodingName(url.toLocalFile()))
            sidecarLog(QStringLiteral("[Sidecar] %1: fell back to %2 encoding").arg(name, *fallback));
    const QString& text = *read.text;
    const auto detection = SidecarParserRegistry::detectParser(text, url);
    if (!detection || !detection->parser) {
        // Eighty characters with the line breaks written out keep the log entry short and on one
        // line.
        QString prefix = text.left(80);
        prefix.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        sidecarLog(QStringLiteral("[Sidecar] ❌ No parser matched %1 (content prefix: '%2')").arg(name, prefix));
        return {};
    }
    // A sheet of a per-track rip is laid over the book's files it names.
    const SidecarParseResult parsed = CueParser::layOver(detection->parser->parse(text, url), bookFiles);
    // Checked after layOver(), because the fit is judged on the chapters as laid over the book's
    // files.
    if (!SidecarDiscoveryService::fitsBook(parsed, bookFiles.size())) {
        sidecarLog(QStringLiteral("[Sidecar] ❌ %1 names other files than the book's %2").arg(name).arg(bookFiles.size()));
        return {};
    }
    sidecarLog(QStringLiteral("[Sidecar] Parsed %1 chapters from %2 (format=%3)")
                   .arg(parsed.chapters.size())
                   .arg(name, SidecarFormats::rawValue(parsed.format)));
    const SidecarValidationResult validated = SidecarValidationService().validate(parsed, durationMs);
    // Two different refusals meet here: an invalid result, and a valid one without chapters. Only
    // warnings of error severity are listed as reasons; milder ones do not reach this log line.
    if (!validated.isValid || validated.chapters.isEmpty()) {
        QStringList errors;
        for (const SidecarWarning& w : validated.warnings)
            if (w.severity == SidecarWarningSeverity::error)
                errors << w.message;
        // A list with nothing left to apply would empty the book: refused too.
        if (validated.isValid)
            errors << QStringLiteral("no chapters to apply");
        sidecarLog(QStringLiteral("[Sidecar] ❌ Validation rejected %1: %2").arg(name, errors.join(QStringLiteral("; "))));
        return {};
    }
    sidecarLog(QStringLiteral("[Sidecar] Validation passed: %1 chapters ready to apply").arg(validated.chapters.size()));
    return {true, validated.chapters};
}

// Reads dropped image files in order, skipping those that cannot be read or
// that would need more memory to decode than the allocation limit allows.
QList<ChapterArtworkItem> readImageFiles(const QList<QUrl>& urls)
{
    QList<ChapterArtworkItem> items;
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        // Sorts out folders, missing files and oversized ones before anything is opened.
        if (!info.isFile() || info.size() > MainWindowDropHandler::maxImageFileBytes)
            continue;
        QImageReader reader(path);
        reader.setAllocationLimit(MainWindowDropHandler::imageAllocationLimitMB);
        // The size is asked for without decoding the picture, and a format that cannot tell it is
        // skipped. Four bytes per pixel are assumed: 8000 by 6000 needs 192000000 bytes. The shift
        // by 20 turns the limit from megabytes into bytes, and the 64-bit cast comes first because
        // 50000 by 50000 by 4 would overflow an int.
        const QSize size = reader.size();
        if (!reader.canRead() || !size.isValid()
            || qint64(size.width()) * size.height() * 4 > qint64(MainWindowDropHandler::imageAllocationLimitMB) << 20)
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Asks for one byte more than allowed, so a file that has grown since the size check shows
        // up as too large and is not silently cut off.
        QByteArray bytes = file.read(MainWindowDropHandler::maxImageFileBytes + 1);
        if (bytes.isEmpty() || bytes.size() > MainWindowDropHandler::maxImageFileBytes)
            continue;
        // The item holds the file's own bytes, not a decoded picture, together with the URL they
        // came from.
        items.append({std::move(bytes), url});
    }
    return items;
}

} // namespace main_window_drops_detail

using namespace main_window_drops_detail;

// ------------------------------------------------------------------ pure rules

const QStringList& chapterFileDropExtensions()
{
    // Written in lower case, because splitDroppedURLs() lowers the extension before it compares.
    static const QStringList list{QStringLiteral("cue"), QStringLiteral("ffmetadata"), QStringLiteral("xml"),
                                  QStringLiteral("txt")};
    return list;
}

const QStringList& ignoredTextFileNames()
{
    // Whole file names in lower case. They take these files out of the chapter files although
    // "txt" is among the extensions.
    static const QStringList list{QStringLiteral("readme.txt"), QStringLiteral("info.txt"), QStringLiteral("notes.txt"),
                                  QStringLiteral("license.txt"), QStringLiteral("changelog.txt")};
    return list;
}

// Puts each URL into exactly one of the two lists and keeps the order. "Book.CUE" becomes a
// chapter file, while "ReadMe.txt", "01.mp3" and a folder without an extension go to the import.
SplitDroppedURLs splitDroppedURLs(const QList<QUrl>& urls)
{
    SplitDroppedURLs split;
    for (const QUrl& url : urls) {
        const QString ext = SidecarText::pathExtension(url).toLower();
        const QString name = SidecarText::lastPathComponent(url).toLower();
        if (chapterFileDropExtensions().contains(ext) && !ignoredTextFileNames().contains(name))
            split.chapterFiles << url;
        else
            split.importURLs << url;
    }
    return split;
}

// Judges by the name alone and does not open the file. A file with a wrong extension passes here
// and is dealt with when readImageFiles() tries to read it.
bool isImageFileURL(const QUrl& url)
{
    const QString ext = SidecarText::pathExtension(url).toLower();
    if (ext.isEmpty())
        return false;
    static const QMimeDatabase db;
    // A made-up name such as "x.jpg" is enough for a match by extension. An unknown extension
    // yields the database's default type, which is not an image.
    const QMimeType type = db.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() && type.name().startsWith(QLatin1String("image/"));
}

bool isImageOnlyDrop(const QMimeData* mime)
{
    if (!mime)
        return false;
    QList<QUrl> files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            files << url;
    // Image data counts only when the drag brings no local file. A web address dragged along with
    // a picture is not a local file, so such a drag still qualifies.
    if (files.isEmpty())
        return mime->hasImage();
    for (const QUrl& url : files)
        if (!isImageFileURL(url))
            return false;
    return true;
}

// The guard comes before everything else. The short way to the chapter file needs a book with
// tracks and nothing else in the drop: one chapter file and 12 tracks take it, but the same file
// with an empty book, or with an audio file beside it, goes through expansion.
DropRoute routeDrop(bool guardBlocks, qsizetype chapterFiles, qsizetype importURLs, qsizetype tracks)
{
    if (guardBlocks)
        return DropRoute::stop;
    if (chapterFiles > 0 && importURLs == 0 && tracks > 0)
        return DropRoute::chapterFile;
    return DropRoute::expandAndImport;
}

// The drop zone starts an import even when no audio was found. On the outline a chapter file gets
// a second chance here: dropped together with a PDF on a book of 12 tracks, it was sent to
// expansion, which found nothing, and is now applied as a chapter file.
ExpandedRoute afterExpansion(DropTarget target, qsizetype chapterFiles, qsizetype tracks, qsizetype expanded)
{
    if (expanded > 0 || target == DropTarget::dropZone)
        return ExpandedRoute::startImport;
    if (chapterFiles > 0 && tracks > 0)
        return ExpandedRoute::chapterFile;
    return ExpandedRoute::stop;
}

// The positions are those before the deletion, while `remaining` counts what is left after it.
// Deleting 2 and 4 of seven rows selects 2, the row that moved up. Deleting 6 and 7 of eight
// leaves six, so the first position 6 is limited to the last row, 5. With nothing deleted or
// nothing left there is no selection.
std::optional<qsizetype> selectionIndexAfterDelete(const QList<qsizetype>& deletedPositions, qsizetype remaining)
{
    if (remaining <= 0 || deletedPositions.isEmpty())
        return std::nullopt;
    const qsizetype first = *std::min_element(deletedPositions.begin(), deletedPositions.end());
    return std::min(first, remaining - 1);
}

std::int64_t audioDurationMs(const BookmarksStore& store)
{
    double seconds = 0;
    for (const Bookmark& b : store.bookmarks())
        for (const Track& t : b.tracks)
            seconds += t.duration();
    // Cut to whole milliseconds once, after summing. Cutting each track would lose more: three
    // tracks of 1.0005 s give 3001 this way and 3000 the other.
    return std::int64_t(seconds * 1000);
}

// ------------------------------------------------------------------ handler

MainWindowDropHandler::MainWindowDropHandler(ContentViewServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
}

QSettings& MainWindowDropHandler::settings() const
{
    if (m_services.settings)
        return *m_services.settings;
    // Made on first use and kept for the rest of the run, so the returned reference stays valid. A
    // default QSettings takes its location from the names set on the application.
    static QSettings fallback;
    return fallback;
}

bool MainWindowDropHandler::libraryEnabled() const
{
    // A setting that was never written counts as off.
    return settings().value(QStringLiteral("library.enabled"), false).toBool();
}

bool MainWindowDropHandler::guardBlocksEdit() const
{
    const MainWindowLibraryHooks& lib = m_services.library;
    // With the library off or no hook installed nothing is blocked, and the hook is not called.
    if (!libraryEnabled() || !lib.blocksEdit)
        return false;
    // Both the id and the title may be missing: without a current book the hook gets no id, and
    // without a book store an empty title.
    const std::optional<QUuid> id = lib.currentBookID ? lib.currentBookID() : std::nullopt;
    const QString title = m_services.book ? m_services.book->fields().title : QString();
    return lib.blocksEdit(id, title, false);
}

void MainWindowDropHandler::beep() const
{
    if (m_services.beep)
        m_services.beep();
    else
        QApplication::beep();
}

void MainWindowDropHandler::present(QMessageBox* box, bool asSheet) const
{
    // An installed hook takes over the box entirely, including how it is shown.
    if (m_services.presentAlert) {
        m_services.presentAlert(box, asSheet);
        return;
    }
    // open() returns at once, whereas exec() runs its own event loop until the box is answered. A
    // caller therefore connects to the box's signals before calling this, and must not use a box
    // that deletes itself on closing afterwards.
    if (asSheet && box->parentWidget()) {
        box->setWindowModality(Qt::WindowModal);
        box->open();
    } else {
        box->setWindowModality(Qt::ApplicationModal);
        box->exec();
    }
}

// Files take precedence over image data. A single file that is not an image turns the whole drop
// into an import: cover.jpg together with 01.mp3 goes to importDroppedURLs(), cover.jpg alone
// becomes artwork.
void MainWindowDropHandler::processDroppedItems(const QList<QUrl>& urls, const QByteArray& imageData,
                                                const QPoint& windowPoint)
{
    if (!urls.isEmpty()) {
        bool allImages = true;
        for (const QUrl& url : urls)
            allImages = allImages && isImageFileURL(url);
        if (allImages)
            applyDroppedImages(urls, std::nullopt, windowPoint);
        else
            importDroppedURLs(urls, DropTarget::outline);
        return;
    }
    if (!imageData.isEmpty()) {
        applyDroppedImages({}, imageData, windowPoint);
        return;
    }
    // A drop without any content still takes the import road: nothing is expanded, the outline's
    // route is to stop, and dropWorkFinished is emitted as for other drops.
    importDroppedURLs({}, DropTarget::outline);
}

void MainWindowDropHandler::applyDroppedImages(const QList<QUrl>& imageFiles, const std::optional<QByteArray>& imageData,
                                               const QPoint& windowPoint)
{
    const OutlineCallbacks callbacks = m_services.outlineCallbacks ? m_services.outlineCallbacks() : OutlineCallbacks{};
    // Looked up now, while the point still matches the layout on screen; after the worker has
    // finished the outline may have scrolled or changed.
    const std::optional<QUuid> chapter =
        callbacks.chapterIDAtDropPoint ? callbacks.chapterIDAtDropPoint(windowPoint) : std::nullopt;
    if (!chapter) {
        beep();
        emit dropWorkFinished();
        return;
    }
    // A sorted copy makes the order of the pictures depend on their names and not on the order in
    // which the drag listed them.
    QList<QUrl> sorted = imageFiles;
    sortURLsByFileName(sorted);
    const std::optional<QByteArray> data = imageData;
    QPointer<MainWindowDropHandler> self(this);
    // The worker gets copies and does not touch the handler, which may be destroyed while the
    // pictures are read.
    thenOn(QtConcurrent::run([sorted, data] {
        // Image data becomes a single item without a source URL.
        QList<ChapterArtworkItem> items = data ? QList<ChapterArtworkItem>{{*data, std::nullopt}} : readImageFiles(sorted);
        if (data && !data->isEmpty()) {
            // Image data from the drag itself: the same allocation limit before decoding.
            QBuffer buffer;
            buffer.setData(*data);
            QImageReader reader(&buffer);
            reader.setAllocationLimit(MainWindowDropHandler::imageAllocationLimitMB);
            if (!reader.canRead())
                items.clear();
        }
        return items.isEmpty() ? QList<NormalizedChapterArtworkItem>{} : applyDroppedChapterArtwork(items);
    }), this, [this, self, chapter](const QList<NormalizedChapterArtworkItem>& normalized) {
        if (!self)
            return;
        bool applied = false;
        // Both the store and the undo manager are required: without either, nothing is applied and
        // the beep below tells the user so. The same beep follows when no picture was usable.
        if (!normalized.isEmpty() && m_services.bookmarks && m_services.undoManager)
            applied = applyChapterArtwork(normalized, {*chapter}, m_services.bookmarks, *m_services.undoManager);
        if (!applied)
            beep();
        emit dropWorkFinished();
    });
}

void MainWindowDropHandler::importDroppedURLs(const QList<QUrl>& urls, DropTarget target)
{
    const SplitDroppedURLs split = splitDroppedURLs(urls);
    // Decides the first route only. The count is taken again after the expansion, because the book
    // may have changed in the meantime.
    const qsizetype tracks = m_services.chapters ? m_services.chapters->tracks().size() : 0;
    // The drop zone has asked the guard before it read the drop; the
    // outline's road asks it here, before anything is expanded.
    const bool blocked = target == DropTarget::outline && guardBlocksEdit();
    switch (routeDrop(blocked, split.chapterFiles.size(), split.importURLs.size(), tracks)) {
    case DropRoute::stop:
        emit dropWorkFinished();
        return;
    case DropRoute::chapterFile:
        handleDroppedChapterFile(split.chapterFiles);
        return;
    case DropRoute::expandAndImport:
        break;
    }
    // The worker holds its own shared pointer, so the importer stays alive even if the handler is
    // gone before the folders are searched.
    const std::shared_ptr<const FileImporting> importer = m_services.fileImporter;
    const QList<QUrl> importURLs = split.importURLs;
    QPointer<MainWindowDropHandler> self(this);
    thenOn(QtConcurrent::run([importer, importURLs] {
        // Without an importer or without items the result is an empty list, and the continuation
        // runs all the same.
        return importer && !importURLs.isEmpty() ? importer->collectAudioFiles(importURLs) : QList<QUrl>{};
    }), this, [this, self, split, target](const QList<QUrl>& expanded) {
        if (!self)
            return;
        const qsizetype trackCount = m_services.chapters ? m_services.chapters->tracks().size() : 0;
        // Nothing importable among what was dropped (a PDF, a folder of
        // scans): the import is handed the dropped items themselves, finds
        // nothing in them and tells the user why nothing was added.
        const bool nothingFound = expanded.isEmpty() && !split.importURLs.isEmpty();
        switch (afterExpansion(target, split.chapterFiles.size(), trackCount, expanded.size())) {
        case ExpandedRoute::stop:
            // Reached on the outline alone, as the drop zone goes to startImport. If a chapter
            // file was among the items, the book has no tracks to apply it to, and no import is
            // started.
            if (nothingFound && split.chapterFiles.isEmpty())
                startImport(split.importURLs, {});
            emit dropWorkFinished();
            return;
        case ExpandedRoute::chapterFile:
            handleDroppedChapterFile(split.chapterFiles);
            return;
        case ExpandedRoute::startImport:
            // A drop zone given nothing but chapter files passes an empty list here: there were no
            // other items, so nothingFound is false, and the chapter files travel along as the
            // second argument.
            startImport(nothingFound ? split.importURLs : expanded, split.chapterFiles);
            emit dropWorkFinished();
            return;
        }
    });
}

void MainWindowDropHandler::startImport(const QList<QUrl>& expanded, const QList<QUrl>& chapterFiles)
{
    if (!m_services.importer)
        return;
    // The chapter files are handed over before the import starts, so that they are in place when
    // it runs.
    if (!chapterFiles.isEmpty())
        m_services.importer->setPendingSidecarFiles(chapterFiles);
    m_services.importer->startImport(expanded, m_services.chapters, m_services.book, m_services.bookmarks,
                                     m_services.undoManager);
}

void MainWindowDropHandler::handleDroppedChapterFile(const QList<QUrl>& chapterFiles)
{
    // The store is dereferenced below and again in finishApplying(), so a missing one ends the
    // work here.
    if (chapterFiles.isEmpty() || !m_services.bookmarks) {
        emit dropWorkFinished();
        return;
    }
    // Of several chapter files the first in drop order is used; the others are left out.
    const QUrl url = chapterFiles.first();
    // Length and file list are taken as values before the worker starts, which keeps it away from
    // the store. The same length is used for validating and later for applying the chapters.
    const std::int64_t durationMs = audioDurationMs(*m_services.bookmarks);
    const QList<CueParser::BookFile> bookFiles = ImportCoordinator::bookFilesOf(*m_services.bookmarks);
    const QString name = SidecarText::lastPathComponent(url);
    QPointer<MainWindowDropHandler> self(this);
    thenOn(QtConcurrent::run([url, durationMs, bookFiles] { return readChapterFile(url, durationMs, bookFiles); }), this,
           [this, self, durationMs, name](const ChapterFileOutcome& outcome) {
            if (!self)
                return;
            // The reason has already been logged by readChapterFile().
            if (!outcome.ok) {
                emit dropWorkFinished();
                return;
            }
            // Never inside the drop: the continuation runs in a later turn.
            applyValidatedChapters(outcome.chapters, durationMs, name);
        });
}

// Serves both the first display and a language change while the box is open. The buttons are told
// apart by their role, since their texts are what is being replaced.
void MainWindowDropHandler::applyChapterFileAlertTexts(QMessageBox& box, int count, const QString& fileName)
{
    box.setText(Localization::text("sidecar.confirm.title", "Apply External Chapters?",
                                   "Title for sidecar chapter confirmation dialog"));
    // The count goes in before the file name. In the other order a file called "100%disc.cue"
    // would have the "%d" in its own name replaced by the count.
    box.setInformativeText(
        Localization::plural("sidecar.confirm.message", count,
                             "Replace current chapters with %d chapter from \"%@\"?\n\nYou can undo this with Ctrl+Z.",
                             "Replace current chapters with %d chapters from \"%@\"?\n\nYou can undo this with Ctrl+Z.",
                             "Message for sidecar chapter confirmation dialog. %d = chapter count, %@ = filename")
            .replace(QStringLiteral("%d"), Localization::number(count))
            .replace(QStringLiteral("%@"), fileName));
    const QList<QAbstractButton*> buttons = box.buttons();
    for (QAbstractButton* b : buttons) {
        if (box.buttonRole(b) == QMessageBox::AcceptRole)
            b->setText(Localization::text("sidecar.confirm.apply", "Apply", "Apply button for sidecar chapter confirmation"));
        else
            b->setText(Localization::text("sidecar.confirm.cancel", "Cancel", "Cancel button for sidecar chapter confirmation"));
    }
    if (box.checkBox())
        box.checkBox()->setText(SuppressibleAlert::checkboxTitle());
}

void MainWindowDropHandler::applyValidatedChapters(const QList<NormalizedChapter>& chapters, std::int64_t durationMs,
                                                   const QString& fileName)
{
    const SuppressibleAlert alert = SuppressibleAlert::applyExternalChapters;
    // Once the user has switched the question off, the chapters are applied without asking.
    if (alert.isSuppressed(settings())) {
        finishApplying(chapters, durationMs, fileName);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QString(), QString(), QMessageBox::NoButton, m_alertParent);
    box->setObjectName(QStringLiteral("main.applyExternalChapters"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The buttons and the checkbox start without a final text; applyChapterFileAlertTexts() fills
    // them in, so they have to be added before it is called.
    QPushButton* apply = box->addButton(QString(), QMessageBox::AcceptRole);
    box->addButton(QString(), QMessageBox::RejectRole);
    box->setDefaultButton(apply);
    QCheckBox* checkbox = addSuppressionCheckbox(*box);
    const int count = int(chapters.size());
    applyChapterFileAlertTexts(*box, count, fileName);
    // The box is the context of this connection, so it ends with the box and the lambda cannot
    // reach a deleted one.
    connect(&Localization::shared(), &Localization::languageChanged, box,
            [box, count, fileName] { applyChapterFileAlertTexts(*box, count, fileName); });
    QPointer<MainWindowDropHandler> self(this);
    connect(box, &QMessageBox::finished, this, [this, self, box, apply, checkbox, chapters, durationMs, fileName] {
        if (!self)
            return;
        // Anything but Apply counts as a refusal, including closing the box with Escape.
        if (box->clickedButton() != apply) {
            emit dropWorkFinished();
            return;
        }
        // Remembered only together with Apply. Ticking the box and then cancelling changes
        // nothing, so the question comes up again next time.
        if (checkbox->isChecked())
            SuppressibleAlert(SuppressibleAlert::applyExternalChapters).suppress(settings());
        finishApplying(chapters, durationMs, fileName);
    });
    // Shown last, after the signals are connected: exec() may return only when the answer has
    // already been given.
    present(box, false);
}

void MainWindowDropHandler::finishApplying(const QList<NormalizedChapter>& chapters, std::int64_t durationMs,
                                           const QString& fileName)
{
    // With an undo manager the change goes through a command and can be undone; without one the
    // chapters are put into the store directly.
    if (m_services.undoManager)
        m_services.undoManager->execute(
            std::make_shared<ApplySidecarChaptersCommand>(m_services.bookmarks, chapters, durationMs, fileName));
    else
        m_services.bookmarks->applyChapters(chapters, durationMs);
    // Playback stops after the chapters changed.
    if (m_services.stopPlayback)
        QMetaObject::invokeMethod(this, [stop = m_services.stopPlayback] { stop(); }, Qt::QueuedConnection);
    // Emitted before playback is stopped, because the queued call waits for the event loop.
    emit dropWorkFinished();
}
