// What large catalogue answers cost the window. The lookup sheet (offscreen)
// over a catalogue that answers from memory, each answer read as the Audible
// source reads it (on a worker thread): a product whose title is 2 MB without
// a space, its record grown to 7.3 MB with a genre of 300,000 characters,
// and a chapter list of 10,000 chapters (1 MB). Reports, per round, the
// longest stretch of the GUI thread's own processor time between two turns
// of its event loop (the goal: 100 ms at most), and the time from selecting
// the row to its 10,000 chapters shown (the goal: 0.5 s). A report, not a
// timed test.
//   build/bench/lookup_answers [rounds] [--chapter-title-mb N]
// With --chapter-title-mb the first chapter's title is N MB without a space,
// and the book holds the 10,000 chapters, so Apply hands over every name: the
// stall of Apply is reported too. With QT_QPA_PLATFORM=xcb on an X server
// with a window manager, the sheet's real window is pinged 20 times a second
// and its longest unanswered ping is printed beside each figure.
// With --cover-mb N the row's cover address answers, from a server on this
// machine, a PNG of N MB sent without a length (over the 20 MB cap it is
// refused as it streams in), and the time to the cover's end is reported.
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "lookup/AudibleSearchService.h"
#include "lookup/LookupDecoding.h"
#include "lookup/LookupJson.h"
#include "ui/lookup/MetadataLookupViewModel.h"
#include "ui/lookup/detail/LookupCoverPreview.h"
#include "ui/lookup/preview/LookupChapterPreviewList.h"
#include "ui/lookup/sheet/MetadataLookupView.h"
#include "WindowPing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QBuffer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

namespace {

double threadMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// The GUI thread's longest stretch between two turns of the event loop.
class LoopProbe {
public:
    LoopProbe() : m_last(threadMs())
    {
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = threadMs();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    double longest() const { return std::max(m_longest, threadMs() - m_last); }

private:
    QTimer m_timer;
    double m_last;
    double m_longest = 0;
};

bool waitFor(const std::function<bool()>& done, int ms = 120000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

QByteArray repeated(const QByteArray& piece, qsizetype size)
{
    QByteArray out;
    out.reserve(size + piece.size());
    while (out.size() < size)
        out += piece;
    return out;
}

const QString asin = QStringLiteral("B0BENCH001");

// The answers, as bodies.
QByteArray productsBody(qsizetype titleBytes)
{
    return R"({"products": [{"asin": "B0BENCH001", "title": ")" + repeated("HarryPotterAndTheChamberOfSecrets", titleBytes)
        + R"(", "authors": [{"name": "J.K. Rowling"}], "narrators": [{"name": "Hugh Laurie"}], "language": "english",
           "runtime_length_min": 577, "release_date": "2025-12-16"}]})";
}

QByteArray recordBody(qsizetype summaryBytes)
{
    return R"({"asin": "B0BENCH001", "title": "Chamber", "genres": [{"asin": "1", "name": ")"
        + repeated("Science Fiction ", summaryBytes * 3 / 70) + R"(", "type": "genre"}], "summary": "<p>)"
        + repeated("Ryland Grace is the sole survivor on a desperate, last-chance mission. ", summaryBytes)
        + R"(</p>", "language": "english", "releaseDate": "2021-05-04T00:00:00.000Z"})";
}

QByteArray chaptersBody(qsizetype firstTitleBytes, int count = 10'000)
{
    std::string list;
    for (int i = 0; i < count; ++i)
        list += (i ? "," : "") + std::string(R"({"lengthMs": 60000, "startOffsetMs": )") + std::to_string(i * 60'000LL)
            + R"(, "startOffsetSec": )" + std::to_string(i * 60) + R"(, "title": "Chapter )" + std::to_string(i + 1)
            + (i == 0 && firstTitleBytes > 0 ? repeated("Prologue", firstTitleBytes).toStdString() : std::string())
            + R"("})";
    return R"({"asin": "B0BENCH001", "runtimeLengthMs": 600000000, "chapters": [)" + QByteArray::fromStdString(list)
        + "]}";
}

// The Audible source answering from memory, each answer read on a worker.
class MemoryAudible final : public MetadataSearchProvider {
public:
    MemoryAudible(QByteArray products, QByteArray record, QByteArray chapters, std::optional<QUrl> cover = {})
        : m_products(std::move(products)), m_record(std::move(record)), m_chapters(std::move(chapters)),
          m_cover(std::move(cover))
    {
    }
    MetadataSource source() const override { return MetadataSource::audible; }
    AsyncTask<QList<LookupRelease>> search(QString) override
    {
        // Each wait in a statement of its own: the compiler mishandles the
        // temporaries of a wait inside a larger expression.
        const QByteArray body = m_products;
        const std::optional<QUrl> cover = m_cover;
        AsyncTask<QList<LookupRelease>> reading = LookupDecoding::offGuiThread<QList<LookupRelease>>([body, cover] {
            QList<LookupRelease> releases = AudibleSearchService::decodeCatalogPage(body).releases;
            for (LookupRelease& release : releases)
                release.coverHighResURL = cover;
            return releases;
        });
        co_return co_await reading;
    }
    AsyncTask<QList<LookupRelease>> searchMore(QString, int) override { co_return QList<LookupRelease> {}; }
    AsyncTask<LookupChapterList> fetchTracks(QString id) override
    {
        const QByteArray body = m_chapters;
        AsyncTask<QList<LookupTrack>> reading = LookupDecoding::offGuiThread<QList<LookupTrack>>(
            [body, id] { return AudibleSearchService::decodeChapters(body, id); });
        co_return co_await reading;
    }
    AsyncTask<std::optional<QByteArray>> fetchCover(QString) override { co_return std::nullopt; }
    AsyncTask<std::optional<LookupRelease>> fetchDetails(QString) override
    {
        const QByteArray body = m_record;
        AsyncTask<std::optional<LookupRelease>> reading = LookupDecoding::offGuiThread<std::optional<LookupRelease>>([body] {
            return AudibleSearchService::releaseFromAudnexus(AudnexusBookResponse::fromJson(LookupJson::parseBody(body)));
        });
        co_return co_await reading;
    }

private:
    QByteArray m_products;
    QByteArray m_record;
    QByteArray m_chapters;
    std::optional<QUrl> m_cover;
};

// A PNG of noise of about `megabytes` MB.
QByteArray noisePng(double megabytes)
{
    const int side = std::max(16, int(std::sqrt(megabytes * 1048576.0 / 3.0)));
    QImage image(side, side, QImage::Format_RGB888);
    for (int y = 0; y < side; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < side * 3; ++x)
            line[x] = uchar(QRandomGenerator::global()->generate());
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return png;
}

// Answers every request on its own thread with `body`, sent without a
// Content-Length (the body ends when the connection closes).
class CoverServer : public QObject {
public:
    explicit CoverServer(QByteArray body) : m_body(std::move(body))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->property("head").toByteArray() + socket->readAll();
                    socket->setProperty("head", head);
                    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    // Once the sheet has shown the rest, so the cover's cost stands alone.
                    QTimer::singleShot(answerDelayMs, socket, [this, socket] {
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
                        socket->write(m_body);
                        socket->disconnectFromHost();
                    });
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    static constexpr int answerDelayMs = 1000;

private:
    QByteArray m_body;
    QTcpServer m_server {this}; // a child, so it moves to the server's thread
};

// Sends every request to the cover server.
class ToCoverServer final : public QNetworkAccessManager {
public:
    ToCoverServer(quint16 port, QObject* parent) : QNetworkAccessManager(parent), m_port(port) { }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& original, QIODevice* data) override
    {
        QNetworkRequest request(original);
        QUrl local = original.url();
        local.setScheme(QStringLiteral("http"));
        local.setHost(QStringLiteral("127.0.0.1"));
        local.setPort(m_port);
        request.setUrl(local);
        return QNetworkAccessManager::createRequest(op, request, data);
    }

private:
    quint16 m_port;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const QStringList arguments = app.arguments();
    const int rounds = argc > 1 && arguments.at(1).at(0).isDigit() ? std::max(1, atoi(argv[1])) : 3;
    double titleMB = 0;
    if (const qsizetype at = arguments.indexOf("--chapter-title-mb"); at >= 0 && at + 1 < arguments.size())
        titleMB = std::clamp(arguments.at(at + 1).toDouble(), 0.0, 64.0);
    double coverMB = 0;
    if (const qsizetype at = arguments.indexOf("--cover-mb"); at >= 0 && at + 1 < arguments.size())
        coverMB = std::clamp(arguments.at(at + 1).toDouble(), 0.0, 256.0);
    std::unique_ptr<CoverServer> coverServer;
    QThread serverThread;
    std::optional<QUrl> coverURL;
    if (coverMB > 0) {
        const QByteArray png = noisePng(coverMB);
        std::printf("cover: PNG of %.1f MB, sent without a length\n", png.size() / 1048576.0);
        coverServer = std::make_unique<CoverServer>(png);
        serverThread.start();
        coverServer->moveToThread(&serverThread);
        coverURL = QUrl(QStringLiteral("https://m.media-amazon.com/images/I/bench-cover.png"));
    }
    // With a cover the other answers are small, so what is seen is the cover's.
    const int chapterCount = coverMB > 0 ? 10 : 10'000;
    const QByteArray products = productsBody(coverMB > 0 ? 40 : 2'000'000);
    const QByteArray record = recordBody(coverMB > 0 ? 400 : 7'000'000);
    const QByteArray chapters = chaptersBody(qsizetype(titleMB * 1048576), chapterCount);
    std::printf("answers: products %.1f MB, record %.1f MB, chapters %.1f MB\n", products.size() / 1048576.0,
                record.size() / 1048576.0, chapters.size() / 1048576.0);

    double worstBusy = 0;
    double worstChapters = 0;
    for (int round = 1; round <= rounds; ++round) {
        QTemporaryDir dir;
        BookMetadataStore book;
        book.update([](BookMetadataFields& f) { f.title = QStringLiteral("Chamber of Secrets"); });
        auto bookmarks = std::make_shared<BookmarksStore>();
        // A book of the answer's 10,000 chapters: the names then apply.
        if (titleMB > 0) {
            QList<Bookmark> book;
            for (int i = 0; i < chapterCount; ++i) {
                Bookmark chapter;
                chapter.id = QUuid::createUuid();
                chapter.title = QStringLiteral("Part %1").arg(i + 1);
                chapter.duration = 60;
                book.append(chapter);
            }
            bookmarks->setBookmarks(book);
        }
        MetadataLookupEnvironment environment;
        environment.settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        environment.tmdbAccessKey = [] { return std::optional<QString>(); };
        environment.makeProviders = [&](LookupRequestScope&, AudibleMarketplace) {
            return LookupProviderList {std::make_shared<MemoryAudible>(products, record, chapters, coverURL)};
        };
        if (coverServer) {
            const quint16 port = coverServer->port();
            environment.imageManager = [port](QObject* parent) { return new ToCoverServer(port, parent); };
        }
        auto* vm = new MetadataLookupViewModel(book, bookmarks, nullptr, environment);
        MetadataLookupView::Hooks hooks;
        hooks.settings = environment.settings;
        qsizetype appliedNames = -1;
        hooks.onApply = [&](const MetadataLookupResult& result) {
            appliedNames = result.chapterNames ? result.chapterNames->size() : 0;
        };
        auto* view = new MetadataLookupView(vm, hooks);
        view->resize(900, 700);

        LoopProbe probe;
        QElapsedTimer clock;
        clock.start();
        view->show();
        std::unique_ptr<windowping::Pinger> ping;
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            ping = std::make_unique<windowping::Pinger>(uint32_t(view->winId()));
            if (!ping->running())
                ping.reset();
        }
        // The search selects the row; its record and chapters follow.
        const bool shown = waitFor([&] {
            return vm->selectedRelease() && vm->selectedRelease()->genre && (coverServer || !vm->isLoadingDetails())
                && view->chapterList()->model()->rowCount() == chapterCount;
        });
        const double chaptersMs = double(clock.elapsed());
        if (coverServer) {
            // From here on only the cover comes: its own figures.
            LoopProbe coverProbe;
            if (ping)
                ping->take(true);
            // The cover's end: shown, or told as a failure.
            const bool ended = waitFor([&] { return vm->coverData() || vm->detailsNotice(); });
            std::printf("  cover %s after %.0f ms%s%s\n", ended ? "ended" : "DID NOT END", double(clock.elapsed()),
                        vm->detailsNotice() ? ": " : "", vm->detailsNotice() ? qPrintable(*vm->detailsNotice()) : "");
            // Its decode and the paints that show it.
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 500)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            const double coverBusy = coverProbe.longest();
            if (auto* preview = view->findChild<LookupCoverPreview*>()) {
                const double before = threadMs();
                for (int paint = 0; paint < 5; ++paint)
                    preview->grab();
                std::printf("  cover %s; one paint of it %.1f ms of the GUI thread\n",
                            preview->showsCover() ? "shown" : "not shown", (threadMs() - before) / 5);
            }
            std::printf("  cover alone, its paints aside: longest GUI-thread stretch %.1f ms\n", coverBusy);
            if (ping)
                std::printf("  real window, cover alone: %s\n", windowping::describe(ping->take(true)).c_str());
        }
        view->grab();
        QApplication::processEvents();
        const double busy = probe.longest();
        std::printf("round %d: %s; longest GUI-thread stretch %.1f ms (goal 100), search to %d chapters shown "
                    "%.0f ms (goal 500, the catalogue answering at once)\n",
                    round, shown ? "shown" : "NOT SHOWN", busy, chapterCount, chaptersMs);
        if (ping)
            std::printf("  real window, search to chapters shown: %s\n", windowping::describe(ping->take(true)).c_str());
        worstBusy = std::max(worstBusy, busy);
        worstChapters = std::max(worstChapters, chaptersMs);
        if (titleMB > 0) {
            // What Apply works out and hands the editor (the sheet stays open).
            LoopProbe applying;
            QElapsedTimer applyClock;
            applyClock.start();
            if (const std::optional<MetadataLookupResult> result = vm->buildLookupResult(); result && hooks.onApply)
                hooks.onApply(*result);
            const double applyMs = double(applyClock.elapsed());
            QApplication::processEvents();
            std::printf("  apply: %lld chapter names handed over in %.0f ms; longest GUI-thread stretch %.1f ms (goal 100)\n",
                        qlonglong(appliedNames), applyMs, applying.longest());
            if (ping) {
                QElapsedTimer after;
                after.start();
                while (after.elapsed() < 300)
                    QApplication::processEvents(QEventLoop::AllEvents, 5);
                std::printf("  real window, apply: %s\n", windowping::describe(ping->take(true)).c_str());
            }
            worstBusy = std::max(worstBusy, applying.longest());
        }
        ping.reset();
        delete view;
        QApplication::processEvents();
    }
    if (coverServer) {
        serverThread.quit();
        serverThread.wait();
        coverServer.reset();
    }
    std::printf("worst: longest stretch %.1f ms (%s), chapters shown after %.0f ms (%s)\n", worstBusy,
                worstBusy <= 100 ? "within the goal" : "OVER the goal", worstChapters,
                worstChapters <= 500 ? "within the goal" : "OVER the goal");
    return 0;
}
