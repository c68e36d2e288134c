#pragma once

#include "library/LibraryConvertPreflight.h"
#include "ui/library/LibraryFlowAlert.h"
#include "ui/library/convert/LibraryConvertQueue.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AppSettingsService;
class LibraryStore;

// The state of the Convert Library sheet, below its widgets: the chosen
// format, settings, preset, copy switch and destination; the per-book plan
// made from the library's summaries, reachability and queue badges; the
// free-space warning; and the enqueue run that hands every ticked book to the
// build queue one after another. GUI thread only.
class LibraryConvertSheetModel : public QObject {
    Q_OBJECT
public:
    enum class SpaceVerdict { fits, tight, insufficient, unknown };

    struct Services {
        QPointer<LibraryStore> store;
        LibraryConvertQueue::QueuedBookIDs queuedBookIDs; // none: nothing is queued
        LibraryConvertQueue::EnqueueBook enqueueBook;     // none: the primary button does nothing
        LibraryConvertQueue::ChooseDestination chooseDestination;
        AppSettingsService* settings = nullptr; // none: the application's
        // Free bytes of a folder's volume; runs on a worker thread (none: the preflight's).
        std::function<std::optional<std::int64_t>(const QUrl& folder)> availableCapacity;
        // The result alert (none: a modal alert over the main window).
        std::function<void(std::function<LibraryFlowAlert::Texts()> texts)> showAlert;
    };

    LibraryConvertSheetModel(Services services, std::function<void()> onDismiss, QObject* parent = nullptr);
    ~LibraryConvertSheetModel() override;

    // Plans at once, then again after the library's reachability was refreshed.
    AsyncTask<> start();

    OutputFormat target() const { return m_target; }
    bool applyPresetToAll() const { return m_applyPresetToAll; }
    ExportSettings::Preset preset() const { return m_preset; }
    bool copyBooksAlreadyInTarget() const { return m_copyBooksAlreadyInTarget; }
    const std::optional<QUrl>& destination() const { return m_destination; }
    const LibraryConvertPreflight::Plan& plan() const { return m_plan; }
    const std::optional<QString>& spaceWarningText() const { return m_spaceWarningText; }
    bool isEnqueueing() const { return m_enqueueing; }
    bool isCancelled() const { return m_cancelled; }

    void setTarget(OutputFormat target);
    void setApplyPresetToAll(bool on);
    void setPreset(ExportSettings::Preset preset);
    void setCopyBooksAlreadyInTarget(bool on);
    void setIncluded(const QUuid& book, bool included);
    void setDestination(std::optional<QUrl> folder); // then the warning is worked out again
    void chooseDestination(QWidget* parent);
    void cancel();
    // The primary button: queues every ticked, actionable book.
    AsyncTask<> enqueueAll();

    void replan();
    void refreshSpaceWarning();

    bool isCopyCheckboxEnabled() const { return !m_applyPresetToAll; }
    bool isPrimaryEnabled() const { return m_plan.willBuild > 0 && m_destination && !m_enqueueing; }
    // The bit rate of the size estimates: the chosen preset's, or Balanced's while each book keeps its own.
    int estimatingBitrateKbps() const;

    // Texts.
    static QString title();
    static QString subtitle();
    static QString formatTitle(OutputFormat format); // "M4B"
    static QString rowDetailText(const LibraryConvertPreflight::Row& row, OutputFormat target);
    QString summaryText() const;
    static QString sizeText(std::int64_t bytes);
    QString copyCheckboxTitle() const;
    QString destinationText() const;
    QString primaryTitle() const;
    static QString emptyLibraryText();
    static QString presetDisplayName(ExportSettings::Preset preset);
    static SpaceVerdict spaceVerdict(std::optional<std::int64_t> capacity, std::int64_t needed);
    static std::optional<QString> spaceWarning(SpaceVerdict verdict, std::optional<std::int64_t> capacity);
    // `refused`: books the queue could not take (it was not available).
    static LibraryFlowAlert::Texts resultAlertText(int queued, int total, int failed, int refused = 0);

signals:
    void changed();

private:
    // What a run shares with the sheet: the sheet may close before it ends.
    struct RunState {
        bool cancelled = false;
    };

    AppSettingsService& settings() const;
    LibrarySortOrder sortOrder() const;

    Services m_services;
    std::function<void()> m_onDismiss;
    OutputFormat m_target = OutputFormat::m4b;
    bool m_applyPresetToAll = false;
    ExportSettings::Preset m_preset = ExportSettings::Preset::balanced;
    bool m_copyBooksAlreadyInTarget = false;
    std::optional<QUrl> m_destination;
    LibraryConvertPreflight::Plan m_plan;
    std::optional<QString> m_spaceWarningText;
    bool m_enqueueing = false;
    bool m_cancelled = false;
    std::shared_ptr<RunState> m_run;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
