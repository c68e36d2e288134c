// Every failure named for what it is: a write refused for want of room is out
// of space on every road (never a damaged source, never answered with a
// re-encode on the full disk), and a damaged source is named by its own file
// with the seconds it lacks, never by a work file or by a cause not found.

#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/queue/QueueErrors.h"
#include "export/replace/FileOperations.h"
#include "export/service/DefaultExportService.h"
#include "export/strategies/OutOfSpace.h"
#include "export/strategies/StrategySupport.h"

#include "ExportRoadSupport.h"

#include "SmallVolume.h"
#include "TestMedia.h"
#include "model/ExportError.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/Localization.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

namespace roads = ExportRoadSupport;
using Cause = FFmpegAudioEncoder::FailureCause;

const char* causeName(Cause cause)
{
    switch (cause) {
    case Cause::outOfSpace: return "outOfSpace";
    case Cause::readOnlyVolume: return "readOnlyVolume";
    case Cause::permissionDenied: return "permissionDenied";
    case Cause::damagedSource: return "damagedSource";
    case Cause::unknown: return "unknown";
    }
    return "?";
}

// ffmpeg's standard error as it ran: the executable's own text, unfiltered.
QString ffmpegMessages(const QStringList& args, const QString& shellPrefix = {})
{
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    QStringList full{"-hide_banner", "-nostdin"};
    full << args;
    if (shellPrefix.isEmpty()) {
        run.start(TestMedia::ffmpegPath(), full);
    } else {
        run.start("sh", QStringList{"-c", shellPrefix + " exec \"$0\" \"$@\"", TestMedia::ffmpegPath()} + full);
    }
    EXPECT_TRUE(run.waitForFinished(60000));
    // (ffmpeg 5.1 exits with 0 when only the closing of its output fails.)
    return QString::fromUtf8(run.readAll());
}

} // namespace

// What ffmpeg 5.1 prints when a run fails, read for its cause. The texts are
// those the runs printed (a full tmpfs, a file size limit, a read-only mount,
// an unreadable input, garbage, a cut file, a zero timescale); the quota and
// the muxer's timestamp refusal are worded as ffmpeg words them.
TEST(FFmpegFailureReadingTest, RealMessagesAreReadForTheirCause)
{
    struct Case {
        const char* name;
        const char* messages;
        Cause cause;
    };
    const Case cases[] = {
        {"full disk at the trailer",
         "[ipod @ 0x5643ecdd1c80] Non-monotonous DTS in output stream 0:0; previous: 133120, current: 132300; "
         "changing to 133121. This may result in incorrect timestamps in the output file.\n"
         "Error writing trailer of full/out.m4a: No space left on device\n"
         "Error closing file full/out.m4a: No space left on device\n",
         Cause::outOfSpace},
        {"full disk at the header",
         "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device\n"
         "Error initializing output stream 0:0 -- \n",
         Cause::outOfSpace},
        {"full disk in a packet write",
         "av_interleaved_write_frame(): No space left on device\nError submitting a packet to the muxer: No space "
         "left on device\n",
         Cause::outOfSpace},
        {"quota used up",
         "Error writing trailer of out.m4a: Disk quota exceeded\nError closing file out.m4a: Disk quota exceeded\n",
         Cause::outOfSpace},
        {"file size limit",
         "Error writing trailer of big.m4a: File too large\nError closing file big.m4a: File too large\n",
         Cause::outOfSpace},
        {"error number form", "Error writing trailer of out.m4a: Error number -28 occurred (code: -28)\n",
         Cause::outOfSpace},
        {"read-only volume", "ro/o.m4a: Read-only file system\n", Cause::readOnlyVolume},
        {"input not readable", "/books/locked/a.m4a: Permission denied\n", Cause::permissionDenied},
        {"garbage input",
         "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55f19d82c940] Format mov,mp4,m4a,3gp,3g2,mj2 detected only with low score of "
         "1, misdetection possible!\n[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55f19d82c940] moov atom not found\n"
         "junk.m4a: Invalid data found when processing input\n",
         Cause::damagedSource},
        {"cut before its moov",
         "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x555c8c8d6940] moov atom not found\n"
         "endcut.m4a: Invalid data found when processing input\n",
         Cause::damagedSource},
        {"zero timescale", "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x562fe2c63940] Invalid mdhd time scale 0, defaulting to 1\n",
         Cause::damagedSource},
        {"timestamps going back",
         "[ipod @ 0x55d1f61fa000] Application provided invalid, non monotonically increasing dts to muxer in stream "
         "0: 133120 >= 132300\nav_interleaved_write_frame(): Invalid argument\n",
         Cause::damagedSource},
        {"plain failure", "Conversion failed!\n", Cause::unknown},
        {"warnings only",
         "[ipod @ 0x55d1f61fa000] Non-monotonous DTS in output stream 0:0; previous: 3, current: 0; changing to 4. "
         "This may result in incorrect timestamps in the output file.\n",
         Cause::unknown},
    };
    for (const Case& c : cases) {
        const auto reading = FFmpegAudioEncoder::readFailure(QString::fromUtf8(c.messages));
        EXPECT_STREQ(causeName(reading.cause), causeName(c.cause)) << c.name;
        FFmpegResult result;
        result.stderr_ = QString::fromUtf8(c.messages);
        EXPECT_EQ(FFmpegAudioEncoder::detectCorruptSource(result).isCorrupt, c.cause == Cause::damagedSource) << c.name;
        // Only a timescale that is wrong is called one.
        EXPECT_EQ(reading.reason.contains("timescale"), QString(c.name) == "zero timescale") << c.name;
    }
}

// The same reading over what this machine's ffmpeg prints, made here: /dev/full
// refuses every write with ENOSPC, a file size limit gives EFBIG, and the
// damaged inputs are cut or garbled from tones.
TEST(FFmpegFailureReadingTest, MessagesOfRealRunsAreReadForTheirCause)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tone = dir.filePath("tone.m4a");
    ASSERT_TRUE(TestMedia::makeTone(tone, 3));
    QFile original(tone);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    // The moov ends a file ffmpeg writes: cutting the tail loses it.
    QFile cut(dir.filePath("cut.m4a"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();
    QFile junk(dir.filePath("junk.m4a"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    for (int i = 0; i < 5000; ++i)
        junk.putChar(char((i * 7919) % 251));
    junk.close();
    QByteArray zero = bytes;
    const qsizetype mdhd = zero.indexOf("mdhd");
    ASSERT_GT(mdhd, 0);
    zero.replace(mdhd + 16, 4, QByteArray(4, '\0')); // version 0: flags, two dates, then the timescale
    QFile zeroScale(dir.filePath("zero.m4a"));
    ASSERT_TRUE(zeroScale.open(QIODevice::WriteOnly));
    zeroScale.write(zero);
    zeroScale.close();

    struct Case {
        const char* name;
        QStringList args;
        QString shellPrefix;
        Cause cause;
    };
    const QString copyTo = "-c copy -f ipod -y";
    const Case cases[] = {
        {"full device", QStringList{"-i", tone} + copyTo.split(' ') + QStringList{"/dev/full"}, {}, Cause::outOfSpace},
        {"file size limit", QStringList{"-i", tone} + copyTo.split(' ') + QStringList{dir.filePath("big.m4a")},
         "trap '' XFSZ; ulimit -f 8;", Cause::outOfSpace},
        {"garbage", QStringList{"-i", junk.fileName()} + copyTo.split(' ') + QStringList{dir.filePath("o1.m4a")}, {},
         Cause::damagedSource},
        {"cut", QStringList{"-i", cut.fileName()} + copyTo.split(' ') + QStringList{dir.filePath("o2.m4a")}, {},
         Cause::damagedSource},
        {"missing", QStringList{"-i", dir.filePath("absent.m4a")} + copyTo.split(' ') + QStringList{dir.filePath("o3.m4a")},
         {}, Cause::unknown},
    };
    for (const Case& c : cases) {
        const QString messages = ffmpegMessages(c.args, c.shellPrefix);
        EXPECT_STREQ(causeName(FFmpegAudioEncoder::readFailure(messages).cause), causeName(c.cause))
            << c.name << ":\n"
            << messages.toStdString();
    }
    // A zero timescale is only warned of (the run goes on): the warning names it.
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(TestMedia::ffmpegPath(), {"-hide_banner", "-nostdin", "-i", zeroScale.fileName(), "-f", "null", "-"});
    ASSERT_TRUE(run.waitForFinished(60000));
    const auto reading = FFmpegAudioEncoder::readFailure(QString::fromUtf8(run.readAll()));
    EXPECT_EQ(reading.cause, Cause::damagedSource);
    EXPECT_EQ(reading.reason, "invalid timescale");
}

// Out of space is recognised however it reaches the export, and only then.
TEST(OutOfSpaceTest, EveryCarrierOfAFullDiskIsRecognised)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool outOfSpace;
    };
    auto fileError = [](int code) {
        return std::make_exception_ptr(FileOperationError::fromErrno("Could not write", "/books/a.m4b", code));
    };
    const QString fullText = "Error writing trailer of /books/.a.m4b: No space left on device";
    const Case cases[] = {
        {"ENOSPC", fileError(ENOSPC), true},
        {"EDQUOT", fileError(EDQUOT), true},
        {"EFBIG", fileError(EFBIG), true},
        {"EACCES", fileError(EACCES), false},
        {"EROFS", fileError(EROFS), false},
        {"system error", std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "write")), true},
        {"ffmpeg text", std::make_exception_ptr(FFmpegEncoderError::executionFailed(fullText)), true},
        {"ffmpeg damage",
         std::make_exception_ptr(FFmpegEncoderError::executionFailed("a.m4a: Invalid data found when processing input")),
         false},
        {"copy failure carrying the text",
         std::make_exception_ptr(ExportError::corruptedSourceRequiresTranscode(fullText)), true},
        {"damaged source", std::make_exception_ptr(ExportError::corruptedSourceRequiresTranscode("moov atom not found")),
         false},
        {"wrapped", std::make_exception_ptr(ExportError::underlying(fileError(ENOSPC))), true},
        {"retry that met the full disk",
         std::make_exception_ptr(ExportError::transcodeFailedAfterRetry(
             std::make_exception_ptr(ExportError::corruptedSourceRequiresTranscode("moov atom not found")),
             fileError(ENOSPC))),
         true},
        {"the export's own case", std::make_exception_ptr(ExportError::outOfSpace("Books", 10, 1)), true},
        {"other", std::make_exception_ptr(std::runtime_error("mp4tags exited with 1")), false},
        {"none", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutOfSpace::isOutOfSpace(c.error), c.outOfSpace) << c.name;

    // The queue halts on the export's out-of-space error as on any full disk.
    const FailureClassification halt = QueueFailures::classify(std::make_exception_ptr(ExportError::outOfSpace("Books", 10, 1)));
    EXPECT_EQ(halt.errorClass, JobAttempt::ErrorClass::environment);
    EXPECT_EQ(halt.action, (FailureAction{FailureAction::Halt{QueueFailures::outOfSpaceText()}}));
    EXPECT_EQ(QueueFailures::classify(fileError(EFBIG)).action,
              (FailureAction{FailureAction::Halt{QueueFailures::outOfSpaceText()}}));
}

namespace {

// The out-of-space figures `error` carries; none when it is another error.
std::optional<ExportError::OutOfSpace> outOfSpaceFigures(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ExportError& e) {
        if (const auto* figures = std::get_if<ExportError::OutOfSpace>(&e.value()))
            return *figures;
    } catch (...) {
    }
    return std::nullopt;
}

// The first line of the out-of-space message, with `full`'s figures.
QString figuresLine(const ExportError::OutOfSpace& full)
{
    return "Not enough space on “" + full.volume + "”: " + byteSizeText(full.neededBytes) + " needed, "
        + byteSizeText(full.freeBytes) + " free.";
}

QList<Bookmark> partsBook(const QString& folder, int parts, double seconds)
{
    QDir().mkpath(folder);
    QList<Bookmark> book;
    for (int i = 0; i < parts; ++i) {
        const QString path = QDir(folder).filePath(QString("part%1.m4a").arg(i + 1));
        if (!TestMedia::makeTone(path, seconds, 44100, 2, {"-c:a", "aac", "-b:a", "128k"}))
            return {};
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(path);
        f.title = QString("Part %1").arg(i + 1);
        f.duration = roads::measuredSeconds(path);
        f.cachedCodec = "aac";
        f.cachedSampleRate = 44100;
        f.cachedChannels = 2;
        f.cachedBitrate = 128000;
        Bookmark b;
        b.title = QString("Chapter %1").arg(i + 1);
        b.tracks = {Track(f)};
        book.append(b);
    }
    return book;
}

qint64 bytesOf(const QList<Bookmark>& book)
{
    qint64 total = 0;
    for (const Bookmark& b : book)
        total += QFileInfo(b.tracks.first().url().toLocalFile()).size();
    return total;
}

} // namespace

// The copy road on a disk too small for the book: the join stops on the full
// disk, the user reads the volume, the room needed and the room free, and no
// re-encode is tried; the volume is left as it was.
TEST(FullDiskBuildTest, CopyRoadReportsSpaceAndEncodesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<Bookmark> book = partsBook(dir.filePath("src"), 3, 12);
    ASSERT_EQ(book.size(), 3);
    const qint64 bookBytes = bytesOf(book);
    // Room for about half of the book.
    const int volumeKB = int(bookBytes / 2 / 1024) + 64;
    SmallVolume volume(dir.filePath("small"), volumeKB);
    if (!volume.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here: " << strerror(volume.error());
    const QString before = roads::listing(dir.filePath("small")).join('\n');

    struct Road {
        const char* name;
        PassthroughPolicy policy;
        bool copies;
    };
    for (const Road& road : {Road{"copy", PassthroughPolicy::force, true},
                             Road{"automatic", PassthroughPolicy::automatic, true},
                             Road{"re-encode", PassthroughPolicy::disabled, false}}) {
        SCOPED_TRACE(road.name);
        auto service = roads::makeService(dir.filePath(QString("prefs-%1.ini").arg(road.name)));
        ExportSettings settings;
        settings.passthroughPolicy = road.policy;
        QStringList phases;
        const QUrl output = QUrl::fromLocalFile(dir.filePath("small/book.m4b"));
        auto& logger = ExportDiagnosticLogger::shared();
        ExportDiagnosticLogger::setLogFolder(dir.filePath("logs"));
        logger.startSilentSession();
        const auto outcome = roads::build(*service, book, {}, output, settings, {},
                                          [&](const ExportProgress& p) { phases << p.phase; });
        const QString log = logger.joinedLines();
        logger.endSession();
        ExportDiagnosticLogger::setLogFolder(QString());
        // The parts were joined in process and the join met the full disk.
        if (road.copies) {
            EXPECT_TRUE(log.contains("[Mux] the in-process join ran out of space")) << log.toStdString();
        }
        EXPECT_FALSE(log.contains("retrying with TranscodeStrategy")) << log.toStdString();
        ASSERT_TRUE(outcome);
        ASSERT_FALSE(outcome->succeeded());
        ExportError::Case value;
        try {
            std::rethrow_exception(outcome->error);
        } catch (const ExportError& e) {
            value = e.value();
        } catch (const std::exception& e) {
            FAIL() << "not an export error: " << e.what();
        }
        const auto* full = std::get_if<ExportError::OutOfSpace>(&value);
        ASSERT_TRUE(full) << localizedDescription(outcome->error).toStdString();
        EXPECT_EQ(full->volume, OutOfSpace::volumeName(dir.filePath("small")));
        EXPECT_GE(full->neededBytes, road.copies ? bookBytes : bookBytes / 2);
        EXPECT_GT(full->freeBytes, 0);
        EXPECT_LT(full->freeBytes, full->neededBytes);
        const QString text = localizedDescription(outcome->error);
        EXPECT_TRUE(text.startsWith("Not enough space on “" + full->volume + "”: ")) << text.toStdString();
        EXPECT_TRUE(text.contains(byteSizeText(full->neededBytes) + " needed, " + byteSizeText(full->freeBytes) + " free"))
            << text.toStdString();
        for (const char* word : {"corrupt", "timescale", "transcode", "Retry"})
            EXPECT_FALSE(text.contains(word, Qt::CaseInsensitive)) << word << ": " << text.toStdString();
        // No re-encode was started on the full disk.
        const QString encoding = StrategySupport::phaseText(StrategySupport::Phase::encoding);
        if (road.copies) {
            EXPECT_FALSE(phases.contains(encoding)) << phases.join(", ").toStdString();
        }
        // Nothing of the build is left on the small volume.
        EXPECT_EQ(roads::listing(dir.filePath("small")).join('\n'), before);
    }
}

// The room the check asks for before a build holds the book it lets
// through: white noise (the encoder's hardest case) at a low and a usual bit
// rate, mono and stereo, never comes out larger than the figure.
TEST(FullDiskBuildTest, TheRoomAskedForHoldsTheBuiltBook)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QList<Bookmark> book;
    for (int i = 0; i < 2; ++i) {
        const QString path = dir.filePath(QString("src/noise%1.mp3").arg(i + 1));
        QDir().mkpath(dir.filePath("src"));
        ASSERT_TRUE(TestMedia::runFFmpeg({"-y", "-f", "lavfi", "-i",
                                          "anoisesrc=color=white:amplitude=0.5:sample_rate=48000:duration=20", "-ac",
                                          "2", "-c:a", "libmp3lame", "-b:a", "192k", path}));
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(path);
        f.title = QString("Part %1").arg(i + 1);
        f.duration = roads::measuredSeconds(path);
        Bookmark b;
        b.title = QString("Chapter %1").arg(i + 1);
        b.tracks = {Track(f)};
        book.append(b);
    }
    struct Case {
        int kbps;
        ChannelSetting channels;
    };
    auto service = roads::makeService(dir.filePath("prefs.ini"));
    int n = 0;
    for (const Case c : {Case{32, ChannelSetting::mono}, Case{32, ChannelSetting::stereo},
                         Case{64, ChannelSetting::stereo}, Case{128, ChannelSetting::stereo}}) {
        SCOPED_TRACE(QString("%1 kbps, %2 channel(s)").arg(c.kbps).arg(c.channels == ChannelSetting::mono ? 1 : 2)
                         .toStdString());
        ExportSettings settings;
        settings.passthroughPolicy = PassthroughPolicy::disabled;
        settings.cbrBitrateKbps = c.kbps;
        settings.channels = c.channels;
        const std::optional<qint64> needed = DefaultExportService::encodedOutputBytes(book, settings);
        ASSERT_TRUE(needed);
        const QString output = dir.filePath(QString("out/book%1.m4b").arg(++n));
        QDir().mkpath(dir.filePath("out"));
        const auto outcome = roads::build(*service, book, {}, QUrl::fromLocalFile(output), settings);
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
        EXPECT_LE(QFileInfo(output).size(), *needed);
    }
}

// A full disk met by the join, with the interface in Russian, German and
// Japanese: Qt then words the failed write in that language, and the build
// still tells it by the write's own code. On the copy road the parts are not
// joined a second time (no ffmpeg run), on the re-encode road the join's
// failure is not passed on as its text; either way the user reads the
// out-of-space message with the volume and both figures, in the chosen
// language, the queue halts on it, and nothing is left on the volume.
TEST(FullDiskBuildTest, AFullDiskDuringTheJoinIsToldInEveryLanguage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<Bookmark> book = partsBook(dir.filePath("src"), 3, 12);
    ASSERT_EQ(book.size(), 3);
    const qint64 bookBytes = bytesOf(book);
    auto& localization = Localization::shared();
    const QString languageBefore = localization.language();

    struct Road {
        const char* name;
        PassthroughPolicy policy;
        bool copies;
    };
    int n = 0;
    for (const char* language : {"ru", "de", "ja"}) {
        for (const Road& road : {Road{"copy", PassthroughPolicy::force, true},
                                 Road{"re-encode", PassthroughPolicy::disabled, false}}) {
            SCOPED_TRACE(std::string(language) + ", " + road.name);
            const QString small = dir.filePath(QString("small%1").arg(++n));
            // The copy road gets room for about half of the book; the
            // re-encode road a volume that claims more room than it has, so
            // that the check before the build lets it through to the join.
            SmallVolume volume(small, road.copies ? int(bookBytes / 2 / 1024) + 64 : 64);
            if (!volume.mounted())
                GTEST_SKIP() << "no tmpfs can be mounted here: " << strerror(volume.error());
            if (!road.copies)
                volume.claimFree(qint64(1) << 40);
            localization.setLanguage(QString::fromLatin1(language));
            auto service = roads::makeService(dir.filePath(QString("prefs-%1.ini").arg(n)));
            ExportSettings settings;
            settings.passthroughPolicy = road.policy;
            QStringList phases;
            auto& logger = ExportDiagnosticLogger::shared();
            ExportDiagnosticLogger::setLogFolder(dir.filePath("logs"));
            logger.startSilentSession();
            const int encodersBefore = TestMedia::encoderRuns();
            const auto outcome = roads::build(*service, book, {}, QUrl::fromLocalFile(QDir(small).filePath("book.m4b")),
                                              settings, {}, [&](const ExportProgress& p) { phases << p.phase; });
            const int encoders = TestMedia::encoderRuns() - encodersBefore;
            const QString log = logger.joinedLines();
            logger.endSession();
            ExportDiagnosticLogger::setLogFolder(QString());

            ASSERT_TRUE(outcome);
            ASSERT_FALSE(outcome->succeeded());
            std::optional<ExportError::OutOfSpace> full;
            try {
                std::rethrow_exception(outcome->error);
            } catch (const ExportError& e) {
                if (const auto* figures = std::get_if<ExportError::OutOfSpace>(&e.value()))
                    full = *figures;
            } catch (...) {
            }
            const QString text = localizedDescription(outcome->error);
            ASSERT_TRUE(full) << text.toStdString() << "\n" << log.toStdString();
            EXPECT_EQ(full->volume, OutOfSpace::volumeName(small));
            EXPECT_GT(full->neededBytes, 64 * 1024);
            EXPECT_GE(full->freeBytes, 0);
            // The message in the chosen language, with both figures.
            EXPECT_EQ(text, localizedDescription(std::make_exception_ptr(ExportError(*full))));
            EXPECT_TRUE(text.contains(byteSizeText(full->neededBytes))) << text.toStdString();
            EXPECT_TRUE(text.contains(byteSizeText(full->freeBytes))) << text.toStdString();
            EXPECT_FALSE(text.contains("Joining", Qt::CaseInsensitive)) << text.toStdString();
            EXPECT_EQ(QueueFailures::classify(outcome->error).action,
                      (FailureAction{FailureAction::Halt{QueueFailures::outOfSpaceText()}}));
            // Joined once: no retry, no other join after the full disk.
            EXPECT_FALSE(log.contains("retrying with TranscodeStrategy")) << log.toStdString();
            EXPECT_FALSE(log.contains("joining again")) << log.toStdString();
            if (road.copies) {
                EXPECT_TRUE(log.contains("[Mux] the in-process join ran out of space")) << log.toStdString();
                EXPECT_EQ(encoders, 0) << log.toStdString();
                EXPECT_FALSE(phases.contains(StrategySupport::phaseText(StrategySupport::Phase::encoding)));
            }
            EXPECT_EQ(roads::listing(small), QStringList());
        }
    }
    localization.setLanguage(languageBefore);
}

// On every encoding road a book that cannot fit is refused before its first
// encoder starts, whatever its length, with the volume and both figures; the
// volume is left as it was, without even the per-chapter road's folder. When
// the estimate is wrong and the volume fills during the build, the late
// check still tells it, and nothing is left behind either.
TEST(FullDiskBuildTest, EncodingRoadsAreRefusedBeforeAnyEncoderStarts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<Bookmark> book = partsBook(dir.filePath("src"), 3, 12);
    ASSERT_EQ(book.size(), 3);

    enum class Road { reencode, perChapter, split };
    struct Case {
        const char* name;
        Road road;
        bool estimateTooLow; // the volume claims room it does not have
    };
    const Case cases[] = {
        {"re-encode", Road::reencode, false},
        {"one file per chapter", Road::perChapter, false},
        {"split into parts", Road::split, false},
        {"re-encode, estimate too low", Road::reencode, true},
        {"one file per chapter, estimate too low", Road::perChapter, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString small = dir.filePath(QString("small%1").arg(++n));
        SmallVolume volume(small, 64);
        if (c.estimateTooLow) {
            if (!volume.mounted()) {
                std::cout << "[ SKIPPED  ] " << c.name << ": no tmpfs can be mounted here\n";
                continue;
            }
            volume.claimFree(qint64(1) << 40);
        } else {
            volume.standIn();
        }
        auto service = roads::makeService(dir.filePath(QString("prefs-%1.ini").arg(n)));
        ExportSettings settings;
        settings.passthroughPolicy = PassthroughPolicy::disabled;
        QUrl output = QUrl::fromLocalFile(QDir(small).filePath("book.m4b"));
        if (c.road == Road::perChapter) {
            settings.outputFormat = OutputFormat::mp3;
            output = QUrl::fromLocalFile(QDir(small).filePath("Book"));
        } else if (c.road == Road::split) {
            settings.splitMode = SplitMode::bySize;
            settings.splitSizeMB = 1;
            output = QUrl::fromLocalFile(small);
        }
        QStringList phases;
        auto& logger = ExportDiagnosticLogger::shared();
        logger.startSilentSession();
        const int encodersBefore = TestMedia::encoderRuns();
        const auto outcome = roads::build(*service, book, {}, output, settings, {},
                                          [&](const ExportProgress& p) { phases << p.phase; });
        const int encoders = TestMedia::encoderRuns() - encodersBefore;
        const QString log = logger.joinedLines();
        logger.endSession();

        ASSERT_TRUE(outcome);
        ASSERT_FALSE(outcome->succeeded());
        const std::optional<ExportError::OutOfSpace> full = outOfSpaceFigures(outcome->error);
        ASSERT_TRUE(full) << localizedDescription(outcome->error).toStdString();
        // A build refused before it began does not say it ran out; one that
        // ran out on the way does.
        const QString said = localizedDescription(outcome->error);
        EXPECT_EQ(said.contains("ran out of space while building"), c.estimateTooLow) << said.toStdString();
        EXPECT_EQ(said.contains("Nothing has been written: the build did not start."), !c.estimateTooLow)
            << said.toStdString();
        if (c.estimateTooLow) {
            EXPECT_GT(encoders, 0);
        } else {
            EXPECT_EQ(encoders, 0) << log.toStdString();
            EXPECT_TRUE(phases.isEmpty()) << phases.join(", ").toStdString();
            EXPECT_EQ(full->volume, OutOfSpace::volumeName(small));
            EXPECT_GT(full->neededBytes, 64 * 1024);
            EXPECT_GE(full->freeBytes, 0);
            EXPECT_LT(full->freeBytes, full->neededBytes);
            const QString text = localizedDescription(outcome->error);
            EXPECT_TRUE(text.startsWith(figuresLine(*full))) << text.toStdString();
        }
        EXPECT_EQ(roads::listing(small), QStringList()) << c.name;
    }
}

namespace {

// A tone whose index stands at its front, cut to `share` of its bytes: it
// still claims its whole length.
QString cutFrontIndexed(const QString& path, double seconds, double share)
{
    if (!TestMedia::makeTone(path, seconds, 44100, 2, {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.resize(qint64(double(file.size()) * share)))
        return {};
    return path;
}

Bookmark chapterOf(const QString& path, double claimed, int index)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(path);
    f.title = QString("Part %1").arg(index + 1);
    f.duration = claimed;
    f.cachedCodec = "aac";
    f.cachedSampleRate = 44100;
    f.cachedChannels = 2;
    f.cachedBitrate = 64000;
    Bookmark b;
    b.title = QString("Chapter %1").arg(index + 1);
    b.tracks = {Track(f)};
    b.duration = claimed;
    return b;
}

} // namespace

// A damaged source is named by its own file with the seconds it lacks of the
// seconds it claims, on every road and for a book of one file too; no text
// names a work file or a timescale that was never wrong.
TEST(DamagedSourceNamingTest, ACutSourceIsNamedWithItsSecondsOnEveryRoad)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dir.filePath("out"));
    struct Road {
        const char* name;
        int parts;      // the second part (or the only one) is cut
        PassthroughPolicy policy;
        OutputFormat format;
    };
    const Road roadsToTry[] = {
        {"one file copied whole", 1, PassthroughPolicy::automatic, OutputFormat::m4b},
        {"one file re-encoded", 1, PassthroughPolicy::disabled, OutputFormat::m4b},
        {"parts joined by copy", 3, PassthroughPolicy::force, OutputFormat::m4b},
        {"parts re-encoded", 3, PassthroughPolicy::disabled, OutputFormat::m4b},
    };
    int n = 0;
    for (const Road& road : roadsToTry) {
        SCOPED_TRACE(road.name);
        const QString folder = dir.filePath(QString("src%1").arg(++n));
        QDir().mkpath(folder);
        QList<Bookmark> book;
        QString cutName;
        for (int i = 0; i < road.parts; ++i) {
            const bool cut = road.parts == 1 || i == 1;
            const QString path = QDir(folder).filePath(cut ? "front-cut.m4a" : QString("whole%1.m4a").arg(i));
            const double seconds = cut ? 10 : 2;
            ASSERT_TRUE(TestMedia::makeTone(path, seconds, 44100, 2,
                                            {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}));
            const double claimed = roads::measuredSeconds(path);
            if (cut) {
                ASSERT_FALSE(cutFrontIndexed(path, seconds, 0.6).isEmpty());
                cutName = QFileInfo(path).fileName();
                ASSERT_NEAR(roads::measuredSeconds(path), claimed, 0.1) << "the index still claims the whole length";
            }
            book.append(chapterOf(path, claimed, i));
        }
        ExportSettings settings;
        settings.passthroughPolicy = road.policy;
        settings.outputFormat = road.format;
        settings.cbrBitrateKbps = 64;
        auto service = roads::makeService(dir.filePath(QString("prefs%1.ini").arg(n)));
        const QUrl output = QUrl::fromLocalFile(dir.filePath(QString("out/book%1.m4b").arg(n)));
        const auto outcome = roads::build(*service, book, {}, output, settings);
        ASSERT_TRUE(outcome);
        ASSERT_FALSE(outcome->succeeded()) << "a book about 4 s short passed as whole";
        const QString text = localizedDescription(outcome->error);
        EXPECT_TRUE(text.contains("“" + cutName + "”")) << text.toStdString();
        // About 4 s of the 10 s are gone; the text gives both.
        const QRegularExpression seconds("(\\d+\\.\\d) s of its (\\d+\\.\\d) s");
        const auto match = seconds.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        EXPECT_NEAR(match.captured(1).toDouble(), 4.0, 1.0) << text.toStdString();
        EXPECT_NEAR(match.captured(2).toDouble(), 10.0, 0.2) << text.toStdString();
        for (const char* word : {"tolvane-part", "timescale", "mp4tags", "not a usable MP4"})
            EXPECT_FALSE(text.contains(word)) << word << ": " << text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(output.toLocalFile()));
    }
}

// A book the chapter road builds decodes every chapter into the work area
// before it encodes: the room it asks for counts those files on the work
// area's volume (beside the output there when both are one volume), so a book
// they would not fit is refused before anything is written, naming that
// volume and what it needs there, and built when they fit. A book the
// gapless road builds asks for what it always did.
TEST(FullDiskBuildTest, TheChapterRoadAsksForRoomForItsDecodedChapters)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<Bookmark> book = partsBook(dir.filePath("src"), 2, 2);
    ASSERT_EQ(book.size(), 2);
    const QByteArray savedTmp = qgetenv("TMPDIR");

    struct Case {
        const char* name;
        bool chapterRoad;   // else the gapless road
        bool oneVolume;     // the work area on the output's volume, else on a volume of its own
        bool decodedFit;    // the small volume holds the decoded chapters too
    };
    const Case cases[] = {
        {"chapter road, one volume, no room", true, true, false},
        {"chapter road, one volume, room", true, true, true},
        {"chapter road, work area apart, no room", true, false, false},
        {"chapter road, work area apart, room", true, false, true},
        {"gapless road, one volume", false, true, false},
        {"gapless road, work area apart", false, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSettings settings;
        settings.passthroughPolicy = PassthroughPolicy::disabled;
        // 44.1 kHz sources built at 48 kHz take the chapter road.
        if (c.chapterRoad)
            settings.sampleRate = SampleRateOption::hz48000;
        const qint64 output = DefaultExportService::encodedOutputBytes(book, settings).value_or(-1);
        ASSERT_GT(output, 0);
        double seconds = 0;
        for (const Bookmark& b : book)
            seconds += b.tracks.first().duration();
        const qint64 decoded = FFmpegAudioEncoder::decodedChapterBytes(seconds, 48000, 2, int(book.size()));
        // What the build asked for before: its output, and its encoded parts in the work area.
        const qint64 before = c.oneVolume ? 2 * output : output;
        const qint64 room = c.decodedFit ? before + decoded + 512 * 1024 : before + decoded / 2;

        const QString small = dir.filePath(QString("small%1").arg(++n));
        SmallVolume volume(small, int(room / 1024));
        if (!volume.mounted()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": no tmpfs can be mounted here\n";
            continue;
        }
        const QString outFolder = c.oneVolume ? small : dir.filePath(QString("out%1").arg(n));
        QDir().mkpath(outFolder);
        const QString work = QDir(small).filePath("tmp");
        QDir().mkpath(work);
        qputenv("TMPDIR", work.toUtf8());
        const QUrl outputURL = QUrl::fromLocalFile(QDir(outFolder).filePath("book.m4b"));

        auto service = roads::makeService(dir.filePath(QString("prefs-%1.ini").arg(n)));
        auto& logger = ExportDiagnosticLogger::shared();
        logger.startSilentSession();
        const auto outcome = roads::build(*service, book, {}, outputURL, settings);
        const QString log = logger.joinedLines();
        logger.endSession();
        qputenv("TMPDIR", savedTmp);

        ASSERT_TRUE(outcome);
        EXPECT_EQ(log.contains("Chapter road: up to"), c.chapterRoad) << log.toStdString();
        const bool refused = c.chapterRoad && !c.decodedFit;
        if (!refused) {
            EXPECT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString()
                                              << log.toStdString();
            EXPECT_GT(roads::measuredSeconds(outputURL.toLocalFile()), seconds - 0.1);
            continue;
        }
        ASSERT_FALSE(outcome->succeeded());
        const std::optional<ExportError::OutOfSpace> full = outOfSpaceFigures(outcome->error);
        ASSERT_TRUE(full) << localizedDescription(outcome->error).toStdString();
        EXPECT_TRUE(full->refusedBeforeStart);
        EXPECT_EQ(full->volume, OutOfSpace::volumeName(small));
        // (With the room kept for the tags at the front of the output, a few kilobytes.)
        EXPECT_GE(full->neededBytes, before + decoded);
        EXPECT_LT(full->neededBytes, before + decoded + 16 * 1024);
        EXPECT_LT(full->freeBytes, full->neededBytes);
        const QString text = localizedDescription(outcome->error);
        EXPECT_TRUE(text.startsWith(figuresLine(*full))) << text.toStdString();
        EXPECT_TRUE(text.contains("Nothing has been written: the build did not start.")) << text.toStdString();
        // Nothing written: no output, no decoded chapter left in the work area.
        EXPECT_FALSE(QFileInfo::exists(outputURL.toLocalFile()));
        QStringList left;
        QDirIterator it(work, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        EXPECT_EQ(left, QStringList());
        EXPECT_EQ(QDir(outFolder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}
