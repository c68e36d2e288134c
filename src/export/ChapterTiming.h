#pragma once

#include "model/Bookmark.h"

#include <QList>

// Where chapters start in the file a build makes.
namespace ChapterTiming {

// One start per chapter in seconds: the first 0, each following one the
// previous plus the durations of the previous chapter's tracks (only
// durations that are finite and above 0 count). Opens no file.
QList<double> chapterStartTimes(const QList<Bookmark>& bookmarks);

// One start per chapter in book time, where the build places it: the
// chapter's start offset inside its first file plus the durations of the
// distinct files that come before that file in the book. Chapters that share
// one file (the chapters of a single M4B) keep their own offsets. A chapter
// without tracks starts after every file seen so far.
QList<double> bookChapterStartTimes(const QList<Bookmark>& bookmarks);

}
