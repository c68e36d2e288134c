#pragma once

// The file chooser behind Add: audio files, video files or folders, whose
// result goes straight to the import. The platform's file dialog chooses
// either files or one folder, so Add offers both: "Add Files…" and "Add
// Folder…". The library's "+" takes files and folders, several at once, in
// Qt's own dialog (`filesAndFolders`).

#include <QList>
#include <QStringList>
#include <QUrl>

class QWidget;

// The eleven audio extensions, then every supported video extension.
QStringList audioOpenPanelExtensions();
// The name filter of the files dialog ("Audio and video (*.m4b *.m4a …)").
QString audioOpenPanelFilter();

enum class AudioOpenPanelMode { files, folder, filesAndFolders };
// Runs the dialog modally; the chosen URLs, or an empty list when cancelled.
QList<QUrl> presentAudioOpenPanel(QWidget* parent, AudioOpenPanelMode mode = AudioOpenPanelMode::files);

// The object name of the dialog while it is shown.
inline constexpr const char* audioOpenPanelObjectName = "AudioOpenPanel";
