#pragma once

// A catalogue for the lookup view model's tests. Every provider the view
// model builds answers from one shared FakeLookupCatalogue: at once from its
// tables, or, for the kinds of call the test holds, only when the test
// releases the call by hand. A held call whose request scope is stopped ends
// as a cancelled transfer and is noted in `aborted`.

#include "FixtureHttpServer.h"
#include "lookup/LookupRecords.h"
#include "lookup/LookupRequestScope.h"
#include "ui/lookup/MetadataLookupViewModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <coroutine>
#include <stdexcept>

namespace LookupTest {

template <class T>
struct Gate {
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool done = false;

    void finish()
    {
        done = true;
        if (auto handle = std::exchange(waiter, nullptr))
            handle.resume();
    }
};

template <class T>
struct GateAwait {
    std::shared_ptr<Gate<T>> gate;
    bool await_ready() const { return gate->done; }
    void await_suspend(std::coroutine_handle<> handle) { gate->waiter = handle; }
    T await_resume()
    {
        if (gate->error)
            std::rethrow_exception(gate->error);
        return *gate->value;
    }
};

struct FakeLookupCatalogue {
    // Answers by query, release id.
    QHash<QString, QList<LookupRelease>> searches;
    QHash<QString, QList<LookupRelease>> pages; // key: "query@offset"
    QHash<QString, QList<LookupTrack>> tracks;
    QHash<QString, QByteArray> covers;
    QHash<QString, LookupRelease> details;
    QHash<QString, std::exception_ptr> errors; // key: a call's name
    // Kinds of call that wait for release(): "search", "more", "tracks", "cover", "details".
    QSet<QString> held;
    // Held calls go on waiting when their scope is stopped (a catalogue that answers late anyway).
    bool ignoreAborts = false;

    // Every call by name ("search:q", "more:q@10", "tracks:A", "cover:A", "details:A").
    QStringList calls;
    // Held calls stopped through their scope.
    QStringList aborted;
    int providersMade = 0;

    struct Pending {
        QString name;
        std::function<void()> answer;
        std::function<void()> cancel;
    };
    QList<Pending> pending;

    // Answers the first held call of that name from the tables as they are now.
    bool release(const QString& name)
    {
        for (qsizetype i = 0; i < pending.size(); ++i) {
            if (pending[i].name == name) {
                Pending call = pending.takeAt(i);
                call.answer();
                return true;
            }
        }
        return false;
    }
    // Answers every held call of that name; how many there were.
    int releaseAll(const QString& name)
    {
        int count = 0;
        while (release(name))
            ++count;
        return count;
    }
    bool isPending(const QString& name) const
    {
        return std::any_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.name == name; });
    }

    template <class T>
    static AsyncTask<T> immediately(std::function<T()> make, std::exception_ptr error)
    {
        if (error)
            std::rethrow_exception(error);
        co_return make();
    }
    template <class T>
    static AsyncTask<T> whenReleased(std::shared_ptr<Gate<T>> gate)
    {
        // A named awaiter: a braced temporary inside the wait is destroyed
        // twice by this compiler, dropping the gate too early.
        GateAwait<T> waiting {gate};
        co_return co_await waiting;
    }

    // Not a coroutine itself: the held call's bookkeeping is made here and
    // only the wait runs in the coroutine.
    template <class T>
    AsyncTask<T> answer(const QString& kind, const QString& name, LookupRequestScope* scope, std::function<T()> make)
    {
        calls.append(name);
        if (!held.contains(kind))
            return immediately<T>(make, errors.value(name));
        auto gate = std::make_shared<Gate<T>>();
        std::function<void()> cancel = [this, gate, name] {
            if (gate->done || ignoreAborts)
                return;
            aborted.append(name);
            gate->error = std::make_exception_ptr(LookupTransportError(LookupTransportError::Kind::cancelled));
            gate->finish();
        };
        pending.append({name,
                        [this, gate, make, name] {
                            if (gate->done)
                                return;
                            if (errors.contains(name))
                                gate->error = errors.value(name);
                            else
                                gate->value = make();
                            gate->finish();
                        },
                        cancel});
        if (scope)
            QObject::connect(scope, &LookupRequestScope::aborted, scope, cancel);
        return whenReleased<T>(gate);
    }
};

class FakeLookupProvider final : public MetadataSearchProvider {
public:
    FakeLookupProvider(FakeLookupCatalogue* catalogue, MetadataSource source, LookupRequestScope* scope)
        : m_catalogue(catalogue), m_source(source), m_scope(scope)
    {
    }
    MetadataSource source() const override { return m_source; }
    AsyncTask<QList<LookupRelease>> search(QString query) override
    {
        auto* c = m_catalogue;
        return c->answer<QList<LookupRelease>>(QStringLiteral("search"), QStringLiteral("search:") + query, m_scope,
                                               [c, query] { return c->searches.value(query); });
    }
    AsyncTask<QList<LookupRelease>> searchMore(QString query, int offset) override
    {
        auto* c = m_catalogue;
        const QString key = query + QLatin1Char('@') + QString::number(offset);
        return c->answer<QList<LookupRelease>>(QStringLiteral("more"), QStringLiteral("more:") + key, m_scope,
                                               [c, key] { return c->pages.value(key); });
    }
    AsyncTask<LookupChapterList> fetchTracks(QString id) override
    {
        auto* c = m_catalogue;
        return c->answer<LookupChapterList>(QStringLiteral("tracks"), QStringLiteral("tracks:") + id, m_scope,
                                            [c, id] { return LookupChapterList(c->tracks.value(id)); });
    }
    AsyncTask<std::optional<QByteArray>> fetchCover(QString id) override
    {
        auto* c = m_catalogue;
        return c->answer<std::optional<QByteArray>>(
            QStringLiteral("cover"), QStringLiteral("cover:") + id, m_scope, [c, id] {
                return c->covers.contains(id) ? std::optional<QByteArray>(c->covers.value(id)) : std::nullopt;
            });
    }
    AsyncTask<std::optional<LookupRelease>> fetchDetails(QString id) override
    {
        auto* c = m_catalogue;
        return c->answer<std::optional<LookupRelease>>(
            QStringLiteral("details"), QStringLiteral("details:") + id, m_scope, [c, id] {
                return c->details.contains(id) ? std::optional<LookupRelease>(c->details.value(id)) : std::nullopt;
            });
    }

private:
    FakeLookupCatalogue* m_catalogue;
    MetadataSource m_source;
    LookupRequestScope* m_scope;
};

// Five fake providers per call, all answering from `catalogue`.
inline std::function<LookupProviderList(LookupRequestScope&, AudibleMarketplace)>
fakeProviders(FakeLookupCatalogue* catalogue)
{
    return [catalogue](LookupRequestScope& scope, AudibleMarketplace) {
        LookupProviderList list;
        for (MetadataSource source : MetadataSources::allCases())
            list.append(std::make_shared<FakeLookupProvider>(catalogue, source, &scope));
        catalogue->providersMade += int(list.size());
        return list;
    };
}

} // namespace LookupTest
