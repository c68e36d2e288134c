#pragma once
// A player for the chapter preview that records what it is asked to do and
// whose state (playing, ready, position) the test sets by hand, and the
// looked-up chapters and book chapters the preview tests build on.

#include "book/BookFixtures.h"
#include "lookup/ChapterMatchingService.h"
#include "ui/lookup/preview/ChapterPreviewPlayback.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

namespace PreviewTest {

struct PlayerCall {
    enum class Kind { loadAndPlay, playBookmark, stop, pause };
    Kind kind = Kind::pause;
    QUrl file;
    std::optional<double> start;
    std::optional<double> end;
    QUuid bookmarkID;
};

class FakePreviewPlayer : public ChapterPreviewPlayer {
public:
    void loadAndPlay(const QUrl& file, std::optional<double> start, std::optional<double> end) override
    {
        calls.append({PlayerCall::Kind::loadAndPlay, file, start, end, {}});
        playing = false;
        ready = false;
        position = 0;
    }
    void playBookmark(const QUuid& id) override { calls.append({PlayerCall::Kind::playBookmark, {}, {}, {}, id}); }
    void stop() override
    {
        calls.append({PlayerCall::Kind::stop, {}, {}, {}, {}});
        playing = false;
    }
    void pause() override
    {
        calls.append({PlayerCall::Kind::pause, {}, {}, {}, {}});
        playing = false;
    }
    bool isPlaying() const override { return playing; }
    bool isLoading() const override { return loading; }
    bool isReadyToPlay() const override { return ready; }
    double currentTime() const override { return position; }

    // Ready and playing at `seconds`.
    void playAt(double seconds)
    {
        playing = true;
        ready = true;
        loading = false;
        position = seconds;
    }

    QList<PlayerCall> callsOf(PlayerCall::Kind kind) const
    {
        QList<PlayerCall> out;
        for (const PlayerCall& c : calls)
            if (c.kind == kind)
                out.append(c);
        return out;
    }
    QList<PlayerCall> loads() const { return callsOf(PlayerCall::Kind::loadAndPlay); }

    QList<PlayerCall> calls;
    bool playing = false;
    bool ready = false;
    // Still opening the file given last (set by the test).
    bool loading = false;
    double position = 0;
};

inline LookupTrack lookedUp(int position, std::optional<std::int64_t> startMs, std::optional<std::int64_t> durationMs = {},
                            const QString& title = {})
{
    LookupTrack t;
    t.position = position;
    t.title = title.isEmpty() ? QStringLiteral("Chapter %1").arg(position) : title;
    t.startOffsetMs = startMs;
    t.durationMs = durationMs;
    return t;
}

// Looked-up chapters with the given starts and no lengths.
inline QList<LookupTrack> startsOnly(const QList<std::int64_t>& starts)
{
    QList<LookupTrack> out;
    for (qsizetype i = 0; i < starts.size(); ++i)
        out.append(lookedUp(static_cast<int>(i + 1), starts[i]));
    return out;
}

// Looked-up chapters with the given lengths and no starts.
inline QList<LookupTrack> lengthsOnly(const QList<std::int64_t>& lengths)
{
    QList<LookupTrack> out;
    for (qsizetype i = 0; i < lengths.size(); ++i)
        out.append(lookedUp(static_cast<int>(i + 1), std::nullopt, lengths[i]));
    return out;
}

inline ChapterMatchResult matchOf(ChapterMatchResult::Kind kind, std::int64_t shiftMs = 0)
{
    ChapterMatchResult m;
    m.kind = kind;
    m.shiftMs = shiftMs;
    return m;
}

// The preview over plain values the test changes at will, with a clock the
// test moves.
struct Rig {
    QList<LookupTrack> tracks;
    ChapterMatchResult match;
    QList<Bookmark> bookmarks;
    std::shared_ptr<FakePreviewPlayer> player = std::make_shared<FakePreviewPlayer>();
    std::int64_t nowMs = 10'000;
    std::unique_ptr<ChapterPreviewPlayback> preview;

    explicit Rig(bool withPlayer = true)
    {
        preview = std::make_unique<ChapterPreviewPlayback>(
            ChapterPreviewPlayback::Inputs{[this] { return tracks; }, [this] { return match; },
                                           [this] { return bookmarks; }},
            withPlayer ? player : nullptr);
        preview->setClock([this] { return nowMs; });
    }

    void advance(std::int64_t ms) { nowMs += ms; }

    // The two-file book, looked-up chapters with `starts` and no lengths,
    // and a count mismatch (a mapped preview).
    void mapOverTwoFiles(const QList<std::int64_t>& starts);
};

// The book of two files: a 600 s chapter in one.m4a and a 300 s chapter in two.m4a.
inline QList<Bookmark> twoFileBook()
{
    return {chapter(QStringLiteral("One"), {track(QStringLiteral("/book/one.m4a"), 600)}, 0, 600),
            chapter(QStringLiteral("Two"), {track(QStringLiteral("/book/two.m4a"), 300)}, 0, 300)};
}

inline QUrl fileOne()
{
    return QUrl::fromLocalFile(QStringLiteral("/book/one.m4a"));
}

inline QUrl fileTwo()
{
    return QUrl::fromLocalFile(QStringLiteral("/book/two.m4a"));
}

inline void Rig::mapOverTwoFiles(const QList<std::int64_t>& starts)
{
    bookmarks = twoFileBook();
    tracks = startsOnly(starts);
    match = matchOf(ChapterMatchResult::Kind::countMismatch);
}

// A book of one 180 s file cut into two chapters.
inline QList<Bookmark> singleFileBook()
{
    const Track whole = track(QStringLiteral("/book/whole.m4b"), 180);
    return {chapter(QStringLiteral("A"), {whole}, 0, 90), chapter(QStringLiteral("B"), {whole}, 90, 90)};
}

} // namespace PreviewTest
