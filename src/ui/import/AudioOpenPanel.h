#pragma once

// The file chooser behind Add: audio files, video files or folders, whose
// result goes straight to the import. The main window's Add button, the drop
// zone's Browse and the library's "+" take files and folders, several at
// once, in Qt's own dialog (`filesAndFolders`). The platform's file dialog
// chooses either files or one folder: the menu's "Add Files…" and "Add
// Folder…" use it.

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
QList<QUrl> presentAudioOpenPanel(QWidget* parent, AudioOpenPanelMode mode = AudioOpenPanelMode::filesAndFolders);

// The object name of the dialog while it is shown.
inline constexpr const char* audioOpenPanelObjectName = "AudioOpenPanel";
