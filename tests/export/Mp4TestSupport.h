#pragma once

#include "mp4/Mp4Chapters.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <ostream>

// Readable QString and QStringList values in assertion messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']';
}
inline void PrintTo(const Mp4Chapter& c, std::ostream* os)
{
    *os << '(' << c.startMs << " ms, \"" << c.title.toStdString() << "\")";
}

// Helpers of the MP4 tests: box builders for synthetic files, the project's
// tools and ffprobe run as child processes, and layout checks of real files.
namespace Mp4Test {

QByteArray u32(quint32 v);
QByteArray u64(quint64 v);
QByteArray u16(quint16 v);
QByteArray box(const QByteArray& type, const QByteArray& payload);
QByteArray box(const QByteArray& type, std::initializer_list<QByteArray> children);
QByteArray fullBox(const QByteArray& type, const QByteArray& payload, quint8 version = 0);
// A 64-bit-size box (size field 1).
QByteArray wideBox(const QByteArray& type, const QByteArray& payload);
QByteArray stco(const QList<quint32>& offsets);
QByteArray co64(const QList<quint64>& offsets);
// A text item of ilst (`data` type 1).
QByteArray textItem(const QByteArray& code, const QByteArray& value);
// "©nam" etc. as four raw bytes.
QByteArray code(const char* key);

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);

struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
};
// Runs Tools/<tool>-<arch> with `args`.
RunResult runTool(const QString& tool, const QStringList& args);
QString toolPath(const QString& tool);
// ffprobe with `args` + path; its standard output.
QString ffprobe(const QStringList& args, const QString& path);
// ffmpeg's full decode; the text it prints at level "error" (empty: clean).
QString decodeErrors(const QString& path);
// One line per packet of the first audio stream as ffmpeg reads it (its
// framemd5 with the packets copied): the same list, the same audio.
QStringList audioPackets(const QString& path);

// A tone of `seconds` (AAC, moov at the end unless `faststart`) that carries
// `chapters` ("start in ms" and title) as ffmpeg writes them: both a
// QuickTime chapter text track and a Nero chapter list.
bool makeBookWithBothChapterLists(const QString& path, double seconds,
                                  const QList<std::pair<qint64, QString>>& chapters, bool faststart = false);
// The same muxed with `muxer` (options before the output, as "-movflags", …).
bool makeBookWithBothChapterLists(const QString& path, double seconds,
                                  const QList<std::pair<qint64, QString>>& chapters, const QStringList& muxer);

// The ways the muxer fragments a book that carries chapters, and where it
// puts the chapter samples: in the first fragment beside the audio's (with
// an explicit base offset or counted from the moof), in a fragment of their
// own, behind segment indexes, or in the moov's own tables.
struct FragmentedLayout {
    const char* name;
    QStringList muxer;
};
const QList<FragmentedLayout>& fragmentedChapterLayouts();

// The track IDs that the fragments of a file name (in their track fragments,
// fragment index tables and segment indexes) and its moov does not list.
QList<quint32> fragmentTracksMissingFromMoov(const QString& path);
// The chapters ffprobe reads: start in ms and title. A file whose two lists
// disagree shows a mix of them here.
QList<std::pair<qint64, QString>> probedChapterMarks(const QString& path);
// Where the last chapter ffprobe reads ends, and where the audio ends, in ms
// (-1 when there is none).
qint64 probedLastChapterEnd(const QString& path);
qint64 probedAudioEnd(const QString& path);

// Each tool run of `runs` (tool and options) on `path`, written afresh with
// `damaged` and a chapter file beside it: refused with "left unchanged" and
// `reason`, every byte left as it was.
void expectEveryToolRefuses(const QString& path, const QByteArray& damaged, const QList<QStringList>& runs,
                            const char* reason);

// Layout problems of a file (empty when sound): top-level box sizes sum to
// the file size, exactly one moov, and every chunk offset (and whole chunk
// start) lies inside a top-level mdat.
QStringList layoutProblems(const QString& path);

// A test with a temporary folder and numbered book files in it.
class FileFixture : public ::testing::Test {
protected:
    // Writes "book<N>.m4b" with `bytes`; returns its path.
    QString write(const QByteArray& bytes);
    QTemporaryDir dir;
    int written = 0;
};

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& text) const;
};

// Every stco/co64 entry of the file's first moov.
QList<quint64> chunkOffsets(const QString& path);

} // namespace Mp4Test
