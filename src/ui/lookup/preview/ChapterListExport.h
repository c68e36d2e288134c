#pragma once
// The looked-up chapter list as a plain-text file: one line per chapter, its
// start and its title; saved through a save dialog, then shown in the file
// manager. A failed write shows "Couldn't save the chapters" with the
// system's error text.

#include "lookup/LookupRecords.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QMessageBox;
class QWidget;

struct ChapterListText {
    QString text;
    QString fileName;
    bool operator==(const ChapterListText&) const = default;
};

// None when there are no chapters. Each line is the chapter's start
// ("1:02:03", "4:05.250"), a space and its title, lines joined by a line
// feed with none after the last. The start is the chapter's own start, else
// a running time that begins at 0 and becomes a chapter's start plus its
// length after each chapter that has one. The name is `releaseTitle` with
// every "/", ":" and "\" made a space, trimmed, plus ".txt"; "Chapters.txt"
// without a title or when nothing of it is left.
std::optional<ChapterListText> chapterListText(const QList<LookupTrack>& tracks,
                                               const std::optional<QString>& releaseTitle);

namespace ChapterListExport {

// Asks where to save: gets the window and the suggested name, calls `done`
// with the chosen path (or an empty text when cancelled).
using SavePathChooser =
    std::function<void(QWidget* parent, const QString& suggestedName, std::function<void(const QString&)> done)>;

// A save dialog by default; tests put their own in its place.
void setSavePathChooser(SavePathChooser chooser);
void resetSavePathChooser();

// The whole flow: asks for a file, writes `content` there as UTF-8
// (replacing a file that is there) and reveals it; on a failed write shows
// the alert, window-modal to `parent`.
void save(QWidget* parent, const ChapterListText& content);

// Writes and reveals; returns the alert when the write failed, else none.
QMessageBox* writeAndReveal(QWidget* parent, const QString& path, const QString& text);

} // namespace ChapterListExport
