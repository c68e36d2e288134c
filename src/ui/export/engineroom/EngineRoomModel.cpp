/*
 * Turns diagnostic log text into the list of lines the feed shows. Text arrives in ingest through
 * the logger callbacks that attach installs; it is stored raw, then cut into lines, freed of its
 * stamp, searched for a speed, filtered and classified. A session start runs reset, which empties
 * the feed, the raw text and the speed and restarts the ids. Readers learn of changes through
 * feedChanged and speedTextChanged and then fetch the data themselves.
 */
#include "ui/export/engineroom/EngineRoomModel.h"

#include "platform/ExportDiagnosticLogger.h"

#include <QPointer>
#include <QRegularExpression>

EngineRoomModel::EngineRoomModel(QObject* parent) : QObject(parent) {}

EngineRoomModel& EngineRoomModel::shared()
{
    // Never destroyed: the logger's callbacks may outlive every window.
    static auto* model = new EngineRoomModel;
    return *model;
}

void EngineRoomModel::attach()
{
    if (m_attached)
        return;
    m_attached = true;
    ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
    // The callbacks stay with the logger, so they hold a guarded pointer that turns null if this
    // model is destroyed.
    QPointer<EngineRoomModel> self(this);
    logger.setOnSessionStart([self] {
        if (self)
            self->reset();
    });
    logger.setOnLine([self](const QString& text) {
        if (self)
            self->ingest(text);
    });
    // A session that began before the callbacks were set is fetched here, as its start and earlier
    // lines were not delivered to this model.
    if (logger.isActive()) {
        reset();
        ingest(logger.joinedLines());
    }
}

void EngineRoomModel::reset()
{
    const bool feedWasEmpty = m_feed.isEmpty();
    m_feed.clear();
    m_rawBlocks.clear();
    m_nextID = 0;
    setSpeedText(std::nullopt);
    if (!feedWasEmpty)
        emit feedChanged();
}

void EngineRoomModel::setSpeedText(const std::optional<QString>& text)
{
    if (text == m_speedText)
        return;
    m_speedText = text;
    emit speedTextChanged();
}

void EngineRoomModel::ingest(const QString& block)
{
    // Stored before any filtering, so blank lines, check lines and lines later cut by the cap stay
    // in fullLog.
    m_rawBlocks.append(block);
    QVector<EngineFeedLine> added;
    const QStringList lines = block.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        auto [stamp, text] = splitTimestamp(line);
        // Read before the filters below, so a skipped line can still update the speed. A line
        // without a match keeps the previous speed; the last match in a block wins.
        if (const auto speed = parseSpeed(text))
            setSpeedText(speed);
        const QString trimmed = trimmedSpaces(text);
        if (trimmed.isEmpty())
            continue;
        const QString upper = trimmed.toUpper();
        static const QStringList checkPrefixes{QStringLiteral("[PASS"), QStringLiteral("[FAIL"),
                                               QStringLiteral("[WARN"), QStringLiteral("[SKIP")};
        bool isCheckLine = false;
        for (const QString& prefix : checkPrefixes)
            isCheckLine = isCheckLine || upper.startsWith(prefix);
        if (isCheckLine)
            continue;
        // Skipped lines use up no id, so the ids in the feed run without gaps. EngineRoomView
        // relies on this to tell which lines it already shows.
        added.append(EngineFeedLine{m_nextID++, stamp, text, classify(text)});
    }
    if (added.isEmpty())
        return;
    m_feed += added;
    // Past the cap there are two signals: first with the new lines added, then with the oldest
    // removed. With 600 lines and 5 new ones, listeners see 605 and then 600.
    emit feedChanged();
    if (m_feed.size() > feedCap) {
        m_feed.remove(0, m_feed.size() - feedCap);
        emit feedChanged();
    }
}

namespace {
bool isSpaceSeparator(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}
} // namespace

QString EngineRoomModel::trimmedSpaces(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceSeparator(text.at(start)))
        ++start;
    while (end > start && isSpaceSeparator(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// "[+12.345s] done" gives "+12.345s" and "done". A line that fails a check comes back whole and
// untrimmed, without a stamp; so does a stamp with nothing after its bracket.
std::pair<std::optional<QString>, QString> EngineRoomModel::splitTimestamp(const QString& line)
{
    const auto whole = std::pair<std::optional<QString>, QString>{std::nullopt, line};
    if (!line.startsWith(QLatin1String("[+")))
        return whole;
    const qsizetype close = line.indexOf(QLatin1Char(']'));
    if (close < 0 || close + 1 >= line.size())
        return whole;
    const QString stamp = line.mid(1, close - 1);
    if (!stamp.endsWith(QLatin1Char('s')))
        return whole;
    // Between the plus sign and the final s: numeric characters or full stops.
    for (qsizetype i = 1; i + 1 < stamp.size(); ++i) {
        const QChar c = stamp.at(i);
        if (c != QLatin1Char('.') && !c.isNumber())
            return whole;
    }
    return {stamp, trimmedSpaces(line.mid(close + 1))};
}

// The first match wins, so the order carries meaning. Metadata and source lines come first, so a
// title holding "timeout" is not shown as trouble. "[MUX] completed exitcode=1" fails the success
// test and becomes mux.
EngineLineKind EngineRoomModel::classify(const QString& text)
{
    const QString u = text.toUpper();
    const auto begins = [&u](const char* prefix) { return u.startsWith(QLatin1String(prefix)); };
    const auto has = [&u](const QString& part) { return u.contains(part); };
    if (begins("[METADATA]"))
        return EngineLineKind::metadata;
    if (begins("[SOURCE]"))
        return EngineLineKind::probe;
    if (has(QStringLiteral("KILLED")) || has(QStringLiteral("TIMEOUT")) || has(QStringLiteral("CORRUPT"))
        || has(QStringLiteral("FAILED STDERR")) || has(QString(QChar(0x274C))))
        return EngineLineKind::trouble;
    if (has(QString(QChar(0x2705))) || has(QStringLiteral("FINISHED")) || has(QStringLiteral("EXITCODE=0"))
        || (has(QStringLiteral("COMPLETED")) && !has(QStringLiteral("EXITCODE="))))
        return EngineLineKind::success;
    if (trimmedSpaces(text).startsWith(QLatin1String("=====")))
        return EngineLineKind::section;
    // Must precede the plain "[FFMPEG]" test, which would match these lines as well.
    if (begins("[FFMPEG] STDERR"))
        return EngineLineKind::muted;
    if (begins("[FFMPEG]"))
        return EngineLineKind::ffmpeg;
    if (begins("[MUX]"))
        return EngineLineKind::mux;
    if (begins("[INSPECT]") || begins("[CACHEDFORMAT]") || begins("[OUTPUTFORMATS]") || begins("[HEAAC]")
        || begins("[WHOLEFILE]"))
        return EngineLineKind::probe;
    if (begins("[BATCHENCODING]"))
        return EngineLineKind::encoding;
    return EngineLineKind::info;
}

std::optional<QString> EngineRoomModel::parseSpeed(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("speed=([0-9]+(\\.[0-9]+)?)x"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1) + QChar(0x00D7);
}
