#pragma once

#include "export/ChapterInfo.h"
#include "model/Bookmark.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class MediaAsset;

// Where chapters start in the file a build makes.
namespace ChapterTiming {

// One chapter's place in a file: start and length in seconds, and the
// position of the chapter (bookmark) it belongs to. A range keeps that
// position when the ranges are sorted, so each title stays with its range.
struct TimeRange {
    double start = 0;
    double duration = 0;
    qsizetype bookmarkIndex = 0;
    bool operator==(const TimeRange&) const = default;
};

// One start per chapter in seconds: the first 0, each following one the
// previous plus the durations of the previous chapter's tracks (only
// durations that are finite and above 0 count). Opens no file.
QList<double> chapterStartTimes(const QList<Bookmark>& bookmarks);

// One start per chapter in book time, where the build places it: the sum of
// what the build plays of the chapters before it (each piece of a file a
// chapter holds, or the whole file where it holds all of it; lengths from the
// tracks, not finite or below 0 adding nothing). Opens no file.
QList<double> bookChapterStartTimes(const QList<Bookmark>& bookmarks);

// The chapters' ranges inside one file of `totalDuration` seconds, in
// ascending start order. From the bookmarks' own offsets and durations when
// any has one; otherwise from the file's own chapter marks (one source file)
// or the measured lengths of the files (then the list may be longer or
// shorter than the bookmarks, and `bookmarkIndex` is the range's position).
QList<TimeRange> chapterTimeRanges(const QList<Bookmark>& bookmarks, double totalDuration);

// Strictly increasing starts (a start not above the previous one moves to it
// plus 0.001 s) and lengths of at least 0.001 s. Lengths are never shortened.
QList<TimeRange> enforceIncreasingRanges(const QList<TimeRange>& ranges);

// The distinct, ascending starts of a file's own chapter marks; empty when it
// has none or cannot be read within 10 seconds.
QList<double> sourceChapterStartTimes(const QString& path);
QList<double> sourceChapterStartTimes(const MediaAsset& asset);

// Like chapterStartTimes, but every track's file is measured (10-second limit
// per file; a file that cannot be measured adds nothing).
QList<double> measuredChapterStartTimes(const QList<Bookmark>& bookmarks);

// The measured length of a media file in seconds; 0 when it is unreadable
// within 10 seconds or not finite and above 0.
double measuredDuration(const QUrl& file);

// measuredDuration, each file measured once however often it is asked for
// (many chapters cut from one file).
std::function<double(const QUrl&)> measuredOnce();

// The chapter list of a file joined from `files`, file i holding chapter i:
// starts are the running sums of the files' measured lengths; an empty title
// becomes "Chapter n". Holds min(bookmarks, files + 1) entries.
QList<ChapterInfo> chaptersForEncodedFiles(const QList<QUrl>& files, const QList<Bookmark>& bookmarks);
// The same with the lengths given (one per file).
QList<ChapterInfo> chaptersForDurations(const QList<double>& fileDurations, const QList<Bookmark>& bookmarks);

// Sort order of (position, bookmark) pairs: ascending start offset, equal
// offsets by ascending position.
bool bookmarkStartOrder(qsizetype positionA, const Bookmark& a, qsizetype positionB, const Bookmark& b);

// A chapter's title as written into a file: its own, or "Chapter n" (1-based).
QString chapterTitle(const QString& title, qsizetype position);

}
