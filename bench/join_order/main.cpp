// Times the in-process join of one long AAC part (30 minutes by default;
// --minutes N) whose packets are stored in playing order, against copies of
// it whose packets are stored out of order: each packet its own chunk, the
// chunks reversed, split into even and odd halves, or laid out in runs of 16
// from last to first. Every join of a copy must write the very bytes the join
// of the ordered part writes, and take at most twice its time (goal). Each
// join runs --rounds N times (at least 3); the median and the range are
// printed. The exit status is 1 when a join fails, differs or misses the goal.

#include "export/encoding/GaplessJoin.h"
#include "ReorderedMp4.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double goalRatio = 2.0;

QString ffmpeg()
{
    const QString shipped = QStringLiteral(TOLVANE_TOOLS_DIR "/ffmpeg-x86_64");
    return QFile::exists(shipped) ? shipped : QStringLiteral("ffmpeg");
}

QByteArray hashOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

struct Timing {
    double median = 0, low = 0, high = 0;
};

Timing summary(std::vector<double> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    return {seconds[seconds.size() / 2], seconds.front(), seconds.back()};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int minutes = 30;
    int rounds = 3;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--minutes"))
            minutes = std::max(1, args[i + 1].toInt());
        if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(3, args[i + 1].toInt());
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString ordered = dir.filePath(QStringLiteral("ordered.m4a"));
    std::printf("making a %d-minute AAC part...\n", minutes);
    std::fflush(stdout);
    QProcess make;
    make.start(ffmpeg(), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(minutes * 60),
                          QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                          QStringLiteral("-b:a"), QStringLiteral("64k"), QStringLiteral("-y"), ordered});
    if (!make.waitForFinished(-1) || make.exitCode() != 0) {
        std::printf("ffmpeg failed: %s\n", make.readAllStandardError().constData());
        return 1;
    }

    struct Layout {
        const char* name;
        QString path;
    };
    QList<Layout> layouts{{"in order", ordered}};
    qsizetype packets = 0;
    for (const auto& [name, order] : {std::pair{"reversed", ReorderedMp4::Order::reversed},
                                      std::pair{"halves", ReorderedMp4::Order::halves},
                                      std::pair{"runs of 16, last first", ReorderedMp4::Order::blocks}}) {
        const QString path = dir.filePath(QStringLiteral("%1.m4a").arg(int(order)));
        packets = ReorderedMp4::write(ordered, path, order);
        if (packets <= 0) {
            std::printf("cannot write the %s copy\n", name);
            return 1;
        }
        layouts.append({name, path});
    }
    std::printf("%lld packets, %lld bytes\n\n", qint64(packets), qint64(QFileInfo(ordered).size()));

    bool ok = true;
    QByteArray reference;
    double orderedMedian = 0;
    for (const Layout& layout : layouts) {
        std::vector<double> seconds;
        const QString output = dir.filePath(QStringLiteral("joined.m4a"));
        for (int r = 0; r < rounds; ++r) {
            QFile::remove(output);
            QElapsedTimer timer;
            timer.start();
            const QString error = GaplessJoin::join({{layout.path, 0, packets, packets}}, output);
            seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
            if (!error.isEmpty()) {
                std::printf("%s: the join failed: %s\n", layout.name, qPrintable(error));
                return 1;
            }
        }
        const QByteArray hash = hashOf(output);
        if (reference.isEmpty())
            reference = hash;
        const bool same = hash == reference;
        const Timing t = summary(seconds);
        if (orderedMedian == 0)
            orderedMedian = t.median;
        const double ratio = t.median / orderedMedian;
        const bool fast = ratio <= goalRatio;
        ok = ok && same && fast;
        std::printf("%-24s %7.3f s (%.3f–%.3f)  ×%.2f of in order  %s%s\n", layout.name, t.median, t.low, t.high, ratio,
                    same ? "same bytes" : "DIFFERENT BYTES", fast ? "" : "  MISSES THE GOAL");
    }
    return ok ? 0 : 1;
}
