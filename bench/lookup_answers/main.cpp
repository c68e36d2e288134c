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
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "lookup/AudibleSearchService.h"
#include "lookup/LookupDecoding.h"
#include "lookup/LookupJson.h"
#include "ui/lookup/MetadataLookupViewModel.h"
#include "ui/lookup/preview/LookupChapterPreviewList.h"
#include "ui/lookup/sheet/MetadataLookupView.h"
#include "WindowPing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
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
QByteArray productsBody()
{
    return R"({"products": [{"asin": "B0BENCH001", "title": ")" + repeated("HarryPotterAndTheChamberOfSecrets", 2'000'000)
        + R"(", "authors": [{"name": "J.K. Rowling"}], "narrators": [{"name": "Hugh Laurie"}], "language": "english",
           "runtime_length_min": 577, "release_date": "2025-12-16"}]})";
}

QByteArray recordBody()
{
    return R"({"asin": "B0BENCH001", "title": "Chamber", "genres": [{"asin": "1", "name": ")"
        + repeated("Science Fiction ", 300'000) + R"(", "type": "genre"}], "summary": "<p>)"
        + repeated("Ryland Grace is the sole survivor on a desperate, last-chance mission. ", 7'000'000)
        + R"(</p>", "language": "english", "releaseDate": "2021-05-04T00:00:00.000Z"})";
}

QByteArray chaptersBody(qsizetype firstTitleBytes)
{
    std::string list;
    for (int i = 0; i < 10'000; ++i)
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
    MemoryAudible(QByteArray products, QByteArray record, QByteArray chapters)
        : m_products(std::move(products)), m_record(std::move(record)), m_chapters(std::move(chapters))
    {
    }
    MetadataSource source() const override { return MetadataSource::audible; }
    AsyncTask<QList<LookupRelease>> search(QString) override
    {
        // Each wait in a statement of its own: the compiler mishandles the
        // temporaries of a wait inside a larger expression.
        const QByteArray body = m_products;
        AsyncTask<QList<LookupRelease>> reading = LookupDecoding::offGuiThread<QList<LookupRelease>>(
            [body] { return AudibleSearchService::decodeCatalogPage(body).releases; });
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
    const QByteArray products = productsBody();
    const QByteArray record = recordBody();
    const QByteArray chapters = chaptersBody(qsizetype(titleMB * 1048576));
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
            for (int i = 0; i < 10'000; ++i) {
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
            return LookupProviderList {std::make_shared<MemoryAudible>(products, record, chapters)};
        };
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
            return vm->selectedRelease() && vm->selectedRelease()->genre && !vm->isLoadingDetails()
                && view->chapterList()->model()->rowCount() == 10'000;
        });
        const double chaptersMs = double(clock.elapsed());
        view->grab();
        QApplication::processEvents();
        const double busy = probe.longest();
        std::printf("round %d: %s; longest GUI-thread stretch %.1f ms (goal 100), search to 10,000 chapters shown "
                    "%.0f ms (goal 500, the catalogue answering at once)\n",
                    round, shown ? "shown" : "NOT SHOWN", busy, chaptersMs);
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
    std::printf("worst: longest stretch %.1f ms (%s), chapters shown after %.0f ms (%s)\n", worstBusy,
                worstBusy <= 100 ? "within the goal" : "OVER the goal", worstChapters,
                worstChapters <= 500 ? "within the goal" : "OVER the goal");
    return 0;
}
