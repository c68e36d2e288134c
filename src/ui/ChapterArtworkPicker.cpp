/*
 * Lets the user choose an image file and returns its bytes together with its URL. The dialog
 * offers filters built from the system's MIME database, and the chosen URL goes to the reading
 * function, which can also be called without a dialog. The contents are not decoded or checked to
 * be an image.
 */
#include "ui/ChapterArtworkPicker.h"

#include "platform/Localization.h"

#include <QFile>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QStringList>

std::optional<PickedChapterArtwork> readPickedChapterArtwork(const QUrl& url)
{
    if (url.isEmpty() || !url.isLocalFile())
        return std::nullopt;
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    // readAll() returns whatever it got before an error, so only this test tells a broken read
    // from a complete one. An empty file passes, with empty data.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return PickedChapterArtwork{data, url};
}

QStringList imageChooserFilters()
{
    QStringList filters;
    QStringList patterns;
    const QMimeDatabase types;
    for (const char* name : {"image/jpeg", "image/png", "image/tiff", "image/webp", "image/gif", "image/bmp"}) {
        const QMimeType type = types.mimeTypeForName(QLatin1String(name));
        // A type the MIME database does not know would add an empty filter, so it is left out.
        if (!type.isValid())
            continue;
        filters.append(type.filterString());
        patterns.append(type.globPatterns());
    }
    // Added last because it needs the patterns gathered by the loop, but placed in front to be the
    // dialog's initial choice.
    filters.prepend(Localization::text("metadata.cover.chooser.filter", "Images",
                                       "File type of the cover chooser that shows every image type the editor reads")
                    + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    return filters;
}

std::optional<PickedChapterArtwork> pickChapterArtworkImage(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowTitle(Localization::text("chapter.artwork.open.message",
                                             "Choose an image to show while this chapter plays",
                                             "NSOpenPanel prompt when picking a chapter artwork image"));
    dialog.setNameFilters(imageChooserFilters());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // An accepted dialog may still report no selection, and first() requires a non-empty list.
    const QList<QUrl> urls = dialog.selectedUrls();
    if (urls.isEmpty())
        return std::nullopt;
    return readPickedChapterArtwork(urls.first());
}
