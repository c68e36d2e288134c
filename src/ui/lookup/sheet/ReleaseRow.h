#pragma once

// One result of the lookup sheet's list: a small cover, the title, the
// author line with the year, a line of facts (running time, chapter count,
// language) with two fit marks against the open book, and the series. It
// composes its own spoken text and loads its cover through the loader it is
// given; it changes nothing outside its own picture.

#include "lookup/ChapterMatchingService.h"
#include "lookup/LookupRecords.h"
#include "platform/Async.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QHBoxLayout;

using ThumbnailLoader = std::function<AsyncTask<std::optional<QImage>>(QUrl)>;

struct ReleaseRowInput {
    LookupRelease release;
    std::optional<int> chapterCount;
    ChapterMatchResult chapterMatch;
    std::optional<QUrl> thumbnailURL;
    ThumbnailLoader loadThumbnail;
    std::optional<int> runtimeFromTracks;
    std::optional<int> bookDurationMinutes;
};

// The row's texts and marks, free of any widget.
namespace ReleaseRowText {

enum class FitMark { none, match, warning };

// The running time shown: the stated one when present (0 stays 0), else the
// one from the fetched chapters; none below 1.
std::optional<int> shownRuntime(const ReleaseRowInput& in);
// The book's length to compare with: none when absent or below 1.
std::optional<int> bookLength(const ReleaseRowInput& in);
// |R − B| ≤ 1.
bool durationFits(int runtime, int book);
// The year of the date as Apply writes it ("May 2019" gives 2019), empty
// when the date holds no four-digit year.
QString year(const QString& date);
// 45 → "45m", 60 → "1h", 125 → "2h 5m".
QString compactMinutes(int minutes);
// Where the 1-point gaps go: after the last digit of each number.
QList<int> kerningPositions(const QString& compact);
// The chapter-fit mark and its spoken phrase (empty for none).
FitMark chapterFitMark(const ReleaseRowInput& in);
QString chapterFitPhrase(const ReleaseRowInput& in);
// The parts that are not empty, joined with " · ": no separator before the
// first, after the last or doubled where a part is missing.
QString joinedFacts(const QStringList& parts);
QString authorLine(const ReleaseRowInput& in);
// The language as the row shows it and Apply writes it
// (MetadataLookupViewModel::shownLanguage).
QString capitalizedLanguage(const QString& language);
// "Foo #3", or the name alone; empty without a series.
QString seriesLine(const LookupRelease& release);
QString chaptersText(int count);
QString accessibilityText(const ReleaseRowInput& in);

} // namespace ReleaseRowText

class ReleaseRow : public QWidget {
    Q_OBJECT
public:
    explicit ReleaseRow(ReleaseRowInput input, QWidget* parent = nullptr);

    // New inputs; the cover is loaded again only when its address changed.
    void setInput(ReleaseRowInput input);
    const ReleaseRowInput& input() const { return m_input; }
    const std::optional<QImage>& thumbnail() const { return m_thumbnail; }
    // The texts of the lines as shown (for tests and the spoken text).
    QString titleText() const;
    QString authorText() const;
    QString factText() const;
    QString seriesText() const;
    ReleaseRowText::FitMark durationMark() const;
    ReleaseRowText::FitMark chapterMark() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void loadCover();

    ReleaseRowInput m_input;
    std::optional<QImage> m_thumbnail;
    quint64 m_loadGeneration = 0;
    QLabel* m_title = nullptr;
    QLabel* m_author = nullptr;
    QWidget* m_facts = nullptr;
    QHBoxLayout* m_factsLayout = nullptr;
    QLabel* m_series = nullptr;
};
