#pragma once

// The application's clean-ups of the extracted-audio folder, with the real
// library on disk as the source of what stored books still need.

#include "import/video/ExtractedAudioFolder.h"

#include <QSet>
#include <QString>
#include <QUrl>

class QSettings;

// Reads every stored book's "bookmarks.plist" under a library folder.
class DiskLibrarySources : public ExtractedAudioLibrary {
public:
    // `root` empty: the application's library folder.
    explicit DiskLibrarySources(QString root = {});
    bool exists() const override;
    std::optional<QStringList> sourcePaths() const override;

private:
    QString m_books;
};

namespace ExtractedAudioCleanup {

bool libraryEnabled(const QSettings& settings);

// At launch: queued behind any extraction; returns at once.
void atLaunch(const QSettings& settings);
// At quit, after the child processes were stopped: waits (at most
// `timeoutMs`) for the queue and the clean-up. False when it timed out.
bool atQuit(const QSettings& settings, const QSet<QUrl>& keep, bool importing, int timeoutMs = 10000);

} // namespace ExtractedAudioCleanup
