#pragma once

// The detail pane of the selected lookup result: the cover beside the detail
// rows, the description section for the catalogues that show one, and the
// chapters section (the chapter-match card, the card that holds the chapter
// list, and the row of the chapter export button while chapters are known).
// It is given plain values and shows them; the chapter list and the export
// button are put into their places by whoever builds them.

#include "lookup/ChapterMatchingService.h"
#include "lookup/LookupRecords.h"
#include "ui/lookup/detail/ChapterMatchVerdict.h"

#include <QWidget>

#include <optional>

class ChapterMatchBanner;
class LookupCard;
class LookupCoverPreview;
class LookupDescriptionSection;
class LookupDetailRowsView;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

struct LookupDetailState {
    std::optional<LookupRelease> release;
    MetadataSource selectedSource = MetadataSource::audible;
    bool isLoadingDetails = false;
    std::optional<QByteArray> coverData;
    // The selected result's chapters.
    QList<LookupTrack> tracks;
    // The minutes of the chapter list held for the selected result.
    std::optional<int> cachedRuntimeMinutes;
    ChapterMatchResult chapterMatch;
    // The open book: its chapter count now and its length in whole minutes.
    int bookChapterCount = 0;
    int bookDurationMinutes = 0;
    // A sentence on what the result's details or chapters could not bring.
    std::optional<QString> detailsNotice;

    ChapterMatchVerdictInput verdictInput() const;
};

namespace LookupDetail {
// Posts a non-empty card title to screen readers (and the log); nothing for an empty one.
void announceBannerTitle(QObject* source, const QString& title);
} // namespace LookupDetail

class LookupDetailPane : public QWidget {
    Q_OBJECT
public:
    explicit LookupDetailPane(QWidget* parent = nullptr);

    void setState(const LookupDetailState& state);
    const LookupDetailState& state() const { return m_state; }

    // The chapter list goes into the chapter card; the export button into the
    // row under it (shown only while chapters are known). The pane takes them.
    void setChapterList(QWidget* list);
    void setSaveChaptersButton(QWidget* button);

    // The card's title for the current state; empty without chapters.
    QString chapterMatchBannerTitle() const;
    const ChapterMatchVerdict& verdict() const { return m_verdict; }

    LookupCoverPreview* coverPreview() const { return m_cover; }
    LookupDetailRowsView* detailRows() const { return m_rows; }
    LookupDescriptionSection* descriptionSection() const { return m_description; }
    ChapterMatchBanner* banner() const { return m_banner; }
    LookupCard* chapterCard() const { return m_chapterCard; }
    QWidget* saveChaptersRow() const { return m_saveRow; }
    QLabel* detailsNoticeLabel() const { return m_notice; }

signals:
    // The card's title changed (not sent for the first state given).
    void bannerTitleChanged(const QString& title);

private:
    void refresh(bool announce);

    LookupDetailState m_state;
    bool m_hasState = false;
    QString m_lastTitle;
    ChapterMatchVerdict m_verdict;
    QWidget* m_details;
    LookupCoverPreview* m_cover;
    LookupDetailRowsView* m_rows;
    LookupDescriptionSection* m_description;
    QLabel* m_notice;
    ChapterMatchBanner* m_banner;
    LookupCard* m_chapterCard;
    QVBoxLayout* m_chapterCardLayout;
    QWidget* m_chapterList = nullptr;
    QWidget* m_saveRow;
    QHBoxLayout* m_saveRowLayout;
    QWidget* m_saveButton = nullptr;
};
