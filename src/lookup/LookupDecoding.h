#pragma once

// Reading a page of catalogue records: a record that does not decode is left
// out and counted instead of failing its whole page, and the page is read on
// a worker thread so a large answer never holds up the GUI.

#include "lookup/LookupRecords.h"
#include "platform/Async.h"
#include "platform/JsonCoding.h"

#include <QCoreApplication>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QtConcurrent>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace LookupDecoding {

// The records of one page that were kept, how many of those looked at could
// not be read, and how many were looked at.
template <class T>
struct Records {
    std::vector<T> items;
    int skipped = 0;
    int examined = 0;
};

// Reads the elements of `array` with `read` until `limit` items are kept;
// the rest of a long answer is never decoded. An element `read` fails on (a
// missing required key, a value of the wrong type) is skipped and counted;
// one it gives nothing for (a record that is no book) is passed over. When
// elements were looked at and none could be read, the first failure is
// thrown, as the page as a whole cannot be read.
template <class T, class Read>
Records<T> tolerantRecords(const Json& array, std::size_t limit, Read read)
{
    Records<T> out;
    std::exception_ptr first;
    bool anyRead = false;
    for (const Json& element : array) {
        if (out.items.size() >= limit)
            break;
        ++out.examined;
        try {
            std::optional<T> item = read(element);
            anyRead = true;
            if (item)
                out.items.push_back(std::move(*item));
        } catch (const JsonDecodingError&) {
            if (!first)
                first = std::current_exception();
            ++out.skipped;
        }
    }
    if (!anyRead && first)
        std::rethrow_exception(first);
    return out;
}

// A search page as it was read: the releases kept (at most one page), how
// many records were looked at and how many of them could not be read.
struct ReleasePage {
    QList<LookupRelease> releases;
    int records = 0;
    int skipped = 0;
};

// The releases `read` makes of the elements of `array`, at most `limit`,
// read as tolerantRecords() reads them.
template <class Read>
ReleasePage releasePage(const Json& array, int limit, Read read)
{
    Records<LookupRelease> records = tolerantRecords<LookupRelease>(array, std::size_t(std::max(0, limit)), read);
    ReleasePage page;
    page.releases = QList<LookupRelease>(records.items.begin(), records.items.end());
    page.records = records.examined;
    page.skipped = records.skipped;
    return page;
}

// Notes in the log how many records of a catalogue's page were left out.
void logSkipped(const QString& catalogue, int skipped, int total);

namespace Detail {
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};
} // namespace Detail

// Runs `work` on a worker thread and gives its result (or rethrows its
// exception) back on the GUI thread. `work` must touch no QObject.
template <class T>
AsyncTask<T> offGuiThread(std::function<T()> work)
{
    QFuture<Detail::Outcome<T>> running = QtConcurrent::run([work = std::move(work)] {
        Detail::Outcome<T> outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Detail::Outcome<T> outcome = co_await awaitFuture(running, QCoreApplication::instance());
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

// Reads an answer with `read` on a worker thread and gives what it made on
// the GUI thread; a request stopped meanwhile (its manager gone) ends as a
// cancelled transfer.
template <class T>
AsyncTask<T> readOffGuiThread(QPointer<QNetworkAccessManager> session, std::function<T()> read)
{
    AsyncTask<T> reading = offGuiThread<T>(std::move(read));
    T value = co_await reading;
    if (!session)
        throw LookupTransportError(LookupTransportError::Kind::cancelled);
    co_return value;
}

// Reads a search page with `read` on a worker thread, notes what it left
// out and gives its releases on the GUI thread, as readOffGuiThread() does.
AsyncTask<QList<LookupRelease>> readPage(QPointer<QNetworkAccessManager> session, QString catalogue,
                                         std::function<ReleasePage()> read);

} // namespace LookupDecoding
