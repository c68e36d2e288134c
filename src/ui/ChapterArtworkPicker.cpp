#include "ui/ChapterArtworkPicker.h"

#include "platform/Localization.h"

#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QStringList>

std::optional<PickedChapterArtwork> readPickedChapterArtwork(const QUrl& url)
{
    if (url.isEmpty() || !url.isLocalFile())
        return std::nullopt;
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return PickedChapterArtwork{data, url};
}

std::optional<PickedChapterArtwork> pickChapterArtworkImage(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowTitle(Localization::text("chapter.artwork.open.message",
                                             "Choose an image to show while this chapter plays",
                                             "NSOpenPanel prompt when picking a chapter artwork image"));
    // One filter over every image type Qt can read.
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    dialog.setNameFilter(patterns.join(QLatin1Char(' ')));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QList<QUrl> urls = dialog.selectedUrls();
    if (urls.isEmpty())
        return std::nullopt;
    return readPickedChapterArtwork(urls.first());
}
