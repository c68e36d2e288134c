/*
 * Examines built MP4 and MP3 files from several sides so that tests can compare them with what
 * they asked for. read() walks the boxes through the project's own reader and fills a Book, while
 * the probed functions each start ffprobe and pick values from its JSON. The decoding checks run
 * ffmpeg and turn its error output into text, where an empty result means nothing was reported.
 * The folder helpers list what a build left on disk. No state is kept between calls, so the file
 * must be finished before the first one.
 */
#include "BookChecks.h"

#include "Mp4TestSupport.h"
#include "TestMedia.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4MovieFile.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace BookChecks {

namespace {

// Asks for format, chapters and streams in one run, so the probed functions share one JSON shape.
// Output that does not parse gives an empty object, and the callers' chained lookups then end in
// 0, an empty string or an empty list.
QJsonObject bookProbe(const QString& path)
{
    return QJsonDocument::fromJson(Mp4Test::ffprobe({QStringLiteral("-print_format"), QStringLiteral("json"),
                                                     QStringLiteral("-show_format"), QStringLiteral("-show_chapters"),
                                                     QStringLiteral("-show_streams")},
                                                    path)
                                       .toUtf8())
        .object();
}

// Returns the four-letter handler type, such as soun or vide, that tells track kinds apart. It
// follows two 4-byte fields in the payload, hence offset 8 and the minimum of 12. A missing or
// short box gives an empty array, which matches neither.
QByteArray bookHandler(const Mp4Box& trak)
{
    const Mp4Box* hdlr = trak.path({"mdia", "hdlr"});
    return hdlr && hdlr->payload.size() >= 12 ? hdlr->payload.mid(8, 4) : QByteArray();
}

// Version 0 stores two 4-byte times after version and flags, so the id sits at 4 + 4 + 4 = 12;
// with 8-byte times it sits at 4 + 8 + 8 = 20. The minimum of 24 bytes covers both reads. The 0
// for a missing box cannot be mistaken for a track, as MP4 track ids are nonzero.
quint32 bookTrackId(const Mp4Box& trak)
{
    const Mp4Box* tkhd = trak.child("tkhd");
    if (!tkhd || tkhd->payload.size() < 24)
        return 0;
    return MP4BoxIO::readUInt32(tkhd->payload, tkhd->payload.at(0) == 0 ? 12 : 20);
}

QList<Chapter> bookChapters(const QList<Mp4Chapter>& list)
{
    QList<Chapter> out;
    for (const Mp4Chapter& c : list)
        out.append({double(c.startMs) / 1000.0, c.title});
    return out;
}

} // namespace

// Fills in what it finds and leaves the rest at its defaults, so a missing box shows up as an
// empty or zero field in the test's comparison, not as an error here.
Book read(const QString& path)
{
    Book book;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(12);
        if (head.size() >= 12 && head.mid(4, 4) == "ftyp")
            book.majorBrand = head.mid(8, 4);
    }
    book.layoutProblems = Mp4Test::layoutProblems(path);
    const Mp4MovieFile movie = Mp4MovieFile::open(path);
    for (const Mp4TopBox& box : movie.topLevel())
        book.topLevel.append(box.type);
    const Mp4Box& moov = movie.moov();
    if (const Mp4Box* ilst = Mp4BoxTree::itemList(moov)) {
        for (const Mp4Box& item : ilst->children) {
            // Freeform items all share this type, so filed by type they would overwrite one
            // another; the freeforms() loop below files them by name.
            if (item.type == "----")
                continue;
            const QString key = QString::fromLatin1(item.type);
            const QList<Mp4ItemList::ItemData> values = Mp4ItemList::values(*ilst, item.type);
            if (values.isEmpty())
                continue;
            book.raw.insert(key, values.first().value);
            if (values.first().type == Mp4ItemList::Utf8)
                book.texts.insert(key, QString::fromUtf8(values.first().value));
            if (item.type == "covr") {
                book.coverCount = int(values.size());
                book.coverType = values.first().type;
                book.cover = values.first().value;
            }
        }
        for (const Mp4ItemList::Freeform& f : Mp4ItemList::freeforms(*ilst))
            book.freeforms.insert(f.name, QString::fromUtf8(f.value));
    }
    book.chpl = bookChapters(Mp4Chapters::readChpl(moov));
    book.quickTime = bookChapters(Mp4Chapters::readQuickTimeChapters(movie));

    // Must be filled from the first audio track before the second loop runs, because a video track
    // counts as an image track only if this list names its id.
    QList<quint32> referenced;
    for (const Mp4Box& trak : moov.children) {
        if (trak.type != "trak" || bookHandler(trak) != "soun")
            continue;
        if (const Mp4Box* chap = trak.path({"tref", "chap"}))
            for (qint64 i = 0; i + 4 <= chap->payload.size(); i += 4)
                referenced.append(MP4BoxIO::readUInt32(chap->payload, i));
        if (const Mp4Box* mdhd = trak.path({"mdia", "mdhd"}); mdhd && mdhd->payload.size() >= 24) {
            // The language follows version and flags, two times, the timescale and the duration: 4
            // + 4 + 4 + 4 + 4 = 20 in version 0, 4 + 8 + 8 + 4 + 8 = 32 with the wide fields.
            const quint16 packed = MP4BoxIO::readUInt16(mdhd->payload, mdhd->payload.at(0) == 0 ? 20 : 32);
            // Three 5-bit letters, each stored less 0x60, the first one highest: for 0x10B5 the
            // shifts give 4, 5 and 21, which become d, e and u.
            for (int shift : {10, 5, 0})
                book.audioLanguage.append(char(((packed >> shift) & 0x1F) + 0x60));
        }
        break;
    }
    for (const Mp4Box& trak : moov.children) {
        if (trak.type != "trak" || bookHandler(trak) != "vide" || !referenced.contains(bookTrackId(trak)))
            continue;
        ++book.imageTracks;
        if (const Mp4Box* stsz = trak.path({"mdia", "minf", "stbl", "stsz"}); stsz && stsz->payload.size() >= 12)
            book.imageSamples = int(MP4BoxIO::readUInt32(stsz->payload, 8));
    }
    return book;
}

bool moovBeforeMdat(const Book& book)
{
    // indexOf gives -1 for an absent box. Without the test on moov, a file lacking it would pass,
    // since -1 is below any position of mdat.
    const qsizetype moov = book.topLevel.indexOf("moov");
    const qsizetype mdat = book.topLevel.indexOf("mdat");
    return moov >= 0 && mdat >= 0 && moov < mdat;
}

double probedDuration(const QString& path)
{
    return bookProbe(path).value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
}

MediaInfo mediaInfo(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("mediainfo"), {QStringLiteral("--Output=JSON"), path});
    // The wait also fails when the program could not be started, so a machine without mediainfo
    // gets the empty result, as does a run of over two minutes.
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    MediaInfo info;
    const QJsonArray tracks = QJsonDocument::fromJson(process.readAllStandardOutput())
                                  .object().value(QStringLiteral("media")).toObject().value(QStringLiteral("track")).toArray();
    for (const QJsonValue& v : tracks) {
        const QJsonObject track = v.toObject();
        const QString type = track.value(QStringLiteral("@type")).toString();
        if (type == QLatin1String("General")) {
            info.general = track;
        } else if (type == QLatin1String("Menu")) {
            // Chapters are the "extra" fields named by their start ("_00_01_02_500"), in order.
            QStringList titles;
            const QJsonObject extra = track.value(QStringLiteral("extra")).toObject();
            // QJsonObject iterates in key order, and zero-padded names sort by time: _00_01_02_500
            // comes before _00_10_00_000.
            for (auto it = extra.begin(); it != extra.end(); ++it)
                if (it.key().startsWith(QLatin1Char('_')))
                    titles << it.value().toString();
            info.menus << titles;
        }
    }
    return info;
}

QJsonObject probedFormatTags(const QString& path)
{
    return bookProbe(path).value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject();
}

QList<Chapter> probedChapters(const QString& path)
{
    QList<Chapter> out;
    for (const QJsonValue& v : bookProbe(path).value(QStringLiteral("chapters")).toArray()) {
        const QJsonObject c = v.toObject();
        out.append({c.value(QStringLiteral("start_time")).toString().toDouble(),
                    c.value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString()});
    }
    return out;
}

QJsonObject probedStreamTags(const QString& path, int index)
{
    const QJsonArray streams = bookProbe(path).value(QStringLiteral("streams")).toArray();
    if (index >= streams.size())
        return {};
    return streams.at(index).toObject().value(QStringLiteral("tags")).toObject();
}

int probedAttachedPictures(const QString& path)
{
    int n = 0;
    for (const QJsonValue& v : bookProbe(path).value(QStringLiteral("streams")).toArray())
        n += v.toObject().value(QStringLiteral("disposition")).toObject().value(QStringLiteral("attached_pic")).toInt();
    return n;
}

int probedStreamCount(const QString& path)
{
    return int(bookProbe(path).value(QStringLiteral("streams")).toArray().size());
}

QString decodeErrors(const QString& path)
{
    QProcess p;
    // ffmpeg listens for key commands on standard input; the null device keeps it away from the
    // test runner's own input.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(TestMedia::ffmpegPath(), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                      QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-f"),
                                      QStringLiteral("null"), QStringLiteral("-")});
    p.waitForFinished(120000);
    QStringList problems;
    for (const QString& line : QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // ffmpeg 5.1 feeds the JPEG decoder of a chapter-image track through
        // its parser and then reports intact pictures as empty; every picture
        // is checked on its own by chapterPictureProblems instead.
        if ((line.startsWith(QLatin1String("[mjpeg @")) && line.contains(QLatin1String("No JPEG data found in image")))
            || line.startsWith(QLatin1String("Error while decoding stream")))
            continue;
        problems << line.trimmed();
    }
    // A failed run must not look like a good one because it printed nothing, or nothing but the
    // lines dropped above.
    if (p.exitCode() != 0 && problems.isEmpty())
        problems << QStringLiteral("ffmpeg exit %1").arg(p.exitCode());
    return problems.join(QLatin1Char('\n'));
}

// Cuts the samples out by hand from the first chunk offset and the size table, so it relies on a
// track's pictures lying back to back from there. The numbered files stay in scratchFolder, and a
// caller that lists that folder afterwards has to allow for them.
QStringList chapterPictureProblems(const QString& path, const QString& scratchFolder)
{
    QStringList problems;
    const Mp4MovieFile movie = Mp4MovieFile::open(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read the book")};
    int index = 0;
    for (const Mp4Box& trak : movie.moov().children) {
        if (trak.type != "trak" || bookHandler(trak) != "vide")
            continue;
        const Mp4Box* stsz = trak.path({"mdia", "minf", "stbl", "stsz"});
        const Mp4Box* stco = trak.path({"mdia", "minf", "stbl", "stco"});
        if (!stsz || !stco) {
            problems << QStringLiteral("image track without stsz/stco");
            continue;
        }
        // The first chunk offset comes after version, flags and entry count. With an offset of
        // 1000 and sizes of 5000 and 3000, the pictures are read at 1000 and 6000.
        qint64 offset = MP4BoxIO::readUInt32(stco->payload, 8);
        const quint32 count = MP4BoxIO::readUInt32(stsz->payload, 8);
        for (quint32 i = 0; i < count; ++i) {
            const quint32 size = MP4BoxIO::readUInt32(stsz->payload, 12 + 4 * i);
            file.seek(offset);
            const QByteArray jpeg = file.read(size);
            offset += size;
            // index runs on across tracks so that a second track does not overwrite the first
            // one's files; the message below gives i, the place within the track.
            const QString picture = QDir(scratchFolder).filePath(QStringLiteral("picture%1.jpg").arg(index++));
            QFile out(picture);
            out.open(QIODevice::WriteOnly);
            out.write(jpeg);
            out.close();
            QProcess p;
            p.start(TestMedia::ffmpegPath(), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                              picture, QStringLiteral("-f"), QStringLiteral("null"),
                                              QStringLiteral("-")});
            p.waitForFinished(60000);
            const QString errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
            // A JPEG begins with FF D8 and ends with FF D9, so a wrong offset or size is noticed
            // even where ffmpeg accepts the bytes.
            if (!jpeg.startsWith("\xFF\xD8") || !jpeg.endsWith("\xFF\xD9") || !errors.isEmpty() || p.exitCode() != 0)
                problems << QStringLiteral("picture %1: %2").arg(i).arg(errors);
        }
    }
    return problems;
}

void keepForInspection(const QStringList& files, const QString& prefix)
{
    const QString folder = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    for (const QString& file : files) {
        const QString target = QDir(folder).filePath(prefix + QFileInfo(file).fileName());
        // QFile::copy does not overwrite, so a copy kept from an earlier run has to go first.
        QFile::remove(target);
        QFile::copy(file, target);
    }
}

QStringList entries(const QString& folder)
{
    const auto all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QStringList found;
    // The work area's folders stay while their processes run: what counts is
    // what lies inside them.
    const QString area = QStringLiteral("tolvane-%1").arg(::getuid());
    for (const QString& name : QDir(folder).entryList(all)) {
        if (name != area || !QFileInfo(QDir(folder).filePath(name)).isDir()) {
            found << name;
            continue;
        }
        const QDir root(QDir(folder).filePath(name));
        for (const QString& owner : root.entryList(all)) {
            const QDir own(root.filePath(owner));
            for (const QString& item : own.entryList(all))
                if (item != QStringLiteral("remembered") || !QDir(own.filePath(item)).isEmpty())
                    found << name + QLatin1Char('/') + owner + QLatin1Char('/') + item;
        }
    }
    return found;
}

QStringList entriesBelow(const QString& folder)
{
    QStringList found;
    for (const QString& name : entries(folder)) {
        const QString path = QDir(folder).filePath(name);
        found << path;
        // Symbolic links are listed but not entered, so a link back to a parent cannot make the
        // recursion endless.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            for (const QString& below : entriesBelow(path))
                found << below;
    }
    return found;
}

} // namespace BookChecks
