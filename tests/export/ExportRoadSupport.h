#pragma once

// Small generated books for real builds through the export service, and the
// decoding that finds where each chapter's tone takes over from the one
// before: every chapter is a tone of its own frequency.

#include "export/service/DefaultExportService.h"
#include "ui/library/HeadlessBookImporter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

namespace ExportRoadSupport {

constexpr double chapterSeconds = 0.7;
constexpr int decodeRate = 22050;

double frequency(int chapter);

// A service whose preferences live in `prefsPath` and that takes no sleep lock.
// Steps of a caller's, each when set, run on the build's thread: `beforeTags`
// just before the built file's tags are written (the file is whole under its
// part name then and not yet in place), `beforePlan` before the build reads
// its sources (nothing is written yet).
struct BuildSteps {
    std::function<void()> beforePlan;
    std::function<void()> beforeTags;
};
std::shared_ptr<DefaultExportService> makeService(const QString& prefsPath, BuildSteps steps = {});

// One tone file per chapter in `folder` ("00.<ext>", "01.<ext>", …), made in
// one ffmpeg run; each chapter is one track titled "Part <n>", the chapter
// "Chapter <n>", with the given cached codec and bit rate.
QList<Bookmark> makeToneBook(const QString& folder, int chapters, const QString& ext, const QStringList& codecArgs,
                             const QString& codecName, int cachedBitrate = 64000);

// The book of the files `*.<ext>` in `folder` another process made, one
// chapter "Chapter <n>" per file in name order, each one track of
// `chapterSeconds` with the given cached codec and channel count (44.1 kHz,
// 64 kbps).
QList<Bookmark> bookOfFiles(const QString& folder, const QString& ext, const QString& codecName, int channels);

// The book the importer makes of the files at `paths`, as a drop makes it
// (chapter files beside the audio laid over it); none when the import
// fails or has not finished after two minutes.
std::optional<HeadlessBookImporter::MadeBook> importBook(const QStringList& paths);

// The file's length as the media reader sees it (0 when unreadable).
double measuredSeconds(const QString& path);

// Runs one build and waits for its outcome (none after eight minutes: only a
// hang takes that long, a busy machine took more than two for forty chapters).
// `whileRunning` gets the task right after the build was queued.
std::optional<ExportOutcome> build(DefaultExportService& service, const QList<Bookmark>& book,
                                   const BookMetadata& metadata, const QUrl& output, const ExportSettings& settings,
                                   const std::function<void(ExportTask&)>& whileRunning = {},
                                   const std::function<void(const ExportProgress&)>& progress = {});

// Mono samples at `decodeRate`, placed by the file's timestamps as a player does.
QVector<float> decode(const QString& path);

// The files decoded one after another (each by its own decoder, in one
// ffmpeg run) and laid end to end, each ending where its container says it
// ends, as a gapless player plays a folder of chapter files.
QVector<float> decodeInTurn(const QStringList& paths);

// Where chapter k's tone begins (after any silence a join leaves), searched
// within 0.35 s of `expected`; -1 when it does not.
double toneChange(const QVector<float>& samples, int k, double expected);

// "name:hash" of every entry in `folder` (hidden ones included), by name.
QStringList listing(const QString& folder);

} // namespace ExportRoadSupport
