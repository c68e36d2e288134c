#pragma once

// The Engine Room's feed: listens to the export diagnostic log and keeps the
// whole raw text of the current log session (for Copy and Save), the newest
// 600 displayable lines split into stamp and text and classified by kind
// (their colour), and the last encoding speed ffmpeg reported. One model per
// process, attached to the logger the first time the Engine Room is shown and
// never detached, so it still holds the last build after the window closed.
// Main thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <optional>
#include <utility>

enum class EngineLineKind { section, ffmpeg, mux, probe, encoding, success, trouble, muted, metadata, info };

struct EngineFeedLine {
    std::int64_t id = 0;
    std::optional<QString> timestamp; // "+12.345s"; none without a valid stamp
    QString text;
    EngineLineKind kind = EngineLineKind::info;

    bool operator==(const EngineFeedLine&) const = default;
};

class EngineRoomModel : public QObject {
    Q_OBJECT
public:
    explicit EngineRoomModel(QObject* parent = nullptr);

    static EngineRoomModel& shared();

    static constexpr int feedCap = 600;

    const QVector<EngineFeedLine>& feed() const { return m_feed; }
    const std::optional<QString>& speedText() const { return m_speedText; }
    const QStringList& rawBlocks() const { return m_rawBlocks; }
    // The raw blocks joined with line feeds: what Copy and Save hand out.
    QString fullLog() const { return m_rawBlocks.join(QLatin1Char('\n')); }
    std::int64_t nextID() const { return m_nextID; }
    bool isAttached() const { return m_attached; }

    // Connects to the shared diagnostic logger once; later calls do nothing.
    // A running log session is caught up in one block.
    void attach();
    void reset();
    // One block of log text (possibly several lines).
    void ingest(const QString& block);

    static std::pair<std::optional<QString>, QString> splitTimestamp(const QString& line);
    static EngineLineKind classify(const QString& text);
    // "12.5×" for a text holding "speed=12.5x"; none without such a match.
    static std::optional<QString> parseSpeed(const QString& text);
    // The tab and the Unicode space separators removed from both ends (line breaks kept).
    static QString trimmedSpaces(const QString& text);

signals:
    void feedChanged();
    void speedTextChanged();

private:
    void setSpeedText(const std::optional<QString>& text);

    QVector<EngineFeedLine> m_feed;
    std::optional<QString> m_speedText;
    QStringList m_rawBlocks;
    std::int64_t m_nextID = 0;
    bool m_attached = false;
};
