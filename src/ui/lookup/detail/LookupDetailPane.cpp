/*
 * Builds the widgets once and afterwards fills them from one held state. setState stores the
 * struct and runs refresh, which shows or hides the parts, hands them their values and works out
 * the chapter verdict. The verdict's title is remembered between runs; a changed one leaves
 * through bannerTitleChanged, which the pane also listens to itself in order to log and announce
 * it. A language change or a new save button runs the same refresh without announcing.
 */
#include "ui/lookup/detail/LookupDetailPane.h"

#include "platform/Announcer.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "ui/lookup/detail/ChapterMatchBanner.h"
#include "ui/lookup/detail/LookupCoverPreview.h"
#include "ui/lookup/detail/LookupDetailRows.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ChapterMatchVerdictInput LookupDetailState::verdictInput() const
{
    ChapterMatchVerdictInput input;
    input.match = chapterMatch;
    input.currentChapterCount = bookChapterCount;
    input.hasChapterTimings = ChapterMatchBannerLogic::hasChapterTimings(tracks);
    // Only the release's own runtime goes into the verdict; the cached minutes that the detail
    // rows can fall back on are not passed.
    input.releaseRuntimeMinutes = release ? release->runtimeMinutes : std::nullopt;
    input.bookDurationMinutes = bookDurationMinutes;
    return input;
}

namespace LookupDetail {

void announceBannerTitle(QObject* source, const QString& title)
{
    // The signal is also sent when a title disappears, so an empty title does arrive here.
    if (title.isEmpty())
        return;
    Log::info(QStringLiteral("Lookup"), QStringLiteral("[Lookup] chapter match: %1").arg(title));
    Announcer::post(source, title);
}

} // namespace LookupDetail

LookupDetailPane::LookupDetailPane(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("lookup.detail"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_details = new QWidget(this);
    auto* top = new QHBoxLayout(m_details);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(12);
    m_cover = new LookupCoverPreview(m_details);
    top->addWidget(m_cover, 0, Qt::AlignTop);
    m_rows = new LookupDetailRowsView(m_details);
    top->addWidget(m_rows, 1, Qt::AlignTop);
    column->addWidget(m_details);

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("lookup.details.notice"));
    m_notice->setWordWrap(true);
    m_notice->setVisible(false);
    column->addWidget(m_notice);

    m_description = new LookupDescriptionSection(this);
    column->addWidget(m_description);

    auto* chapters = new QWidget(this);
    chapters->setObjectName(QStringLiteral("lookup.chapters"));
    auto* chaptersLayout = new QVBoxLayout(chapters);
    chaptersLayout->setContentsMargins(0, 0, 0, 0);
    chaptersLayout->setSpacing(6);
    m_banner = new ChapterMatchBanner(chapters);
    chaptersLayout->addWidget(m_banner);
    m_chapterCard = new LookupCard(chapters);
    m_chapterCard->setObjectName(QStringLiteral("lookup.chapters.card"));
    m_chapterCardLayout = new QVBoxLayout(m_chapterCard);
    m_chapterCardLayout->setContentsMargins(0, 5, 0, 5);
    m_chapterCardLayout->setSpacing(0);
    chaptersLayout->addWidget(m_chapterCard, 1);
    m_saveRow = new QWidget(chapters);
    m_saveRow->setObjectName(QStringLiteral("lookup.chapters.save"));
    m_saveRowLayout = new QHBoxLayout(m_saveRow);
    m_saveRowLayout->setContentsMargins(4, 0, 4, 0);
    m_saveRowLayout->addStretch(1);
    chaptersLayout->addWidget(m_saveRow);
    // The chapters are the only part of the column with a stretch factor, so spare height goes to
    // them, and within them to the card.
    column->addWidget(chapters, 1);

    connect(this, &LookupDetailPane::bannerTitleChanged, this,
            [this](const QString& title) { LookupDetail::announceBannerTitle(this, title); });
    connect(&Localization::shared(), &Localization::languageChanged, this, [this] {
        // Texts again in the new language; the card's title change is not news.
        refresh(false);
    });
    // Without a release this hides the details, the notice and the description until a state
    // arrives.
    refresh(false);
}

void LookupDetailPane::setState(const LookupDetailState& state)
{
    m_state = state;
    // The first state given is the one shown when the sheet opens: not announced.
    refresh(m_hasState);
    // Set after the refresh, which needs the old value: the first call passes false, later ones
    // true.
    m_hasState = true;
}

void LookupDetailPane::setChapterList(QWidget* list)
{
    // Each call needs a new widget, because the held one is scheduled for deletion. deleteLater
    // waits for the event loop, so the old list may still be in the middle of its own handler.
    if (m_chapterList)
        m_chapterList->deleteLater();
    m_chapterList = list;
    if (list)
        m_chapterCardLayout->addWidget(list);
}

void LookupDetailPane::setSaveChaptersButton(QWidget* button)
{
    if (m_saveButton)
        m_saveButton->deleteLater();
    m_saveButton = button;
    if (button)
        m_saveRowLayout->addWidget(button);
    // The row's visibility depends on the button as well as on the tracks, so it is worked out
    // again.
    refresh(false);
}

QString LookupDetailPane::chapterMatchBannerTitle() const
{
    return m_verdict.title;
}

void LookupDetailPane::refresh(bool announce)
{
    const bool selected = m_state.release.has_value();
    m_details->setVisible(selected);
    if (selected) {
        m_cover->setLoadingDetails(m_state.isLoadingDetails);
        // Every state brings the cover bytes along, even if only the tracks changed. Comparing
        // first avoids decoding the same cover again.
        if (m_cover->coverData() != m_state.coverData)
            m_cover->setCoverData(m_state.coverData);
        m_rows->setRelease(*m_state.release, m_state.selectedSource, m_state.cachedRuntimeMinutes);
    }
    const bool notice = selected && m_state.detailsNotice && !m_state.detailsNotice->isEmpty();
    m_notice->setVisible(notice);
    m_notice->setText(notice ? *m_state.detailsNotice : QString());
    const bool section =
        selected && LookupDetailText::showsDescriptionSection(m_state.selectedSource, *m_state.release);
    m_description->setVisible(section);
    if (section)
        m_description->setRelease(*m_state.release);

    // Worked out even without a selected release, so the banner and the title follow the state in
    // that case too.
    m_verdict = ChapterMatchBannerLogic::verdict(m_state.verdictInput());
    m_banner->setVerdict(m_verdict);
    m_saveRow->setVisible(!m_state.tracks.isEmpty() && m_saveButton);

    const QString title = m_verdict.title;
    if (announce && title != m_lastTitle)
        emit bannerTitleChanged(title);
    // Remembered on quiet runs as well. If a language change turns the title from A into B, the
    // next state that still gives B sends no signal.
    m_lastTitle = title;
}

