#pragma once
// What happens to files, folders, images and chapter files dropped on the
// main window: the pure routing rules, and the handler both drop targets
// (the chapter outline area and the empty book's drop zone) hand their URLs to.

#include "import/sidecar/SidecarModels.h"
#include "import/tags/ChapterArtworkNormalizer.h"
#include "ui/mainwindow/ContentViewServices.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

class QMessageBox;
class QMimeData;

// The lower-case extensions that make a dropped file a chapter file.
const QStringList& chapterFileDropExtensions();
// Lower-case file names that never are chapter files.
const QStringList& ignoredTextFileNames();

struct SplitDroppedURLs {
    QList<QUrl> chapterFiles;
    QList<QUrl> importURLs;
};
// Chapter files apart from everything else (audio, video, folders, images,
// anything); both keep the input order.
SplitDroppedURLs splitDroppedURLs(const QList<QUrl>& urls);

// Whether a drag carries images only: every file URL's extension names an
// image type; with no file URL, whether it carries image data.
bool isImageOnlyDrop(const QMimeData* mime);
bool isImageFileURL(const QUrl& url);

// Which of the two drop targets a drop reached.
enum class DropTarget { outline, dropZone };

// What a drop of chapter files and other URLs does with the open book.
enum class DropRoute {
    stop,             // nothing happens (guard refusal, nothing importable)
    chapterFile,      // the first chapter file replaces the book's chapters
    expandAndImport,  // expand the import URLs, then decide again (afterExpansion)
};
DropRoute routeDrop(bool guardBlocks, qsizetype chapterFiles, qsizetype importURLs, qsizetype tracks);

enum class ExpandedRoute { stop, chapterFile, startImport };
// After the folders were expanded into `expanded` importable files.
ExpandedRoute afterExpansion(DropTarget target, qsizetype chapterFiles, qsizetype tracks, qsizetype expanded);

// The chapter selected after chapters were deleted: the one now at the first
// deleted position (or the new last one); none when nothing is left.
std::optional<qsizetype> selectionIndexAfterDelete(const QList<qsizetype>& deletedPositions, qsizetype remaining);

// Total audio length of the book's chapters, in milliseconds.
std::int64_t audioDurationMs(const BookmarksStore& store);

// The handler of dropped items. Work that reads files runs off the GUI
// thread; every store is touched on the GUI thread only.
class MainWindowDropHandler : public QObject {
    Q_OBJECT
public:
    explicit MainWindowDropHandler(ContentViewServices services, QObject* parent = nullptr);

    const ContentViewServices& services() const { return m_services; }
    // The widget alerts belong to.
    void setAlertParent(QWidget* parent) { m_alertParent = parent; }

    // Drops on the chapter outline area: images only go to the chapter under
    // `windowPoint`, everything else down the import road.
    void processDroppedItems(const QList<QUrl>& urls, const QByteArray& imageData, const QPoint& windowPoint);
    // The image branch.
    void applyDroppedImages(const QList<QUrl>& imageFiles, const std::optional<QByteArray>& imageData,
                            const QPoint& windowPoint);
    // The import branch of either target (the drop zone asks the guard itself, first).
    void importDroppedURLs(const QList<QUrl>& urls, DropTarget target);
    // A chapter file dropped on a book with tracks: read, parse, validate, ask, apply.
    void handleDroppedChapterFile(const QList<QUrl>& chapterFiles);

    // The guard of the open library book (false with the library off).
    bool guardBlocksEdit() const;
    bool libraryEnabled() const;
    QSettings& settings() const;
    void beep() const;
    void present(QMessageBox* box, bool asSheet) const;

    // Images larger than this are refused before they are decoded.
    static constexpr qint64 maxImageFileBytes = 64 * 1024 * 1024;
    static constexpr int imageAllocationLimitMB = 256;

    // The texts of the chapter-file confirmation.
    static void applyChapterFileAlertTexts(QMessageBox& box, int count, const QString& fileName);

signals:
    // A piece of drop work ended (tests wait for it).
    void dropWorkFinished();

private:
    void startImport(const QList<QUrl>& expanded, const QList<QUrl>& chapterFiles);
    void applyValidatedChapters(const QList<NormalizedChapter>& chapters, std::int64_t durationMs,
                                const QString& fileName);
    void finishApplying(const QList<NormalizedChapter>& chapters, std::int64_t durationMs, const QString& fileName);

    ContentViewServices m_services;
    QWidget* m_alertParent = nullptr;
};
