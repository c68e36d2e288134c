#pragma once
// Asks the user for one image file to show while a chapter plays.

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <optional>

class QWidget;

struct PickedChapterArtwork {
    QByteArray data;
    QUrl url;
};

// The file types of the application's image choosers (a cover, a chapter's
// picture): "Images" with every type first, so it is chosen at the opening,
// then each type on its own.
QStringList imageChooserFilters();

// Runs a modal file dialog for one image file; nothing when the user cancels
// or the file cannot be read (not reported).
std::optional<PickedChapterArtwork> pickChapterArtworkImage(QWidget* parent = nullptr);

// The whole chosen file; nothing when there is no file or reading fails.
std::optional<PickedChapterArtwork> readPickedChapterArtwork(const QUrl& url);
