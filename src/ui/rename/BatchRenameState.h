#pragma once

// The state of the batch rename screen and the pipeline that turns it into
// the before-and-after rows: cleanup options and chapter-name template in
// Basic mode; literal or regular-expression find and replace in Regex mode,
// computed on a worker thread after a 180 ms pause in typing, under a 0.4 s
// search budget and a 600 ms wait; titles normalised by the language model on
// request. It also holds the commit: Apply, Apply & Close and Cancel end in
// `onCommit` (a map from chapter id to new title) and `onCancel`.
//
// Everything here lives on the GUI thread. The sections of the screen bind
// to the properties below through their getters, setters and change
// signals; every setter ignores a value equal to the current one, and a
// changed value runs the screen's change handler (recompute the preview, and
// for mode, find/replace, options and working titles also drop AI titles).

#include "model/BookMetadata.h"
#include "model/Bookmark.h"
#include "platform/DelayClock.h"
#include "titles/BatchRenameOptions.h"
#include "titles/ChapterFormatTemplate.h"
#include "titles/FindReplace.h"
#include "ui/components/MinimalistDropdowns.h"
#include "ui/rename/PreviewDiff.h"
#include "ui/rename/PreviewRows.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The two rename pipelines.
enum class BatchRenameMode { basic, regex };

class BatchRenameState : public QObject {
    Q_OBJECT
public:
    using Mode = BatchRenameMode;
    using Row = BatchRenamePreviewRow;
    using RenameMap = QHash<QUuid, QString>;
    using CommitAction = std::function<void(const RenameMap&)>;

    // The regex worker: a pure computation on captured values.
    using Worker = std::function<FindReplaceResult(const QStringList& titles, const FindReplaceConfig& config)>;
    // Runs `job` off the GUI thread and hands its result to `done` on the GUI
    // thread (a queued call). The default runs it on the state's own pool.
    using WorkerScheduler =
        std::function<void(std::function<FindReplaceResult()> job, std::function<void(FindReplaceResult)> done)>;
    // The outcome of one title normalisation: the titles, or the text of the failure.
    struct EnhanceOutcome {
        std::optional<QStringList> titles;
        QString errorMessage;
    };
    // Normalises titles with the language model; `done` runs once, on the GUI
    // thread. `cancel` is set when the request is cancelled.
    using Enhancer = std::function<void(const QStringList& titles, std::shared_ptr<std::atomic_bool> cancel,
                                        std::function<void(EnhanceOutcome)> done)>;
    // The code of the batch's language when the model does not support it.
    // For a large batch it runs on a worker thread, beside the Basic pass,
    // and may outlive the state there: it must not hold on to the state.
    using LanguageDetector = std::function<std::optional<QString>(const QStringList& titles)>;

    // What the pipeline runs on; every member left empty takes the real one.
    struct Environment {
        std::shared_ptr<DelayClock> clock; // the 180 ms pause and the 600 ms wait
        Worker worker;
        WorkerScheduler scheduler;
        Enhancer enhancer;
        LanguageDetector detectLanguage;
    };

    // From this many chapters on, the rows are made off the GUI thread and
    // shown when they are ready: Basic mode computes them there (changes in a
    // row coalesce into one pass), and a regex pass's rows and diffs are made
    // there from the worker's titles. Below it, at once on the GUI thread.
    static constexpr qsizetype backgroundPassFrom = 1000;
    // A pass makes the rows of this many chapters at a time.
    static constexpr qsizetype passPiece = 1000;

    static constexpr std::chrono::milliseconds debounceDelay{180};
    static constexpr std::chrono::milliseconds passWaitLimit{600};
    static constexpr std::chrono::milliseconds searchBudget{400};

    BatchRenameState(QList<Bookmark> bookmarks, BookMetadata metadata, std::function<void()> onCancel,
                     CommitAction onCommit, QLocale locale = QLocale(), Environment environment = {},
                     QObject* parent = nullptr);
    ~BatchRenameState() override;

    // Given at creation, never changed.
    const QList<Bookmark>& bookmarks() const { return m_bookmarks; }
    const BookMetadata& metadata() const { return m_metadata; }
    const QLocale& localization() const { return m_locale; }

    // The starting values, to which Apply returns the settings.
    static BatchRenameOptions startingOptions();
    static ChapterFormatTemplate startingTemplate();
    static NumberingConfig startingNumberingConfig();
    static FindReplaceConfig startingFindReplace();

    // Settings the sections edit.
    const BatchRenameOptions& options() const { return m_options; }
    void setOptions(const BatchRenameOptions& options);
    const QStringList& workingTitles() const { return m_workingTitles; }
    void setWorkingTitles(const QStringList& titles);
    const ChapterFormatTemplate& formatTemplate() const { return m_formatTemplate; }
    void setFormatTemplate(const ChapterFormatTemplate& formatTemplate);
    const NumberingConfig& numberingConfig() const { return m_numberingConfig; }
    void setNumberingConfig(const NumberingConfig& config);
    Mode renameMode() const { return m_renameMode; }
    void setRenameMode(Mode mode);
    const FindReplaceConfig& findReplace() const { return m_findReplace; }
    void setFindReplace(const FindReplaceConfig& config);
    // 0 for Basic, 1 for Regex; writing any other value than 0 chooses Regex.
    int modeTabIndex() const { return m_renameMode == Mode::basic ? 0 : 1; }
    void setModeTabIndex(int index);

    // Two-way bindings of the settings, for the sections (read and written on the GUI thread).
    Binding<BatchRenameOptions> optionsBinding();
    Binding<ChapterFormatTemplate> formatTemplateBinding();
    Binding<NumberingConfig> numberingConfigBinding();
    Binding<FindReplaceConfig> findReplaceBinding();
    Binding<int> modeTabIndexBinding();

    // What the pipeline shows.
    const std::optional<QString>& regexError() const { return m_regexError; }
    std::optional<qint64> regexMatchedCount() const { return m_regexMatchedCount; }
    bool regexPassInFlight() const { return m_regexPassInFlight; }
    bool regexRerunRequested() const { return m_regexRerunRequested; }
    bool regexPassScheduled() const { return bool(m_regexPreviewTask); }
    // A Basic pass on the pool has yet to show the current settings' rows.
    bool basicPassPending() const { return m_renameMode == Mode::basic && m_basicRowsStale; }
    // A regex pass's rows are being made off the GUI thread.
    bool regexRowsPending() const { return m_regexRowsPending; }
    // The rows last stored (none before the first store), shared with the preview list.
    const std::shared_ptr<const PreviewRows>& cachedPreview() const { return m_cachedPreview; }
    // The same as lists: every row, and every row's diff.
    QList<Row> cachedPreviewResults() const;
    QList<std::optional<CharacterDiff>> cachedRowDiffs() const;
    const std::optional<QString>& cachedAIUnsupportedReason() const { return m_cachedAIUnsupportedReason; }
    bool isEnhancingWithAI() const { return m_isEnhancingWithAI; }
    const std::optional<QString>& aiEnhanceErrorMessage() const { return m_aiEnhanceErrorMessage; }
    const std::optional<QStringList>& aiEnhancedTitles() const { return m_aiEnhancedTitles; }
    void setAIEnhancedTitles(const std::optional<QStringList>& titles);

    QStringList bookmarkTitles() const { return m_bookmarkTitles; }
    QStringList sourceTitles() const;
    QList<Row> previewResults() const;
    // The rows the preview shows and the commit uses, as previewResults gives them.
    std::shared_ptr<const PreviewRows> previewRows() const;
    bool usesCharacterDiff() const;
    bool hasChanges() const;
    std::optional<QString> matchSummaryText() const;

    // The pipeline.
    void recomputePreview();
    QList<Row> computeBasicPreview() const;
    QStringList applyFormatTemplate(const QStringList& titles) const;
    QHash<QUuid, QString> chapterNameOverrides(const QStringList& titles) const;
    void storePreviewResults(const QList<Row>& rows);
    void storePreviewResults(PreviewRows rows);
    // Shows the current settings' rows now when a Basic pass is still computing them.
    void finishPendingPass();
    std::optional<QString> computeAIUnsupportedReason() const;
    void scheduleRegexPass();
    static FindReplaceResult computeFindReplace(const QStringList& titles, const FindReplaceConfig& config);

    // The Enhance with AI action.
    void startAIEnhancement();

    // The footer's actions. Over thousands of chapters the buttons' commit
    // (applyWhenReady, applyAndCloseWhenReady) works its titles and renames
    // out off the GUI thread; applyChanges and applyAndClose work at once.
    void cancel();
    void applyChanges();
    void applyAndClose();
    // Apply and Apply & Close as the buttons run them: at once, or, while the
    // rows of the current settings are still being made off the GUI thread,
    // as soon as they are shown (nothing is computed on the GUI thread for
    // them). A change of mode meanwhile drops the wait.
    void applyWhenReady();
    void applyAndCloseWhenReady();
    // A click's commit waits for rows, or is being worked out.
    bool commitPending() const { return m_pendingCommit != PendingCommit::none || m_commitComputing; }
    // Apply & Close is enabled with pending changes or once an Apply has run.
    bool canApplyAndClose() const { return hasChanges() || !m_workingTitles.isEmpty(); }
    // The titles Apply commits: transformed titles trimmed of spaces and tabs, blanks "Untitled".
    QStringList titlesToCommit() const;
    // Renames against the titles last committed (the working titles after an Apply, else the opening titles).
    RenameMap renameMap(const QStringList& titles) const;

    // When the screen goes away: cancels the AI request and the scheduled pass.
    void disappear();

    // Posts a spoken announcement of `text` (nothing for an empty text).
    void announceForAccessibility(const QString& text);

    // Drops `rows`: rows of thousands of chapters that no one else holds are
    // freed where the passes run, beside the GUI thread.
    static void letGo(std::shared_ptr<const PreviewRows> rows);

    static QString untitledText();
    static QString tooSlowText();

signals:
    void optionsChanged();
    void workingTitlesChanged();
    void formatTemplateChanged();
    void numberingConfigChanged();
    void renameModeChanged();
    void findReplaceChanged();
    void aiEnhancedTitlesChanged();
    // The rows, their diffs, the regex error and match count, the AI reason.
    void previewChanged();
    // isEnhancingWithAI or aiEnhanceErrorMessage.
    void aiStateChanged();

private:
    struct RegexPass;
    struct AIRequest;
    // What a Basic pass reads, captured on the GUI thread.
    struct BasicPassInput {
        QList<Bookmark> bookmarks;
        QString bookTitle;
        QStringList titles;
        BatchRenameOptions options;
        std::optional<QStringList> aiTitles;
        ChapterFormatTemplate formatTemplate;
        // The language whose case rules the case change follows.
        QString caseLanguage;
    };
    // What a store shows: the rows with their diffs, and the batch's
    // language code when the model does not support it.
    struct PreviewStore {
        std::shared_ptr<const PreviewRows> rows;
        std::optional<QString> unsupportedLanguage;
    };
    // What a regex pass's rows are made of, on the GUI thread or beside it.
    struct RegexRowsInput {
        QStringList titles;
        QStringList named;
        std::optional<QString> error;
        std::optional<qint64> matchedCount;
    };

    BasicPassInput basicPassInput() const;
    static PreviewRows basicRows(const BasicPassInput& input, bool characterDiffs);
    static QStringList renderTemplate(const ChapterFormatTemplate& formatTemplate, const QList<Bookmark>& bookmarks,
                                      const QString& bookTitle, const QStringList& titles, qsizetype first = 0,
                                      qsizetype count = -1);
    static QHash<QUuid, QString> nameOverrides(const QList<Bookmark>& bookmarks, const QStringList& titles,
                                               qsizetype first = 0, qsizetype count = -1);
    static PreviewStore prepareStore(PreviewRows rows, const QStringList& sourceTitles,
                                     const LanguageDetector& detect);
    void applyStore(PreviewStore store);
    static std::optional<QString> unsupportedReasonText(const std::optional<QString>& code);
    void scheduleBasicPass();
    void startBasicPass();
    void basicPassReturned(quint64 generation, PreviewStore store);
    void storeRegexRows(RegexRowsInput input);
    void regexRowsReturned(quint64 generation, const RegexRowsInput& input, PreviewStore store);

    void discardAITitlesAndRecompute();
    void cancelRegexPreviewTask();
    void debounceEnded(const std::shared_ptr<RegexPass>& pass);
    void runRegexPass(const std::shared_ptr<RegexPass>& pass);
    void workerReturned(const std::shared_ptr<RegexPass>& pass, const FindReplaceResult& result);
    void passTimedOut(const std::shared_ptr<RegexPass>& pass);
    void applyRegexResult(const FindReplaceResult& result, const QStringList& titles);
    void setRegexError(const std::optional<QString>& text);
    void runAIEnhancement(const std::shared_ptr<AIRequest>& request);
    void sendToModel(const std::shared_ptr<AIRequest>& request, QStringList input);
    void finishAIEnhancement(const std::shared_ptr<AIRequest>& request, const EnhanceOutcome& outcome);
    void cancelAITask();

    QList<Bookmark> m_bookmarks;
    // The chapters' titles, shared with the chapters.
    QStringList m_bookmarkTitles;
    BookMetadata m_metadata;
    std::function<void()> m_onCancel;
    CommitAction m_onCommit;
    BatchRenameOptions m_options = startingOptions();
    QStringList m_workingTitles;
    ChapterFormatTemplate m_formatTemplate = startingTemplate();
    NumberingConfig m_numberingConfig = startingNumberingConfig();
    QLocale m_locale;
    Mode m_renameMode = Mode::basic;
    FindReplaceConfig m_findReplace = startingFindReplace();
    std::optional<QString> m_regexError;
    std::shared_ptr<RegexPass> m_regexPreviewTask;
    bool m_regexPassInFlight = false;
    bool m_regexRerunRequested = false;
    std::optional<qint64> m_regexMatchedCount;
    std::shared_ptr<const PreviewRows> m_cachedPreview;
    enum class PendingCommit { none, apply, applyAndClose };
    PendingCommit m_pendingCommit = PendingCommit::none;
    // Rows of the current settings are being made off the GUI thread.
    bool rowsPending() const { return basicPassPending() || m_regexRowsPending; }
    void runPendingCommit();
    void commitWhenReady(bool close);
    bool m_commitComputing = false;
    void computeCommitAside(bool close, bool changes);
    void commitComputed(bool close, const QStringList& titles, const RenameMap& map);
    void finishApply(const QStringList& titles, const RenameMap& map);
    // The titles a commit of `rows` gives; the titles kept as they are, blanks "Untitled".
    static QStringList committedTitles(const PreviewRows& rows, const QString& untitled);
    static QStringList keptTitles(QStringList titles, const QString& untitled);
    // The renames from `committed` (the titles the book holds) to `titles`, by chapter.
    static RenameMap renamesOf(const QList<Bookmark>& bookmarks, const QStringList& committed,
                               const QStringList& titles);
    // The Basic pass on the pool: the settings' generation it must show, whether
    // one is posted or computing, and whether the rows shown are older. A
    // regex pass's rows made aside count in the same generations.
    quint64 m_basicGeneration = 0;
    bool m_regexRowsPending = false;
    quint64 m_regexRowsGeneration = 0;
    bool m_basicPassPosted = false;
    bool m_basicPassRunning = false;
    bool m_basicRowsStale = false;
    std::optional<QString> m_cachedAIUnsupportedReason;
    std::shared_ptr<AIRequest> m_aiTask;
    bool m_isEnhancingWithAI = false;
    std::optional<QString> m_aiEnhanceErrorMessage;
    std::optional<QStringList> m_aiEnhancedTitles;

    Environment m_env;
};
