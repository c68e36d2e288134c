#include "mp4/Mp4ToolCommands.h"

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4ToolCommandSupport.h"
#include "platform/Libav.h"

#include <QFile>
#include <QFileInfo>

#include <malloc.h>
#include <map>
#include <optional>
#include <thread>
#include <utility>

namespace Mp4ToolCommands {

namespace {

// ------------------------------------------------------------------ mp4tags

enum class TagKind { Text, Genre, Type, TrackNumber, TrackCount, DiskNumber, DiskCount };

struct TagOption {
    const char* atom;
    TagKind kind;
};

const std::map<QString, TagOption>& tagOptions()
{
    static const std::map<QString, TagOption> options{
        {QStringLiteral("-song"), {"\u00A9nam", TagKind::Text}},
        {QStringLiteral("-artist"), {"\u00A9ART", TagKind::Text}},
        {QStringLiteral("-albumartist"), {"aART", TagKind::Text}},
        {QStringLiteral("-writer"), {"\u00A9wrt", TagKind::Text}},
        {QStringLiteral("-album"), {"\u00A9alb", TagKind::Text}},
        {QStringLiteral("-year"), {"\u00A9day", TagKind::Text}},
        {QStringLiteral("-genre"), {"\u00A9gen", TagKind::Genre}},
        {QStringLiteral("-comment"), {"\u00A9cmt", TagKind::Text}},
        {QStringLiteral("-description"), {"desc", TagKind::Text}},
        {QStringLiteral("-longdesc"), {"ldes", TagKind::Text}},
        {QStringLiteral("-lyrics"), {"\u00A9lyr", TagKind::Text}},
        {QStringLiteral("-grouping"), {"\u00A9grp", TagKind::Text}},
        {QStringLiteral("-copyright"), {"cprt", TagKind::Text}},
        {QStringLiteral("-encodedby"), {"\u00A9enc", TagKind::Text}},
        {QStringLiteral("-tool"), {"\u00A9too", TagKind::Text}},
        {QStringLiteral("-sortname"), {"sonm", TagKind::Text}},
        {QStringLiteral("-sortartist"), {"soar", TagKind::Text}},
        {QStringLiteral("-sortalbum"), {"soal", TagKind::Text}},
        {QStringLiteral("-sortalbumartist"), {"soaa", TagKind::Text}},
        {QStringLiteral("-type"), {"stik", TagKind::Type}},
        {QStringLiteral("-track"), {"trkn", TagKind::TrackNumber}},
        {QStringLiteral("-tracks"), {"trkn", TagKind::TrackCount}},
        {QStringLiteral("-disk"), {"disk", TagKind::DiskNumber}},
        {QStringLiteral("-disks"), {"disk", TagKind::DiskCount}},
    };
    return options;
}

// The items the application fills with the same text as the option's own.
QList<const char*> copiesOf(const char* atom)
{
    if (qstrcmp(atom, "\u00A9ART") == 0)
        return {"aART"};
    if (qstrcmp(atom, "desc") == 0)
        return {"\u00A9des", "\u00A9lyr"};
    return {};
}

std::optional<quint8> mediaKind(const QString& value)
{
    if (value == QLatin1String("zedudizok"))
        return 2;
    if (value == QLatin1String("music"))
        return 1;
    if (value == QLatin1String("podcast"))
        return 21;
    return std::nullopt;
}

quint16 pairNumber(const QString& option, const QString& value)
{
    if (value.isEmpty())
        return 0;
    bool ok = false;
    const uint n = value.toUInt(&ok);
    if (!ok || n > 0xFFFF || !value.front().isDigit())
        throw UsageError{QStringLiteral("%1 needs a number from 0 to 65535, not '%2'").arg(option, value)};
    return quint16(n);
}

// trkn/disk: 00 00, number (16 bits), count (16 bits), 00 00.
void setPairHalf(Mp4Box& ilst, const QByteArray& atom, bool count, quint16 value)
{
    QByteArray bytes(8, '\0');
    if (const auto old = Mp4ItemList::value(ilst, atom); old && old->value.size() >= 6)
        bytes.replace(2, 4, old->value.mid(2, 4));
    MP4BoxIO::writeUInt16(bytes, count ? 4 : 2, value);
    if (MP4BoxIO::readUInt32(bytes, 2) == 0)
        Mp4ItemList::remove(ilst, atom);
    else
        Mp4ItemList::set(ilst, atom, {{Mp4ItemList::Implicit, bytes}});
}

// The options before the file, checked: (option, value) pairs.
QList<std::pair<QString, QString>> tagEdits(const QStringList& options)
{
    QList<std::pair<QString, QString>> edits;
    for (int i = 0; i < options.size(); i += 2) {
        const QString& option = options[i];
        if (!tagOptions().contains(option))
            throw UsageError{QStringLiteral("unknown option '%1'").arg(option)};
        if (i + 1 >= options.size())
            throw UsageError{QStringLiteral("option '%1' needs a value before the file").arg(option)};
        const QString& value = options[i + 1];
        const TagKind kind = tagOptions().at(option).kind;
        if (kind == TagKind::Type && !value.isEmpty() && !mediaKind(value))
            throw UsageError{QStringLiteral("-type must be zedudizok, music or podcast, not '%1'").arg(value)};
        if (kind != TagKind::Text && kind != TagKind::Genre && kind != TagKind::Type)
            pairNumber(option, value);
        edits.append({option, value});
    }
    return edits;
}

void applyTagEdits(Mp4Box& moov, const QList<std::pair<QString, QString>>& edits)
{
    Mp4Box& ilst = Mp4BoxTree::ensureItemList(moov);
    for (const auto& [option, value] : edits) {
        const TagOption& o = tagOptions().at(option);
        const QByteArray atom = code(o.atom);
        switch (o.kind) {
        case TagKind::Genre:
            Mp4ItemList::remove(ilst, "gnre");
            [[fallthrough]];
        case TagKind::Text: {
            // The application writes some values twice or three times (the
            // author as artist and album artist, the description also as
            // the older description and the lyrics item) and reads the
            // author from the album artist: a copy that held the old value
            // takes the new one, so no reader is left with the old text.
            const std::optional<QString> old = Mp4ItemList::text(ilst, atom);
            QList<QByteArray> targets{atom};
            for (const char* copy : copiesOf(o.atom))
                if (old && Mp4ItemList::text(ilst, code(copy)) == old)
                    targets << code(copy);
            for (const QByteArray& target : targets) {
                if (value.isEmpty())
                    Mp4ItemList::remove(ilst, target);
                else
                    Mp4ItemList::setText(ilst, target, value);
            }
            break;
        }
        case TagKind::Type:
            if (value.isEmpty())
                Mp4ItemList::remove(ilst, atom);
            else
                Mp4ItemList::set(ilst, atom, {{Mp4ItemList::SignedInteger, QByteArray(1, char(*mediaKind(value)))}});
            break;
        case TagKind::TrackNumber:
        case TagKind::DiskNumber:
            setPairHalf(ilst, atom, false, pairNumber(option, value));
            break;
        case TagKind::TrackCount:
        case TagKind::DiskCount:
            setPairHalf(ilst, atom, true, pairNumber(option, value));
            break;
        }
    }
}

} // namespace

void applyTagOptions(Mp4Box& moov, const QStringList& options)
{
    applyTagEdits(moov, tagEdits(options));
}

int runTags(const QStringList& args, QTextStream&, QTextStream& err)
{
    return guarded(err, "mp4tags", [&] {
        if (args.isEmpty())
            throw UsageError{QStringLiteral("usage: mp4tags -option value ... file")};
        const QString path = args.last();
        const auto edits = tagEdits(args.mid(0, args.size() - 1));

        Mp4MovieFile movie = openMovie(path);
        Mp4Box moov = movie.moov();
        applyTagEdits(moov, edits);
        if (!(moov == std::as_const(movie).moov()))
            movie.commit([&](qint64) { return moov; });
        return 0;
    });
}

// ----------------------------------------------------------------- mp4chaps

int runChaps(const QStringList& args, QTextStream& out, QTextStream& err)
{
    return guarded(err, "mp4chaps", [&] {
        const QStringList flags = args.mid(0, args.size() - 1);
        const bool quickTime = flags.contains(QLatin1String("--chapter-qt"));
        const bool nero = flags.contains(QLatin1String("--chapter-nero"));
        if (args.size() != 3 || !flags.contains(QLatin1String("--import")) || quickTime == nero)
            throw UsageError{
                QStringLiteral("usage: mp4chaps --import --chapter-qt file | mp4chaps --import --chapter-nero file")};
        const QString path = args.last();

        const QString chapterPath = Mp4Chapters::chapterFilePath(path);
        QFile chapterFile(chapterPath);
        if (!chapterFile.open(QIODevice::ReadOnly))
            throw UsageError{QStringLiteral("cannot read the chapter file '%1': %2")
                                 .arg(chapterPath, chapterFile.errorString())};
        QString parseError;
        const auto chapters = Mp4Chapters::parseChapterText(chapterFile.readAll(), &parseError);
        if (!chapters)
            throw UsageError{QStringLiteral("%1: %2").arg(QFileInfo(chapterPath).fileName(), parseError)};

        Mp4MovieFile movie = openMovie(path);
        if (Mp4Chapters::firstAudioTrackId(movie.moov()) == 0)
            throw UsageError{QStringLiteral("'%1' has no audio track").arg(QFileInfo(path).fileName())};
        const Mp4Box original = movie.moov();

        // A player reads one kind or the other, so the kind not asked for is
        // written too when the file has it: both lists end the same, and a
        // Nero list too long to write is removed rather than left stale.
        // Chapter samples in a fragmented file's fragments are never taken
        // for the same list: the track is written anew without them.
        const bool writeQuickTime = quickTime
            || (Mp4Chapters::hasQuickTimeChapters(original)
                && (Mp4Chapters::quickTimeChaptersInFragments(movie)
                    || Mp4Chapters::readQuickTimeChapters(movie) != *chapters));
        const bool writeNero = nero || original.path({"udta", "chpl"}) != nullptr;
        if (writeNero && chapters->size() > Mp4Chapters::maxChplEntries)
            out << "mp4chaps: " << chapters->size() << " chapters are more than the " << Mp4Chapters::maxChplEntries
                << " a Nero chapter list can hold; no Nero chapters written, players use the QuickTime chapters"
                << Qt::endl;

        const quint32 timescale = movie.movieTimescale();
        const quint64 duration = movie.playingDuration();
        auto build = [&](qint64 dataOffset) {
            Mp4Box moov = original;
            if (writeQuickTime)
                Mp4Chapters::replaceQuickTimeChapters(moov, *chapters, timescale, duration, dataOffset);
            if (writeNero)
                Mp4Chapters::replaceChpl(moov, *chapters);
            return moov;
        };
        if (!writeQuickTime || chapters->isEmpty()) {
            const Mp4Box moov = build(-1);
            if (!(moov == original))
                movie.commit([&](qint64) { return moov; });
            return 0;
        }
        movie.commit(build, Mp4Chapters::quickTimeSamples(*chapters));
        return 0;
    });
}

int main(int argc, char** argv, int (*command)(const QStringList&, QTextStream&, QTextStream&))
{
    // A long book's moov is tens of megabytes, read, copied and written a
    // few times: kept in the heap once freed, its pages serve the next copy
    // instead of being mapped, zeroed and unmapped for each.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromUtf8(argv[i]));
    QTextStream out(stdout);
    QTextStream err(stderr);
    // The media library, which checks what a tool writes, is loaded while
    // the file is read, and says only what fails: its remarks on what it
    // reads past are no message of the tool's.
    std::thread loading([] {
        if (Libav::available())
            Libav::functions().av_log_set_level(AV_LOG_ERROR);
    });
    const int status = command(args, out, err);
    loading.join();
    out.flush();
    err.flush();
    return status;
}

} // namespace Mp4ToolCommands
