#pragma once

#include "ui/library/addbooks/LibraryAddBooksOperations.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ManualCancellationToken;

// The state of the Add Books sheet, below its widgets: the plan under review
// with the user's ticks, the mode (one book per detected folder or one book
// for everything), and the add with its progress and Cancel. It never touches
// the library itself: plans come from the service's `plan`, the add is its
// `run`. When it is done it calls `onFinish` once, with the run's outcome or
// with none when the user cancelled before adding. GUI thread only.
class LibraryAddBooksSheetModel : public QObject {
    Q_OBJECT
public:
    using Preparation = LibraryAddBooksService::Preparation;
    using Outcome = LibraryAddBooksService::Outcome;
    using OnFinish = std::function<void(std::optional<Outcome> outcome)>;

    LibraryAddBooksSheetModel(Preparation preparation, LibraryAddBooksOperations operations, OnFinish onFinish,
                              QObject* parent = nullptr);
    ~LibraryAddBooksSheetModel() override;

    const Preparation& preparation() const { return m_preparation; }
    LibraryAddPlan::Mode mode() const { return m_mode; }
    const LibraryAddPlan::Plan& plan() const { return m_plan; }
    bool isRunning() const { return m_running; }
    bool isCancelled() const { return m_cancelled; }
    bool isReplanning() const { return m_replanning; }
    bool isFinished() const { return m_finished; }
    const QString& progressText() const { return m_progressText; }
    double progressFraction() const { return m_progressFraction; }

    // Books the separate-books mode would make: every group of every dropped root.
    int totalGroupCount() const;
    bool showsModePicker() const { return totalGroupCount() >= 2; }
    bool isModePickerEnabled() const { return !m_running && !m_replanning; }
    bool areCheckboxesEnabled() const { return !m_running; }
    QString separateModeTitle() const;
    static QString singleModeTitle();
    // The notes under the picker, in order (video files left out, partial scan, unchecked library).
    std::optional<QString> videoNote() const;
    // The words for video files that no book takes (the note and the add's summary).
    static QString videoFilesLeftOutText(int count);
    std::optional<QString> truncatedNote() const;
    std::optional<QString> duplicatesUnknownNote() const;
    static QString emptyListText();
    static QString title();
    static QString subtitle();

    static QString seriesText(const LibraryAddPlan::Row& row); // empty: no series line
    static QString detailText(const LibraryAddPlan::Row& row);
    static bool isDuplicate(const LibraryAddPlan::Row& row);
    QString summaryText() const;
    QString cancelTitle() const;
    bool isCancelEnabled() const { return !(m_cancelled && m_running); }
    QString addTitle() const;
    bool isAddEnabled() const { return m_plan.willCreate > 0 && !m_running && !m_replanning; }

    // The user's actions.
    void setIncluded(const QString& rowID, bool included);
    void setMode(LibraryAddPlan::Mode mode);
    void startRun();
    void cancel();

signals:
    void changed();

private:
    AsyncTask<> replan(LibraryAddPlan::Mode mode);
    AsyncTask<> runAdd();
    void reportProgress(double fraction, const QString& bookTitle);
    void finishWith(std::optional<Outcome> outcome);

    Preparation m_preparation;
    LibraryAddBooksOperations m_operations;
    OnFinish m_onFinish;
    LibraryAddPlan::Mode m_mode;
    LibraryAddPlan::Plan m_plan;
    QHash<QString, bool> m_inclusions;
    bool m_running = false;
    bool m_cancelled = false;
    QString m_progressText;
    double m_progressFraction = 0;
    std::shared_ptr<ManualCancellationToken> m_runTask;
    bool m_replanning = false;
    bool m_finished = false;
    // Shared with the running coroutines: false once this model is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
