#pragma once

// The errors of the chapter encoder, and the copy-or-encode choice for one
// AAC source.

#include "media/AudioSourceFormat.h"
#include "model/ExportSettings.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

class FFmpegEncoderError : public std::exception {
public:
    enum class Kind {
        invalidPath,
        executionFailed,
        noInputFiles,
        noSourceFormat,
        incompleteEncoding,
        unsupportedOutputFormat,
        segmentExtractionFailed,
        cancelled,
    };

    static FFmpegEncoderError invalidPath(const QString& text);
    static FFmpegEncoderError executionFailed(const QString& text);
    static FFmpegEncoderError noInputFiles(int chapterIndex);
    static FFmpegEncoderError noSourceFormat(const QString& filename);
    static FFmpegEncoderError incompleteEncoding(int expected, int actual);
    static FFmpegEncoderError unsupportedOutputFormat(const QString& text);
    static FFmpegEncoderError segmentExtractionFailed(const QString& text);
    static FFmpegEncoderError cancelled();

    Kind kind() const { return m_kind; }
    // The payload text (path, error text, file name, format); empty for the others.
    const QString& text() const { return m_text; }
    int chapterIndex() const { return m_first; }
    int expected() const { return m_first; }
    int actual() const { return m_second; }

    // The message shown to the user.
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

    // The localized out-of-space message when `text` shows a full disk.
    static std::optional<QString> outOfSpaceMessage(const QString& text);
    // Whether `text` shows a write refused for want of room: a full disk
    // (ENOSPC), a used-up quota (EDQUOT) or a file size limit (EFBIG), as
    // ffmpeg prints them or as this process's own system messages word them.
    static bool showsOutOfSpace(const QString& text);

private:
    FFmpegEncoderError(Kind kind, QString text, int first = 0, int second = 0);
    Kind m_kind;
    QString m_text;
    int m_first = 0;
    int m_second = 0;
    QByteArray m_what;
};

// What to do with one source in a chapter encode.
enum class FFmpegEncodingStrategy { copy, transcode, qualityCapped };

namespace FFmpegEncodingStrategies {
FFmpegEncodingStrategy choose(const AudioSourceFormat& source, const ExportSettings& settings);
// "copy", "transcode", "qualityCapped".
QString name(FFmpegEncodingStrategy strategy);
} // namespace FFmpegEncodingStrategies

// The description of any error the encoder passes on: an encoder error's
// message, another exception's what(), or a generic sentence.
QString encoderErrorDescription(const std::exception_ptr& error);
