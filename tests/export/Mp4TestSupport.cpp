/*
 * Builds MP4 boxes byte by byte, runs the tools, ffmpeg and ffprobe as child processes, and checks
 * finished files for the export tests. The box builders nest: integers become payloads, payloads
 * become boxes, and boxes become children of larger boxes. The process helpers give the child an
 * empty standard input, wait up to a minute and turn its output into text, chapter marks or times.
 * The layout checks reopen the file through Mp4MovieFile and hold the box extents against the
 * chunk offsets in its moov. LogCapture keeps its list and the handler it replaced in globals, so
 * only one may live at a time.
 */
#include "Mp4TestSupport.h"

#include "TestMedia.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>

namespace Mp4Test {

QByteArray u32(quint32 v)
{
    QByteArray b;
    MP4BoxIO::appendUInt32(b, v);
    return b;
}

QByteArray u64(quint64 v)
{
    QByteArray b;
    MP4BoxIO::appendUInt64(b, v);
    return b;
}

QByteArray u16(quint16 v)
{
    QByteArray b;
    MP4BoxIO::appendUInt16(b, v);
    return b;
}

QByteArray box(const QByteArray& type, const QByteArray& payload)
{
    // The size counts its own four bytes and the four of the type: a 10-byte payload gives 18.
    return u32(quint32(payload.size() + 8)) + type + payload;
}

QByteArray box(const QByteArray& type, std::initializer_list<QByteArray> children)
{
    QByteArray payload;
    for (const QByteArray& c : children)
        payload += c;
    return box(type, payload);
}

QByteArray fullBox(const QByteArray& type, const QByteArray& payload, quint8 version)
{
    // The version is the top byte of the word and the flags below it stay 0: version 1 gives
    // 0x01000000.
    return box(type, u32(quint32(version) << 24) + payload);
}

QByteArray wideBox(const QByteArray& type, const QByteArray& payload)
{
    // Size 1 points to the 64-bit size behind the type, which makes the header 16 bytes long: a
    // 100-byte payload gives 116.
    return u32(1) + type + u64(quint64(payload.size() + 16)) + payload;
}

QByteArray stco(const QList<quint32>& offsets)
{
    // The entry count comes first and must match the offsets that follow; two offsets make a box
    // of 12 + 4 + 2 * 4 = 24 bytes.
    QByteArray p = u32(quint32(offsets.size()));
    for (quint32 o : offsets)
        p += u32(o);
    return fullBox("stco", p);
}

QByteArray co64(const QList<quint64>& offsets)
{
    QByteArray p = u32(quint32(offsets.size()));
    for (quint64 o : offsets)
        p += u64(o);
    return fullBox("co64", p);
}

QByteArray textItem(const QByteArray& c, const QByteArray& value)
{
    // The value follows the type word and a zero locale word without a terminator, since the box
    // size marks its end: 5 bytes of text give a data box of 21 and an item of 29.
    return box(c, box("data", u32(1) + u32(0) + value));
}

QByteArray code(const char* key)
{
    // In UTF-8 "©" takes two bytes, so the key is decoded first and atomCode gets four characters.
    return MP4BoxIO::atomCode(QString::fromUtf8(key));
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads like an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Truncation drops the tail of a longer old file, and a short write counts as a failure.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString FileFixture::write(const QByteArray& bytes)
{
    // Raised before use, so the first file is book1.m4b and no two calls in a test share a name.
    const QString path = dir.filePath(QStringLiteral("book%1.m4b").arg(++written));
    EXPECT_TRUE(writeFile(path, bytes));
    return path;
}

QString toolPath(const QString& tool)
{
    // The environment variable wins; a directory compiled in is used only when the variable is
    // unset or empty.
    QString dir = qEnvironmentVariable("TOLVANE_TOOLS_DIR");
#ifdef TOLVANE_TOOLS_DIR
    if (dir.isEmpty())
        dir = QStringLiteral(TOLVANE_TOOLS_DIR);
#endif
    // Every CPU other than arm64 gets the x86_64 name, as in mp4tags-x86_64.
    const QString arch = QSysInfo::currentCpuArchitecture() == QLatin1String("arm64") ? QStringLiteral("arm64")
                                                                                     : QStringLiteral("x86_64");
    return dir + QLatin1Char('/') + tool + QLatin1Char('-') + arch;
}

// A tool that does not start or overruns the minute yields the default result, -1 with empty
// texts. A crash gives -1 too, but keeps what the tool printed.
RunResult runTool(const QString& tool, const QStringList& args)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(toolPath(tool), args);
    RunResult r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        // The second wait collects the killed child before its QProcess is destroyed.
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Exit code and error output are dropped, so a failed probe reaches the callers as text they
// cannot parse: no chapters, or -1 for a time.
QString ffprobe(const QStringList& args, const QString& path)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("ffprobe"), QStringList{QStringLiteral("-v"), QStringLiteral("error")} + args << path);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString decodeErrors(const QString& path)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(TestMedia::ffmpegPath(), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                      QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    p.waitForFinished(60000);
    QString text = QString::fromUtf8(p.readAllStandardError()).trimmed();
    // A non-zero exit without a message is turned into text, so a comparison with the empty string
    // notices it as well.
    if (p.exitCode() != 0 && text.isEmpty())
        text = QStringLiteral("ffmpeg exit %1").arg(p.exitCode());
    return text;
}

bool makeBookWithBothChapterLists(const QString& path, double seconds,
                                  const QList<std::pair<qint64, QString>>& chapters, bool faststart)
{
    // Both branches build a QStringList, which selects the overload below; a bool would call this
    // function again.
    return makeBookWithBothChapterLists(path, seconds, chapters,
                                        faststart ? QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart")}
                                                  : QStringList{});
}

// The chapters go into a temporary metadata file that ffmpeg reads as input 1, beside a generated
// tone as input 0. Titles are written unescaped, so they must not hold characters the metadata
// format reserves, such as "=", ";", "#", a backslash or a line break.
bool makeBookWithBothChapterLists(const QString& path, double seconds,
                                  const QList<std::pair<qint64, QString>>& chapters, const QStringList& muxer)
{
    QString text = QStringLiteral(";FFMETADATA1\n");
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        // A chapter ends where the next one starts and the last one with the tone, so the list
        // must be sorted: starts 0, 1500 and 3000 in 4.5 seconds end at 1500, 3000 and 4500.
        const qint64 end = i + 1 < chapters.size() ? chapters[i + 1].first : qint64(seconds * 1000);
        text += QStringLiteral("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%1\nEND=%2\ntitle=%3\n")
                    .arg(chapters[i].first)
                    .arg(end)
                    .arg(chapters[i].second);
    }
    const QString metadata = path + QStringLiteral(".ffmetadata");
    if (!writeFile(metadata, text.toUtf8()))
        return false;
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=330:duration=%1").arg(seconds), QStringLiteral("-i"), metadata,
                     QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map_chapters"), QStringLiteral("1"),
                     QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k")};
    // These are output options and must follow the inputs. Naming the format keeps the container
    // independent of the path's suffix.
    args << muxer << QStringLiteral("-f") << QStringLiteral("mp4") << path;
    const bool made = TestMedia::runFFmpeg(args);
    QFile::remove(metadata);
    return made;
}

void expectEveryToolRefuses(const QString& path, const QByteArray& damaged, const QList<QStringList>& runs,
                            const char* reason)
{
    for (const QStringList& run : runs) {
        SCOPED_TRACE(run.join(' ').toStdString());
        // Book and chapter file are written again for each run, so a run that changed them cannot
        // influence the next.
        ASSERT_TRUE(writeFile(path, damaged));
        ASSERT_TRUE(writeFile(Mp4Chapters::chapterFilePath(path), "00:00:00.000 One\n00:00:01.000 Two\n"));
        // The first entry is the tool, the rest its options, and the path goes last.
        const RunResult r = runTool(run.first(), run.mid(1) << path);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("left unchanged") && r.err.contains(reason)) << r.err.toStdString();
        EXPECT_EQ(readFile(path), damaged) << "the file was changed";
    }
}

const QList<FragmentedLayout>& fragmentedChapterLayouts()
{
    // Built once, so the returned reference stays valid. The fragment duration is in microseconds:
    // 1000000 asks for one second.
    static const QList<FragmentedLayout> all = {
        {"empty moov, explicit base offsets", {"-movflags", "+frag_keyframe+empty_moov", "-frag_duration", "1000000"}},
        {"empty moov, base at the moof",
         {"-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000"}},
        {"empty moov, a fragment for each track",
         {"-movflags", "+frag_keyframe+empty_moov+separate_moof", "-frag_duration", "1000000"}},
        {"segment indexes", {"-movflags", "+dash", "-frag_duration", "1000000"}},
        {"chapter samples in the moov", {"-movflags", "+frag_keyframe", "-frag_duration", "1000000"}},
    };
    return all;
}

QList<quint32> fragmentTracksMissingFromMoov(const QString& path)
{
    const QByteArray bytes = readFile(path);
    const Mp4MovieFile movie = Mp4MovieFile::open(path);
    QList<quint32> known;
    for (const Mp4Box& trak : movie.moov().children)
        if (trak.type == "trak")
            known.append(Mp4TrackSamples::trackId(trak));
    QList<quint32> missing;
    // Notes an ID once, and only if no trak of the moov has it, in the order of first mention.
    const auto name = [&](quint32 id) {
        if (!known.contains(id) && !missing.contains(id))
            missing.append(id);
    };
    for (const Mp4TopBox& top : movie.topLevel()) {
        const qint64 end = top.offset + top.size;
        const qint64 content = top.offset + top.headerLength;
        if (top.type == "sidx") {
            // The version and flags word takes four bytes before the ID, here and in the tfhd.
            name(MP4BoxIO::readUInt32(bytes, content + 4));
        } else if (top.type == "moof") {
            for (const auto& [at, size] : MP4BoxIO::findAll(bytes, "traf", content, end))
                if (const auto tfhd = MP4BoxIO::findChild(bytes, QStringLiteral("tfhd"), at + 8, at + size))
                    name(MP4BoxIO::readUInt32(bytes, tfhd->contentOffset + 4));
        } else if (top.type == "mfra") {
            for (const auto& [at, size] : MP4BoxIO::findAll(bytes, "tfra", content, end))
                name(MP4BoxIO::readUInt32(bytes, at + 12));
        }
    }
    return missing;
}

QList<std::pair<qint64, QString>> probedChapterMarks(const QString& path)
{
    QList<std::pair<qint64, QString>> out;
    const QJsonObject root = QJsonDocument::fromJson(ffprobe({QStringLiteral("-print_format"), QStringLiteral("json"),
                                                              QStringLiteral("-show_chapters")},
                                                             path)
                                                         .toUtf8())
                                 .object();
    for (const QJsonValue& v : root.value(QStringLiteral("chapters")).toArray()) {
        const QJsonObject c = v.toObject();
        // ffprobe gives seconds as text. Rounding matters, because 1.005 * 1000 can land just
        // below 1005 and a cast would give 1004.
        out.append({qRound64(c.value(QStringLiteral("start_time")).toString().toDouble() * 1000),
                    c.value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString()});
    }
    return out;
}

qint64 probedLastChapterEnd(const QString& path)
{
    const QJsonArray chapters = QJsonDocument::fromJson(ffprobe({QStringLiteral("-print_format"), QStringLiteral("json"),
                                                                 QStringLiteral("-show_chapters")},
                                                                path)
                                                            .toUtf8())
                                    .object()
                                    .value(QStringLiteral("chapters"))
                                    .toArray();
    if (chapters.isEmpty())
        return -1;
    return qRound64(chapters.last().toObject().value(QStringLiteral("end_time")).toString().toDouble() * 1000);
}

qint64 probedAudioEnd(const QString& path)
{
    // The csv option leaves the bare number, such as 12.000000, which becomes 12000. Text that is
    // no number gives -1.
    const QString seconds = ffprobe({QStringLiteral("-select_streams"), QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                     QStringLiteral("stream=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0")},
                                    path)
                                .trimmed();
    bool ok = false;
    const double value = seconds.toDouble(&ok);
    return ok ? qRound64(value * 1000) : -1;
}

namespace {
// Guards the list below, since messages may be logged from several threads.
QMutex captureMutex;
QStringList* captured = nullptr;
QtMessageHandler previousHandler = nullptr;

// Takes the message without passing it on to the previous handler, so captured lines do not show
// up in the usual output.
void captureHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&captureMutex);
    if (captured)
        captured->append(message);
}
} // namespace

LogCapture::LogCapture()
{
    // Held until the handler is installed, so a message from another thread waits until the set-up
    // is complete.
    QMutexLocker lock(&captureMutex);
    captured = new QStringList;
    previousHandler = qInstallMessageHandler(captureHandler);
}

LogCapture::~LogCapture()
{
    // The old handler returns before the list is deleted. A message already inside captureHandler
    // either gets the lock first and is appended, or finds a null list and is dropped.
    qInstallMessageHandler(previousHandler);
    QMutexLocker lock(&captureMutex);
    delete captured;
    captured = nullptr;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&captureMutex);
    // A copy made under the lock, which callers can walk while other threads go on logging.
    return captured ? *captured : QStringList();
}

bool LogCapture::contains(const QString& text) const
{
    for (const QString& l : lines())
        if (l.contains(text))
            return true;
    return false;
}

QList<quint64> chunkOffsets(const QString& path)
{
    QList<quint64> out;
    const Mp4MovieFile movie = Mp4MovieFile::open(path);
    // Table positions count from the start of these moov bytes, and 8 skips the moov header; the
    // values read from the tables are file offsets.
    const QByteArray moov = movie.moov().serialize();
    MP4BoxIO::visitChunkOffsetTables(moov, 8, moov.size(), [&](qint64 pos, qint64, bool wide) {
        // Header, version and flags take 12 bytes, the count 4, and entries start at 16: the third
        // one lies at 24 in an stco and at 32 in a co64.
        const quint32 n = MP4BoxIO::readUInt32(moov, pos + 12);
        for (quint32 i = 0; i < n; ++i)
            out.append(wide ? MP4BoxIO::readUInt64(moov, pos + 16 + 8 * i)
                            : MP4BoxIO::readUInt32(moov, pos + 16 + 4 * i));
    });
    return out;
}

QStringList audioPackets(const QString& path)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(TestMedia::ffmpegPath(), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                      QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-c"),
                                      QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("framemd5"),
                                      QStringLiteral("-")});
    // The failure becomes a one-line list, so a comparison with a readable file fails and shows
    // ffmpeg's message.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {QStringLiteral("ffmpeg failed: ") + QString::fromUtf8(p.readAllStandardError())};
    QStringList packets;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            packets.append(line);
    return packets;
}

QStringList layoutProblems(const QString& path)
{
    QStringList problems;
    const qint64 size = QFileInfo(path).size();
    qint64 garbage = -1;
    QList<Mp4TopBox> boxes;
    try {
        boxes = Mp4MovieFile::scanTopLevel(path, size, &garbage);
    } catch (const std::exception& e) {
        // Without a box list the other checks have nothing to work on, so the scan's message is
        // the only problem reported.
        return {QString::fromUtf8(e.what())};
    }
    qint64 sum = 0;
    int moovs = 0;
    for (const Mp4TopBox& b : boxes) {
        sum += b.size;
        moovs += b.type == "moov";
    }
    if (garbage >= 0 || sum != size)
        problems << QStringLiteral("box sizes sum to %1, file has %2 bytes").arg(sum).arg(size);
    if (moovs != 1)
        problems << QStringLiteral("%1 moov boxes").arg(moovs);
    for (quint64 offset : chunkOffsets(path)) {
        bool inside = false;
        // An offset must point into the media bytes, not the header: an mdat at 40 with an 8-byte
        // header and size 100 accepts 48 to 139.
        for (const Mp4TopBox& b : boxes)
            inside = inside || (b.type == "mdat" && offset >= quint64(b.offset + b.headerLength)
                                && offset < quint64(b.offset + b.size));
        if (!inside)
            problems << QStringLiteral("chunk offset %1 outside every mdat").arg(offset);
    }
    return problems;
}

} // namespace Mp4Test
