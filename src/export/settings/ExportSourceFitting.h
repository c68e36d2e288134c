#pragma once

// Arithmetic that fits export settings to the book's sources and the short
// texts built from it: the bit-rate cap and adaptation, the per-file output
// bit rates of a preset card, the size text, the cover-size choices, the
// split choices a book allows and the test that tells whether a new source
// summary differs enough from the previous one to matter. Pure functions;
// nothing here opens a file or fails.

#include "export/settings/ExportPresets.h"
#include "model/ExportSettings.h"
#include "model/ZedudizokSourceInfo.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace ExportSourceFitting {

// Decimal units: "999 B", "1 KB", "1000 KB", "1 MB", "1.3 GB". The unit
// switches on the byte count, not on the rounded value.
QString formatFileSize(std::int64_t bytes);

// The value that occurs most often when it makes up at least half of the
// list (equal counts: the lower value), else the integer mean. 0 for an empty list.
std::int64_t representativeBitrate(const QList<std::int64_t>& kbps);

// One output rate per source bit rate (bit/s) of an AAC-LC build: the source
// rate in kbps (halved for a mono build of a stereo source), at most the
// requested rate and at least the ladder's floor, raised to the next step.
QList<std::int64_t> outputBitratesAACLC(const QSet<std::int64_t>& bitratesBps, bool mono, bool stereoSource,
                                        std::int64_t requestedKbps);
// The same for HE-AAC: no floor, and never above the requested rate.
QList<std::int64_t> outputBitratesHEAAC(const QSet<std::int64_t>& bitratesBps, bool mono, bool stereoSource,
                                        std::int64_t requestedKbps);

// Lowers the constant bit rate to what the sources carry (1.1 × the source
// rate, halved for a down-mix, ×3 / ×1.5 for an MP3 built from HE-AAC / AAC
// sources), first raising an AAC-LC rate to its floor (64 kbps, mono 32).
void capBitrateToSource(ExportSettings& settings, const std::optional<ZedudizokSourceInfo>& info);

// The sample rate lowered to what the sources reach and an AAC-LC bit rate
// lowered to the ladder step holding the source rate. Unchanged without a summary.
ExportSettings adaptSettingsToSource(ExportSettings settings, const std::optional<ZedudizokSourceInfo>& info);

// The bit rate a size estimate uses: the set rate, lowered to the ladder step
// holding the source rate (halved for a down-mix) where that is lower.
ExportSettings settingsForSizeEstimate(ExportSettings settings, const ZedudizokSourceInfo& info);

// Cover sizes a cover of `maxDimension` pixels can be built at (never grown):
// all three above 1000, original and 600 px from 601 to 1000, original alone below.
QList<CoverSize> coverSizeChoices(std::int64_t maxDimension);
QList<CoverSize> allCoverSizes();

// Whether splitting into parts is offered: the book is longer than 3900 s
// and the larger of its source size and estimated output (MB) is above 99.
bool splitAvailable(const std::optional<ZedudizokSourceInfo>& info, const ExportSettings& settings);

// Parts a split build makes (0 when not splitting or without a summary).
std::int64_t estimatedPartCount(const ExportSettings& settings, const std::optional<ZedudizokSourceInfo>& info);

// The split choices of the Custom tab.
const QList<std::int64_t>& splitHourChoices();
const QList<std::int64_t>& splitSizeChoices();

// Splitting off, with the stored hours and megabytes held to what the book
// allows (a book under an hour or 100 MB keeps the values it has).
void restoreSplitLimits(ExportSettings& settings, const CustomPresetPersistence::SplitSettings& stored,
                        const std::optional<ZedudizokSourceInfo>& info);

// Whether `current` counts as the same sources as `previous`: the same
// HE-AAC answer, channel and sample-rate sets, an average bit rate within
// max(10 %, 10 kbps) and a length within max(1 %, 1 s).
bool sourceSummaryUnchanged(const ZedudizokSourceInfo& previous, const ZedudizokSourceInfo& current);

} // namespace ExportSourceFitting
