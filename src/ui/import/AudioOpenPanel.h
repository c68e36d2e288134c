#pragma once

// The file chooser behind Add: audio files, video files or folders, whose
// result goes straight to the import. A Qt file dialog chooses either files
// or one folder, so Add offers both: "Add Files…" and "Add Folder…".

#include <QList>
#include <QStringList>
#include <QUrl>

class QWidget;

// The eleven audio extensions, then every supported video extension.
QStringList audioOpenPanelExtensions();
// The name filter of the files dialog ("Audio and video (*.m4b *.m4a …)").
QString audioOpenPanelFilter();

enum class AudioOpenPanelMode { files, folder };
// Runs the dialog modally; the chosen URLs, or an empty list when cancelled.
QList<QUrl> presentAudioOpenPanel(QWidget* parent, AudioOpenPanelMode mode = AudioOpenPanelMode::files);
