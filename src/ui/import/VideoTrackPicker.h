#pragma once

// The modal choice of one audio stream of a video that has several, with an
// optional "apply to all remaining videos" checkbox.

#include "media/video/VideoAudioStream.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QMessageBox;
class QWidget;

namespace VideoTrackPicker {

struct Result {
    VideoAudioStream stream;
    bool applyToAll = false;
};

struct Dialog {
    std::unique_ptr<QMessageBox> box;
    QComboBox* popup = nullptr;
    QCheckBox* applyAll = nullptr; // null when not offered
};

// The alert, not yet shown: one entry per stream (the first default stream
// selected), the checkbox when offered, "Use Track" and "Cancel".
Dialog build(const QString& fileName, const QList<VideoAudioStream>& streams, bool offerApplyToAll,
             QWidget* parent = nullptr);
// The answer of a dialog closed with "Use Track"; none otherwise.
std::optional<Result> answer(const Dialog& dialog, const QList<VideoAudioStream>& streams, bool usedTrack);

// Runs the alert modally; none on Cancel.
std::optional<Result> pick(const QString& fileName, const QList<VideoAudioStream>& streams, bool offerApplyToAll);

} // namespace VideoTrackPicker
