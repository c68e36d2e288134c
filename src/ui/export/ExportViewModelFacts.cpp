// The export window model: the Build and Add to Queue entries, the facts the
// settings side asks about the cover and the sources, the change detection
// behind Update Metadata and the metadata and settings a build takes.

#include "ui/export/ExportViewModel.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/ContentDigest.h"
#include "export/settings/ExportSourceFitting.h"
#include "ui/export/InPlaceUpdateViewModel.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>

#include <algorithm>

namespace {

// Decides what the export window may offer and start. startBuild passes its guards, clears what
// the previous run left behind and goes on to startExport, while addToQueue hands over a copy of
// the current choices and learns the outcome through a callback. The change checks compare the
// live metadata and bookmark stores with the baselines those stores keep. hasChangesSinceLoad
// joins these checks into one answer, and shouldShowUpdateMetadataWarning uses that answer to
// single out chapter edits an in-place update can't carry.
std::optional<QSize> headerPixelSize(const QByteArray& data)
{
    // QBuffer takes a pointer to a non-const array. The copy is cheap because QByteArray shares
    // its data until one side writes.
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    const QSize size = reader.size(); // from the header; no pixels decoded
    // isValid() accepts a zero side, so 0 x 600 passes it and is turned away only by the two
    // comparisons after it.
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    return size;
}

} // namespace

// Build entry and queue.

void ExportViewModel::startBuild()
{
    // The busy checks count only with the library enabled, and a callback that isn't set counts as
    // not busy. A processing queue refuses with a beep, an exclusive operation refuses silently.
    const bool library = libraryEnabled();
    if (library && m_env.queueIsProcessing && m_env.queueIsProcessing()) {
        beep();
        return;
    }
    if (library && m_env.exclusiveOperationInProgress && m_env.exclusiveOperationInProgress())
        return;
    // Raised after both refusals, so a refused start leaves the flag as it was.
    if (m_env.setSingleExportActive)
        m_env.setSingleExportActive(true);
    setErrorMessage(std::nullopt);
    setRecoveredCopyURL(std::nullopt);
    setProgress(0);
    m_wasCancelledByUser = false;
    m_currentExportId = QUuid::createUuid();
    startExport();
}

// Has none of startBuild's guards or resets: a direct call keeps the old error, progress and
// export id. Slots connected directly run before the destination is chosen.
void ExportViewModel::startExport()
{
    emit startExportRequested();
    chooseDestination();
}

void ExportViewModel::addToQueue()
{
    if (!m_env.enqueueOpenBook) {
        beep();
        return;
    }
    // The answer may come after this model is gone, so the model is held weakly. The sound is
    // copied out of m_env for the same reason and still plays without the model.
    QPointer<ExportViewModel> self(this);
    std::function<void()> refusalSound = m_env.beep ? m_env.beep : std::function<void()>([] { QApplication::beep(); });
    m_env.enqueueOpenBook(m_settings, exportMetadata(),
                          [self, refusalSound](ExportWindowEnvironment::EnqueueOutcome outcome) {
                              using O = ExportWindowEnvironment::EnqueueOutcome;
                              // A book that is already being added confirms just like an accepted
                              // one; the other outcomes only sound the refusal.
                              if (outcome == O::accepted || outcome == O::alreadyBeingAdded) {
                                  if (self)
                                      self->setEnqueueConfirmed(true);
                                  return;
                              }
                              refusalSound();
                          });
}

// Cover and sample-rate choices.

QList<CoverSize> ExportViewModel::availableCoverSizes()
{
    const std::optional<QByteArray> data
        = m_bookMetaStore ? m_bookMetaStore->fields().artworkData : std::optional<QByteArray>();
    // With no cover there is nothing to limit the choice, so all sizes are offered and the cache
    // is emptied.
    if (!data) {
        m_cachedCoverDataHash.reset();
        m_cachedCoverMaxDimension.reset();
        return ExportSourceFitting::allCoverSizes();
    }
    // One-entry cache: the dimensions are read again only when the hash of the cover bytes
    // changes. An empty cached hash never equals a value, so the first call always measures.
    const std::size_t hash = qHash(*data);
    if (m_cachedCoverDataHash == hash && m_cachedCoverMaxDimension)
        return ExportSourceFitting::coverSizeChoices(*m_cachedCoverMaxDimension);
    const std::optional<QSize> size = m_env.coverPixelDimensions ? m_env.coverPixelDimensions(*data)
                                                                 : headerPixelSize(*data);
    // A cover that can't be measured isn't cached, so the next call tries again.
    if (!size || size->width() <= 0 || size->height() <= 0) {
        m_cachedCoverDataHash.reset();
        m_cachedCoverMaxDimension.reset();
        return ExportSourceFitting::allCoverSizes();
    }
    // The longer side decides: a 1400 x 2100 cover gives 2100.
    const std::int64_t largest = std::max(size->width(), size->height());
    m_cachedCoverDataHash = hash;
    m_cachedCoverMaxDimension = largest;
    return ExportSourceFitting::coverSizeChoices(largest);
}

// Measures the decoded image, whereas availableCoverSizes works from the encoded bytes. A null
// image reports 0 x 0 and gives no size.
std::optional<QSizeF> ExportViewModel::coverPixelSize() const
{
    if (!m_bookMetaStore || !m_bookMetaStore->fields().artwork)
        return std::nullopt;
    const QImage& image = *m_bookMetaStore->fields().artwork;
    if (image.width() == 0 && image.height() == 0)
        return std::nullopt;
    return QSizeF(image.width(), image.height());
}

QList<SampleRateOption> ExportViewModel::availableSampleRateOptions() const
{
    QList<SampleRateOption> options = m_sampleRateOptionsService.availableOptions();
    // Removes the option from the local list only, so switching to another preset brings it back
    // on the next call.
    if (m_selectedPreset == ExportSettings::Preset::iPodCompatibility)
        options.removeAll(SampleRateOption::hz48000);
    return options;
}

// Changes since the book was loaded.

bool ExportViewModel::hasChangesSinceLoad() const
{
    if (!m_inPlaceUpdateViewModel || !m_inPlaceUpdateViewModel->isEligible())
        return false;
    // Only the presence of the callback is tested here; it isn't called. Where it is set, a book
    // being built or an active single export hides the changes.
    if (m_env.queueIsProcessing) {
        const bool building = m_env.currentBookIsBuilding && m_env.currentBookIsBuilding();
        const bool singleActive = m_env.singleExportActive && m_env.singleExportActive();
        if (building || singleActive)
            return false;
    }
    // Changed chapter structure answers false even when tags were edited too, because that edit
    // needs a new file.
    if (!m_bookmarksStore || m_bookmarksStore->chaptersChangedSinceSnapshot())
        return false;
    // Without a fingerprint from loading there is nothing to compare, and the tags count as
    // unchanged.
    bool tagsChanged = false;
    if (m_bookMetaStore && m_bookMetaStore->originalFingerprint())
        tagsChanged = !(m_bookMetaStore->makeFingerprint() == *m_bookMetaStore->originalFingerprint());
    return tagsChanged || chapterTitlesChangedSinceLoad() || chapterArtworkChangedSinceLoad();
}

// Compares by position, so the sizes must match before the loop indexes both lists. Without a
// snapshot nothing counts as changed.
bool ExportViewModel::chapterTitlesChangedSinceLoad() const
{
    if (!m_bookmarksStore || !m_bookmarksStore->originalChapterSnapshot())
        return false;
    const QList<ChapterSnapshot>& snapshot = *m_bookmarksStore->originalChapterSnapshot();
    const QList<Bookmark>& bookmarks = m_bookmarksStore->bookmarks();
    if (snapshot.size() != bookmarks.size())
        return true;
    for (qsizetype i = 0; i < snapshot.size(); ++i)
        if (snapshot[i].title != bookmarks[i].title)
            return true;
    return false;
}

bool ExportViewModel::chapterArtworkChangedSinceLoad() const
{
    if (!m_bookmarksStore || !m_bookmarksStore->originalChapterSnapshot())
        return false;
    const QList<ChapterSnapshot>& snapshot = *m_bookmarksStore->originalChapterSnapshot();
    const QList<Bookmark>& bookmarks = m_bookmarksStore->bookmarks();
    if (snapshot.size() != bookmarks.size())
        return true;
    for (qsizetype i = 0; i < snapshot.size(); ++i) {
        const std::optional<std::int64_t>& loaded = snapshot[i].artworkFingerprint;
        const std::optional<QByteArray>& now = bookmarks[i].artworkData;
        // Catches a picture added or removed. Past this line both sides are set or both empty,
        // which is what makes reading *loaded valid whenever `now` is set.
        if (loaded.has_value() != now.has_value())
            return true;
        // The snapshot keeps a digest of the picture, so a new picture of the
        // same byte count still counts as a change.
        if (now && contentFingerprint(*now) != *loaded)
            return true;
    }
    return false;
}

bool ExportViewModel::shouldShowUpdateMetadataWarning() const
{
    if (hasChangesSinceLoad() || !m_inPlaceUpdateViewModel)
        return false;
    // Eligible files with no reported changes still earn the warning when the chapter structure
    // moved.
    if (m_inPlaceUpdateViewModel->isEligible())
        return m_bookmarksStore && m_bookmarksStore->chaptersChangedSinceSnapshot();
    // For ineligible files only the three chapter reasons warn; other reasons show up in the
    // tooltip alone.
    const QList<IneligibilityReason>& reasons = m_inPlaceUpdateViewModel->ineligibilityReasons();
    return reasons.contains(IneligibilityReason::chaptersReordered)
        || reasons.contains(IneligibilityReason::chapterBoundariesChanged)
        || reasons.contains(IneligibilityReason::chaptersAddedOrRemoved);
}

// What a build takes.

BookMetadata ExportViewModel::currentBookMetadata() const
{
    return m_bookMetaStore ? m_bookMetaStore->makeBookMetadata() : BookMetadata{};
}

ExportSettings ExportViewModel::adaptSettingsToSource(const ExportSettings& settings) const
{
    return ExportSourceFitting::adaptSettingsToSource(settings, sourceInfo());
}
