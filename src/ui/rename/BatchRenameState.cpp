/*
 * Turns chapter titles and the user's rename settings into preview rows, and commits the renames
 * through callbacks. The setters ignore equal values and otherwise end in recomputePreview(),
 * which takes either the basic path (cleanup, then template) or the regex path (pause, worker,
 * time limit). Small batches are worked out on the GUI thread and large ones on a shared pool,
 * with a generation number deciding whether a returning result still counts. Rows reach the cache
 * through applyStore(), which also starts a commit that was waiting for them. Members are touched
 * on the GUI thread; pool jobs get copies and come back through queued calls.
 */
#include "ui/rename/BatchRenameState.h"

#include "platform/Announcer.h"
#include "platform/BackgroundWork.h"
#include "platform/Localization.h"
#include "titles/AIChapterEnhancer.h"
#include "titles/TitleText.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

// One scheduled regex pass: its pause, then its worker and verdict.
struct BatchRenameState::RegexPass {
    // Titles and settings are copied when the pass is scheduled, so an edit made during the pause
    // does not reach it; that edit schedules a pass of its own.
    QStringList titles;
    FindReplaceConfig config;
    DelayClock::Token pauseToken = 0;
    DelayClock::Token waitToken = 0;
    // Set for a pass dropped at any stage. verdictGiven matters once the worker has started, and
    // decides whether its result may still be applied.
    bool cancelled = false;
    bool running = false;
    bool verdictGiven = false; // finished, timed out or cancelled while running
    bool workerReturned = false;
};

// One title normalisation request.
struct BatchRenameState::AIRequest {
    // Shared with the enhancer, which may still read the flag after this request or the whole
    // state is gone.
    std::shared_ptr<std::atomic_bool> cancel = std::make_shared<std::atomic_bool>(false);
};

namespace {

QString trimSpacesAndTabs(const QString& text)
{
    // Space separators and the tab; line breaks stay.
    auto isBlank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    // Narrows a window from both ends. A tab, a space and a no-break space all go, so "\t Part 1 "
    // gives "Part 1", while "\nPart 1" keeps its line break. In a text of blanks only, start meets
    // end and the result is empty.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Where the rows of large batches and the regex worker are computed: two
// threads that stay, shared by every batch rename window. Each thread's heap
// keeps what a pass freed for the next pass, instead of a pass landing on
// whichever of the global pool's threads (each with a heap of its own) is free.
QThreadPool& renamePool()
{
    static BackgroundWork::Pool pool(2, true);
    return pool;
}

BatchRenameState::Enhancer defaultEnhancer(QObject* context)
{
    // The returned function uses `context` as the watcher's parent and as the receiver of the
    // signal, so once that object is destroyed neither the watcher nor a call to `done` is left.
    return [context](const QStringList& titles, std::shared_ptr<std::atomic_bool> cancel,
                     std::function<void(BatchRenameState::EnhanceOutcome)> done) {
        auto* watcher = new QFutureWatcher<QStringList>(context);
        // Connected before setFuture() below, so that a future which has already finished still
        // reports to this handler.
        QObject::connect(watcher, &QFutureWatcher<QStringList>::finished, context, [watcher, done] {
            BatchRenameState::EnhanceOutcome outcome;
            try {
                // result() rethrows what the worker threw, which is how a failure gets here. The
                // outcome then has no titles, and finishAIEnhancement() takes that as the sign of
                // an error.
                outcome.titles = watcher->future().result();
            } catch (const AIEnhanceError& error) {
                outcome.errorMessage = error.localizedDescription();
            } catch (const std::exception& error) {
                outcome.errorMessage = QString::fromUtf8(error.what());
            }
            // Deleted later because this code runs inside the watcher's own signal.
            watcher->deleteLater();
            done(outcome);
        });
        watcher->setFuture(AIChapterEnhancer::enhanceAsync(titles, std::move(cancel)));
    };
}

} // namespace

// Takes over the caller's data and fills each hook of the environment that was left empty with its
// default. No preview is computed here; until a pass stores one, previewRows() answers from the
// current settings.
BatchRenameState::BatchRenameState(QList<Bookmark> bookmarks, BookMetadata metadata, std::function<void()> onCancel,
                                   CommitAction onCommit, QLocale locale, Environment environment, QObject* parent)
    : QObject(parent)
    , m_bookmarks(std::move(bookmarks))
    , m_metadata(std::move(metadata))
    , m_onCancel(std::move(onCancel))
    , m_onCommit(std::move(onCommit))
    , m_locale(std::move(locale))
    , m_env(std::move(environment))
{
    setObjectName(QStringLiteral("batchrename.state"));
    m_bookmarkTitles.reserve(m_bookmarks.size());
    for (const Bookmark& b : std::as_const(m_bookmarks))
        m_bookmarkTitles.append(b.title);
    if (!m_env.clock) {
        auto* clock = new TimerDelayClock(this);
        // The clock belongs to this object as its QObject parent, so the shared pointer only lends
        // it and its deleter does nothing. A copy of the pointer does not keep the clock alive.
        m_env.clock = std::shared_ptr<DelayClock>(clock, [](DelayClock*) {});
    }
    if (!m_env.worker)
        m_env.worker = &BatchRenameState::computeFindReplace;
    if (!m_env.scheduler) {
        // The job works on its own copies; `done` checks on the GUI thread that
        // the state is still there, so a window closed while it computes does
        // not wait for it.
        m_env.scheduler = [](std::function<FindReplaceResult()> job, std::function<void(FindReplaceResult)> done) {
            renamePool().start([job = std::move(job), done = std::move(done)] {
                FindReplaceResult result = job();
                // Posted to the application object rather than to the state, which may be gone by
                // now. The callback therefore runs on the GUI thread, where a QPointer to the
                // state can be checked without a race.
                QMetaObject::invokeMethod(
                    qApp, [done, result = std::move(result)] { done(result); }, Qt::QueuedConnection);
            });
        };
    }
    if (!m_env.enhancer)
        m_env.enhancer = defaultEnhancer(this);
    if (!m_env.detectLanguage)
        m_env.detectLanguage = [](const QStringList& titles) { return AIChapterEnhancer::detectLanguage(titles); };
}

BatchRenameState::~BatchRenameState()
{
    // A worker still computing runs to its end; its result is dropped.
    disappear();
}

// MARK: starting values

BatchRenameOptions BatchRenameState::startingOptions()
{
    return BatchRenameOptions{};
}

ChapterFormatTemplate BatchRenameState::startingTemplate()
{
    // One chapter name token, not an empty template: with no tokens every title renders blank and
    // hasChanges() reports nothing to apply in basic mode.
    ChapterFormatTemplate t;
    t.tokens.append(FormatToken::makeVariable(FormatVariable::chapterName()));
    return t;
}

NumberingConfig BatchRenameState::startingNumberingConfig()
{
    return NumberingConfig{};
}

FindReplaceConfig BatchRenameState::startingFindReplace()
{
    return FindReplaceConfig{};
}

QString BatchRenameState::untitledText()
{
    return tr_text("chapter.untitled", "Untitled", "Fallback chapter title when a rename produces an empty string");
}

QString BatchRenameState::tooSlowText()
{
    return tr_text("batchrename.regex.tooSlow", "This pattern is too slow to preview — try simplifying it.",
                   "Shown under the Find field when a regex pattern takes too long (likely catastrophic backtracking)");
}

// MARK: settings and their change handlers

void BatchRenameState::setOptions(const BatchRenameOptions& options)
{
    if (m_options == options)
        return;
    // The new value is stored before the signal, and the signal goes out before the recompute. A
    // listener reads the new options here, but may still see the old rows until previewChanged.
    m_options = options;
    emit optionsChanged();
    discardAITitlesAndRecompute();
}

void BatchRenameState::setWorkingTitles(const QStringList& titles)
{
    if (m_workingTitles == titles)
        return;
    m_workingTitles = titles;
    emit workingTitlesChanged();
    discardAITitlesAndRecompute();
}

void BatchRenameState::setFormatTemplate(const ChapterFormatTemplate& formatTemplate)
{
    if (m_formatTemplate == formatTemplate)
        return;
    m_formatTemplate = formatTemplate;
    emit formatTemplateChanged();
    recomputePreview();
}

void BatchRenameState::setNumberingConfig(const NumberingConfig& config)
{
    if (m_numberingConfig == config)
        return;
    m_numberingConfig = config;
    emit numberingConfigChanged();
    recomputePreview();
}

void BatchRenameState::setRenameMode(Mode mode)
{
    if (m_renameMode == mode)
        return;
    m_renameMode = mode;
    // A click waiting for its rows was meant for the rows of the mode being left, so it is
    // forgotten instead of committing those of the new mode.
    m_pendingCommit = PendingCommit::none;
    emit renameModeChanged();
    discardAITitlesAndRecompute();
}

void BatchRenameState::setModeTabIndex(int index)
{
    // Tab 0 is basic; any other index selects regex.
    setRenameMode(index == 0 ? Mode::basic : Mode::regex);
}

void BatchRenameState::setFindReplace(const FindReplaceConfig& config)
{
    if (m_findReplace == config)
        return;
    m_findReplace = config;
    emit findReplaceChanged();
    discardAITitlesAndRecompute();
}

void BatchRenameState::setAIEnhancedTitles(const std::optional<QStringList>& titles)
{
    // Equal titles, or clearing when there are none, stop here without a recompute. That is why
    // discardAITitlesAndRecompute() makes a recompute call of its own.
    if (m_aiEnhancedTitles == titles)
        return;
    m_aiEnhancedTitles = titles;
    emit aiEnhancedTitlesChanged();
    recomputePreview();
}

Binding<BatchRenameOptions> BatchRenameState::optionsBinding()
{
    // The binding captures this object by plain pointer and must not be used after the state is
    // destroyed. Writes go through the setter, so an edit from a control recomputes the preview
    // like any other change. The other bindings work the same way.
    return {[this] { return m_options; }, [this](const BatchRenameOptions& v) { setOptions(v); }};
}

Binding<ChapterFormatTemplate> BatchRenameState::formatTemplateBinding()
{
    return {[this] { return m_formatTemplate; }, [this](const ChapterFormatTemplate& v) { setFormatTemplate(v); }};
}

Binding<NumberingConfig> BatchRenameState::numberingConfigBinding()
{
    return {[this] { return m_numberingConfig; }, [this](const NumberingConfig& v) { setNumberingConfig(v); }};
}

Binding<FindReplaceConfig> BatchRenameState::findReplaceBinding()
{
    return {[this] { return m_findReplace; }, [this](const FindReplaceConfig& v) { setFindReplace(v); }};
}

Binding<int> BatchRenameState::modeTabIndexBinding()
{
    return {[this] { return modeTabIndex(); }, [this](const int& v) { setModeTabIndex(v); }};
}

void BatchRenameState::discardAITitlesAndRecompute()
{
    // AI titles were made from the earlier settings or source titles, and basicRows() would put
    // them in place of the new cleanup result if they stayed.
    setAIEnhancedTitles(std::nullopt);
    recomputePreview();
}

// MARK: titles and rows

QStringList BatchRenameState::sourceTitles() const
{
    // Empty working titles mean that no Apply has stored any yet, so the opening titles count.
    // After an Apply, the next round of edits starts from the committed titles.
    return m_workingTitles.isEmpty() ? m_bookmarkTitles : m_workingTitles;
}

QList<BatchRenameState::Row> BatchRenameState::previewResults() const
{
    return previewRows()->rows();
}

std::shared_ptr<const PreviewRows> BatchRenameState::previewRows() const
{
    // The cache is returned even while a newer pass is computing, so its rows can lag behind the
    // settings. Code that commits first calls finishPendingPass() or waits for the rows.
    if (m_cachedPreview && !m_cachedPreview->isEmpty())
        return m_cachedPreview;
    // A large batch is not computed here, on the GUI thread: until its first
    // pass it shows its titles unchanged.
    if (m_renameMode == Mode::basic && m_bookmarks.size() < backgroundPassFrom)
        return std::make_shared<const PreviewRows>(basicRows(basicPassInput(), usesCharacterDiff()));
    // Pairs the source titles with no new ones. This covers regex mode before its first result as
    // well as large basic batches.
    return std::make_shared<const PreviewRows>(sourceTitles(), usesCharacterDiff(), m_renameMode == Mode::regex);
}

QList<BatchRenameState::Row> BatchRenameState::cachedPreviewResults() const
{
    return m_cachedPreview ? m_cachedPreview->rows() : QList<Row>();
}

QList<std::optional<CharacterDiff>> BatchRenameState::cachedRowDiffs() const
{
    return m_cachedPreview ? m_cachedPreview->diffs() : QList<std::optional<CharacterDiff>>();
}

BatchRenameState::BasicPassInput BatchRenameState::basicPassInput() const
{
    // Gathers copies of everything basicRows() reads, so the pass can run on another thread while
    // the settings here go on changing.
    return {m_bookmarks,        m_metadata.title, sourceTitles(), m_options,
            m_aiEnhancedTitles, m_formatTemplate, TitleText::caseLanguage(m_metadata.language)};
}

QList<BatchRenameState::Row> BatchRenameState::computeBasicPreview() const
{
    return basicRows(basicPassInput(), usesCharacterDiff()).rows();
}

PreviewRows BatchRenameState::basicRows(const BasicPassInput& input, bool characterDiffs)
{
    // The cleanup looks at every title at once (what they share); the
    // template, the diffs and the rows follow a piece of chapters at a time,
    // so that only one piece's new titles are held beside the rows made.
    QStringList named = BatchRenameOptions::apply(input.titles, input.options, input.caseLanguage);
    // AI titles replace the cleaned ones as a whole, and only when there is one for each title.
    // With 12 chapters and 11 AI titles they are ignored, since a shift by one would name the
    // wrong chapters.
    if (input.aiTitles && input.aiTitles->size() == named.size())
        named = *input.aiTitles;
    // Rows are made only where there is both a title and something to render. An empty template
    // yields one blank per name; any other yields one text per bookmark, so 10 titles with 8
    // bookmarks give 8 rows.
    const qsizetype count =
        std::min(input.titles.size(), input.formatTemplate.tokens.isEmpty() ? named.size() : input.bookmarks.size());
    PreviewRows rows(count == input.titles.size() ? input.titles : input.titles.mid(0, count), characterDiffs, false);
    // The last piece may be shorter, hence the min. Pieces are appended in order, each with the
    // index of its first row.
    for (qsizetype first = 0; first < count; first += passPiece)
        rows.append(first, renderTemplate(input.formatTemplate, input.bookmarks, input.bookTitle, named, first,
                                          std::min(passPiece, count - first)));
    return rows;
}

QStringList BatchRenameState::applyFormatTemplate(const QStringList& titles) const
{
    return renderTemplate(m_formatTemplate, m_bookmarks, m_metadata.title, titles);
}

QStringList BatchRenameState::renderTemplate(const ChapterFormatTemplate& formatTemplate,
                                             const QList<Bookmark>& bookmarks, const QString& bookTitle,
                                             const QStringList& titles, qsizetype first, qsizetype count)
{
    // No tokens means blank titles, not unchanged ones. A negative count asks for all of them;
    // otherwise the piece is cut at the end, so 10 titles with first 8 and count 5 give 2 blanks.
    if (formatTemplate.tokens.isEmpty()) {
        const qsizetype all = titles.size();
        return QStringList(count < 0 ? all : std::clamp<qsizetype>(all - first, 0, count), QString());
    }
    const qint64 chapters = bookmarks.size();
    const qsizetype end = count < 0 ? chapters : std::min<qsizetype>(chapters, first + count);
    const QHash<QUuid, QString> overrides = nameOverrides(bookmarks, titles, first, end - first);
    QStringList rendered;
    rendered.reserve(std::max<qsizetype>(0, end - first));
    // Each chapter is rendered with its index in the whole book and the book's full chapter count,
    // not those of the piece, so cutting the work into pieces does not change what the template is
    // given.
    for (qint64 i = first; i < end; ++i)
        rendered.append(formatTemplate.render(bookmarks.at(i), i, chapters, bookTitle, overrides));
    return rendered;
}

QHash<QUuid, QString> BatchRenameState::chapterNameOverrides(const QStringList& titles) const
{
    return nameOverrides(m_bookmarks, titles);
}

QHash<QUuid, QString> BatchRenameState::nameOverrides(const QList<Bookmark>& bookmarks, const QStringList& titles,
                                                     qsizetype first, qsizetype count)
{
    // Stops at the shorter list. With 10 bookmarks, 7 titles, first 5 and count 4, the end is 7
    // and only chapters 5 and 6 get an entry. Should two bookmarks share an id, the later title
    // wins.
    const qsizetype end = std::min(bookmarks.size(), titles.size());
    const qsizetype last = count < 0 ? end : std::min(end, first + count);
    QHash<QUuid, QString> overrides;
    overrides.reserve(std::max<qsizetype>(0, last - first));
    for (qsizetype i = std::max<qsizetype>(first, 0); i < last; ++i)
        overrides.insert(bookmarks.at(i).id, titles.at(i));
    return overrides;
}

bool BatchRenameState::usesCharacterDiff() const
{
    // Character diffs are for titles that are edits of the old ones: regex results, and templates
    // that contain the chapter name. A template without it builds a new text.
    if (m_renameMode == Mode::regex)
        return true;
    for (const FormatToken& token : m_formatTemplate.tokens)
        if (token.kind == FormatToken::Kind::variable && token.variable.kind == FormatVariable::Kind::chapterName)
            return true;
    return false;
}

void BatchRenameState::storePreviewResults(const QList<Row>& rows)
{
    QStringList originals;
    QStringList transformed;
    originals.reserve(rows.size());
    transformed.reserve(rows.size());
    for (const Row& row : rows) {
        originals.append(row.original);
        transformed.append(row.transformed);
    }
    storePreviewResults(
        PreviewRows::paired(originals, transformed, usesCharacterDiff(), m_renameMode == Mode::regex));
}

void BatchRenameState::storePreviewResults(PreviewRows rows)
{
    // The direct route, which prepares and stores in one go on the calling thread. Large batches
    // call prepareStore() on the pool and applyStore() back on the GUI thread.
    applyStore(prepareStore(std::move(rows), sourceTitles(), m_env.detectLanguage));
}

BatchRenameState::PreviewStore BatchRenameState::prepareStore(PreviewRows rows, const QStringList& sourceTitles,
                                                              const LanguageDetector& detect)
{
    // Touches no member, which lets it run on the pool. The language detector is therefore called
    // from pool threads too and must not depend on the GUI thread.
    PreviewStore store;
    // The language of the titles as they are being edited.
    store.unsupportedLanguage = detect(rows.isEmpty() ? sourceTitles : rows.transformedTitles());
    store.rows = std::make_shared<const PreviewRows>(std::move(rows));
    return store;
}

void BatchRenameState::letGo(std::shared_ptr<const PreviewRows> rows)
{
    // Freeing thousands of rows takes time, so the last holder of a large set hands it to the pool
    // to be destroyed there. If anyone else still holds the rows, such as a commit being computed,
    // only this reference is dropped.
    if (rows && rows.use_count() == 1 && rows->size() >= backgroundPassFrom)
        renamePool().start([rows = std::move(rows)]() mutable { rows.reset(); });
}

void BatchRenameState::applyStore(PreviewStore store)
{
    // The rows are swapped before the signal, so listeners to previewChanged read the new ones.
    // The reason text is made here and not in prepareStore(), which keeps the translation lookup
    // on the GUI thread.
    letGo(std::exchange(m_cachedPreview, std::move(store.rows)));
    m_cachedAIUnsupportedReason = unsupportedReasonText(store.unsupportedLanguage);
    emit previewChanged();
    // A click that came while rows were being computed is carried out now, unless more rows are
    // still on their way.
    if (commitPending() && !rowsPending())
        runPendingCommit();
}

std::optional<QString> BatchRenameState::computeAIUnsupportedReason() const
{
    const bool rows = m_cachedPreview && !m_cachedPreview->isEmpty();
    return unsupportedReasonText(m_env.detectLanguage(rows ? m_cachedPreview->transformedTitles() : sourceTitles()));
}

std::optional<QString> BatchRenameState::unsupportedReasonText(const std::optional<QString>& code)
{
    if (!code)
        return std::nullopt;
    // QLocale falls back to the C locale for a code it does not know. "pl" becomes "Polish", while
    // an unknown code is shown as it came.
    const QLocale language(*code);
    QString name = language.language() == QLocale::C ? QString() : QLocale::languageToString(language.language());
    if (name.isEmpty())
        name = *code;
    return tr_text("ai.enhance.unavailable.language",
                   "The on-device model doesn't yet support %@. Supported: English, German, French, Italian, "
                   "Spanish, Portuguese, Japanese, Korean, Chinese.",
                   "AI disabled because batch language is unsupported")
        .replace(QStringLiteral("%@"), name);
}

bool BatchRenameState::hasChanges() const
{
    // A template without tokens would blank every title, so it counts as no change and cannot be
    // applied by itself.
    if (m_renameMode == Mode::basic && m_formatTemplate.tokens.isEmpty())
        return false;
    // With an error showing, the rows are not a result of the pattern, so there is nothing to
    // apply.
    if (m_renameMode == Mode::regex && m_regexError)
        return false;
    return previewRows()->anyChanged();
}

std::optional<QString> BatchRenameState::matchSummaryText() const
{
    // No count is known before the first result or after an error or a timeout, and then no
    // summary is shown. A known count of zero is different and gives "No matches".
    if (m_renameMode != Mode::regex || m_regexError || m_findReplace.find.isEmpty() || !m_regexMatchedCount)
        return std::nullopt;
    const qint64 count = *m_regexMatchedCount;
    if (count < 1)
        return tr_text("batchrename.regex.matchCount.none", "No matches",
                       "Regex find/replace: shown when the pattern matches zero chapters");
    // The plural form follows the total, the number next to the noun: 1 match among 12 titles
    // reads "Matches in 1 of 12 chapters".
    const qsizetype total = sourceTitles().size();
    return Localization::plural("batchrename.regex.matchCount", total, "Matches in %1$d of %2$d chapter",
                                "Matches in %1$d of %2$d chapters",
                                "Regex find/replace: how many chapter titles the pattern matched")
        .replace(QStringLiteral("%1$d"), Localization::number(count))
        .replace(QStringLiteral("%2$d"), Localization::number(total));
}

// MARK: the pipeline

void BatchRenameState::recomputePreview()
{
    if (m_renameMode == Mode::basic) {
        // Leaving regex mode must stop its pass, or the result would later overwrite the basic
        // rows. Its error and count go too, as they describe rows no longer shown.
        cancelRegexPreviewTask();
        m_regexError.reset();
        m_regexMatchedCount.reset();
        if (m_bookmarks.size() >= backgroundPassFrom) {
            scheduleBasicPass();
            return;
        }
        storePreviewResults(basicRows(basicPassInput(), usesCharacterDiff()));
        return;
    }
    scheduleRegexPass();
}

void BatchRenameState::scheduleBasicPass()
{
    // Every change in a row of changes (Apply makes five) is one pass.
    ++m_basicGeneration;
    // The generation goes up with every change, but only one start is posted. Three setters in a
    // row raise it by 3, and the single queued call then reads the settings as the last one left
    // them.
    m_basicRowsStale = true;
    if (m_basicPassPosted)
        return;
    m_basicPassPosted = true;
    QMetaObject::invokeMethod(this, [this] { startBasicPass(); }, Qt::QueuedConnection);
}

void BatchRenameState::startBasicPass()
{
    // Cleared before the checks below, so that a change after this point can post a new start.
    m_basicPassPosted = false;
    // A pass still computing starts the next when it returns.
    if (!basicPassPending() || m_basicPassRunning)
        return;
    m_basicPassRunning = true;
    // The pass works on its own copies, so a window closed while it computes
    // does not wait for it; its result is then dropped.
    renamePool().start([self = QPointer<BatchRenameState>(this), generation = m_basicGeneration,
                        input = basicPassInput(), diffs = usesCharacterDiff(), detect = m_env.detectLanguage] {
        PreviewStore store = prepareStore(basicRows(input, diffs), input.titles, detect);
        // The QPointer is only carried through the pool thread; it is tested and followed on the
        // GUI thread, where the state is destroyed.
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, store = std::move(store)]() mutable {
                if (self)
                    self->basicPassReturned(generation, std::move(store));
            },
            Qt::QueuedConnection);
    });
}

void BatchRenameState::basicPassReturned(quint64 generation, PreviewStore store)
{
    // Must come before startBasicPass() below, which does nothing while a pass is marked as
    // running.
    m_basicPassRunning = false;
    if (!basicPassPending())
        return;
    // The settings changed while the pass computed. Started at generation 4 and returning at 6,
    // its rows are dropped and a new pass reads the current settings. At most one basic pass
    // computes at a time.
    if (generation != m_basicGeneration) {
        startBasicPass();
        return;
    }
    m_basicRowsStale = false;
    applyStore(std::move(store));
}

void BatchRenameState::finishPendingPass()
{
    // Brings the rows up to date on the calling thread for a caller that cannot wait. It does
    // nothing when no basic pass is pending.
    if (!basicPassPending())
        return;
    // The pass on the pool is outdated by this one.
    ++m_basicGeneration;
    m_basicRowsStale = false;
    storePreviewResults(basicRows(basicPassInput(), usesCharacterDiff()));
}

void BatchRenameState::cancelRegexPreviewTask()
{
    if (!m_regexPreviewTask)
        return;
    // The member is emptied first, so a second call finds nothing to cancel. The pass itself lives
    // on as long as a callback holds it.
    const std::shared_ptr<RegexPass> pass = std::exchange(m_regexPreviewTask, nullptr);
    pass->cancelled = true;
    m_env.clock->cancel(pass->pauseToken);
    if (pass->running && !pass->verdictGiven) {
        // A pass cancelled while it waits for its worker applies nothing; the
        // worker is handed on, so the in-flight flag clears when it returns.
        pass->verdictGiven = true;
        m_env.clock->cancel(pass->waitToken);
    }
}

void BatchRenameState::scheduleRegexPass()
{
    // Each change replaces the pass before it and starts the pause again, so a row of keystrokes
    // leads to one pass with the last text.
    cancelRegexPreviewTask();
    auto pass = std::make_shared<RegexPass>();
    pass->titles = sourceTitles();
    pass->config = m_findReplace;
    m_regexPreviewTask = pass;
    QPointer<BatchRenameState> self(this);
    pass->pauseToken = m_env.clock->after(debounceDelay, [self, pass] {
        if (self)
            self->debounceEnded(pass);
    });
}

void BatchRenameState::debounceEnded(const std::shared_ptr<RegexPass>& pass)
{
    if (pass->cancelled)
        return;
    // A worker that timed out or was cancelled cannot be stopped and may still be computing.
    // Instead of adding a second one beside it, the wish is noted and workerReturned() schedules a
    // new pass.
    if (m_regexPassInFlight) {
        m_regexRerunRequested = true;
        return;
    }
    runRegexPass(pass);
}

void BatchRenameState::runRegexPass(const std::shared_ptr<RegexPass>& pass)
{
    m_regexPassInFlight = true;
    m_regexRerunRequested = false;
    pass->running = true;
    QPointer<BatchRenameState> self(this);
    // The wait is armed before the job is handed over. A scheduler that calls back at once would
    // otherwise reach workerReturned() first, and this wait would then be left running for a
    // finished pass.
    pass->waitToken = m_env.clock->after(passWaitLimit, [self, pass] {
        if (self)
            self->passTimedOut(pass);
    });
    m_env.scheduler([worker = m_env.worker, titles = pass->titles, config = pass->config] { return worker(titles, config); },
                    [self, pass](FindReplaceResult result) {
                        if (self)
                            self->workerReturned(pass, result);
                    });
}

void BatchRenameState::workerReturned(const std::shared_ptr<RegexPass>& pass, const FindReplaceResult& result)
{
    // A scheduler that reports twice is heard once; a second call could clear the in-flight flag
    // of a later pass.
    if (pass->workerReturned)
        return;
    pass->workerReturned = true;
    // Read before the flag is set on the next line. True means the pass was cancelled or timed
    // out, and its late result must not replace what is shown now.
    const bool abandoned = pass->verdictGiven;
    pass->verdictGiven = true;
    m_env.clock->cancel(pass->waitToken);
    m_regexPassInFlight = false;
    if (!abandoned)
        applyRegexResult(result, pass->titles);
    // The new pass takes the titles and settings of this moment, not those of the pass that had to
    // wait, and goes through its pause again.
    if (m_regexRerunRequested)
        scheduleRegexPass();
}

void BatchRenameState::passTimedOut(const std::shared_ptr<RegexPass>& pass)
{
    // Whichever comes first, the worker or this limit, sets the verdict, and the other then leaves
    // the rows alone.
    if (pass->verdictGiven || pass->cancelled)
        return;
    pass->verdictGiven = true;
    // Unchanged rows and the too-slow text.
    storeRegexRows({pass->titles, pass->titles, tooSlowText(), std::nullopt});
    // The in-flight flag stays until the abandoned worker returns (workerReturned).
}

void BatchRenameState::applyRegexResult(const FindReplaceResult& result, const QStringList& titles)
{
    // AI titles stand in for the regex output when the counts agree, but the match count below
    // still comes from the pattern.
    const QStringList named = m_aiEnhancedTitles && m_aiEnhancedTitles->size() == result.titles.size()
                                  ? *m_aiEnhancedTitles
                                  : result.titles;
    storeRegexRows({titles, named, result.error ? std::optional<QString>(result.error->message) : std::nullopt,
                    result.error ? std::nullopt : std::optional<qint64>(result.matchedCount)});
}

void BatchRenameState::storeRegexRows(RegexRowsInput input)
{
    if (input.titles.size() < backgroundPassFrom) {
        PreviewStore store =
            prepareStore(PreviewRows::paired(input.titles, input.named, true, true), input.titles, m_env.detectLanguage);
        // Passing the current generation makes the check in regexRowsReturned() succeed, so small
        // batches share the same ending without a round trip.
        regexRowsReturned(m_basicGeneration, input, std::move(store));
        return;
    }
    // The rows' diffs and the language of thousands of titles are worked out
    // beside the GUI thread; the error and the count show with the rows.
    const quint64 generation = ++m_basicGeneration;
    m_regexRowsGeneration = generation;
    m_regexRowsPending = true;
    renamePool().start([self = QPointer<BatchRenameState>(this), generation, input = std::move(input),
                        detect = m_env.detectLanguage] {
        PreviewStore store = prepareStore(PreviewRows::paired(input.titles, input.named, true, true), input.titles, detect);
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, input, store = std::move(store)]() mutable {
                if (self)
                    self->regexRowsReturned(generation, input, std::move(store));
            },
            Qt::QueuedConnection);
    });
}

void BatchRenameState::regexRowsReturned(quint64 generation, const RegexRowsInput& input, PreviewStore store)
{
    // Two separate questions. If rows asked for at 7 return after newer regex rows took 8, they
    // neither clear the pending mark nor get stored. If a basic change took 8 instead, the mark is
    // cleared but the rows are still dropped.
    if (generation == m_regexRowsGeneration)
        m_regexRowsPending = false;
    // Rows or settings stored after these were asked for win.
    if (generation != m_basicGeneration)
        return;
    // Error and count are set before the store, because applyStore() emits previewChanged and its
    // listeners read both.
    setRegexError(input.error);
    m_regexMatchedCount = input.matchedCount;
    applyStore(std::move(store));
}

void BatchRenameState::setRegexError(const std::optional<QString>& text)
{
    // Spoken only when the text is new, so typing on with the same error does not repeat it after
    // each pass.
    if (text && (!m_regexError || *m_regexError != *text))
        announceForAccessibility(*text);
    m_regexError = text;
}

FindReplaceResult BatchRenameState::computeFindReplace(const QStringList& titles, const FindReplaceConfig& config)
{
    // Runs on a pool thread and depends on its arguments alone. The count is of titles that match,
    // not of places: replacing "a" by "b" in "banana" and "cup" gives "bbnbnb" and "cup" with a
    // count of 1.
    FindReplaceResult result;
    // An empty search text would match everywhere, so the titles are returned as they are.
    if (config.find.isEmpty()) {
        result.titles = titles;
        return result;
    }
    if (!config.useRegex) {
        const Qt::CaseSensitivity cs = config.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
        for (const QString& title : titles) {
            if (title.contains(config.find, cs)) {
                ++result.matchedCount;
                result.titles.append(QString(title).replace(config.find, config.replace, cs));
            } else {
                result.titles.append(title);
            }
        }
        return result;
    }
    // The regex search gets a time budget of its own, apart from the wait limit in runRegexPass(),
    // which only stops waiting and cannot end the worker.
    return FindReplaceConfig::apply(titles, config.find, config.replace, config.matchCase,
                                    std::chrono::nanoseconds(searchBudget));
}

// MARK: AI normalisation

void BatchRenameState::startAIEnhancement()
{
    cancelAITask();
    auto request = std::make_shared<AIRequest>();
    m_aiTask = request;
    runAIEnhancement(request);
}

void BatchRenameState::cancelAITask()
{
    // Only asks the enhancer to stop. The busy flag stays set until the enhancer reports back and
    // finishAIEnhancement() clears it.
    if (m_aiTask)
        m_aiTask->cancel->store(true);
}

void BatchRenameState::runAIEnhancement(const std::shared_ptr<AIRequest>& request)
{
    if (m_isEnhancingWithAI)
        return;
    // The model gets the titles as the find and replace leaves them. That can be slow, so it goes
    // through the scheduler, and sendToModel() continues on the callback.
    if (m_renameMode == Mode::regex) {
        QPointer<BatchRenameState> self(this);
        m_env.scheduler(
            [worker = m_env.worker, titles = sourceTitles(), config = m_findReplace] { return worker(titles, config); },
            [self, request](FindReplaceResult result) {
                if (self)
                    self->sendToModel(request, result.titles);
            });
        return;
    }
    // Only the cleanup is applied here. The template comes later, around the model's answer in
    // basicRows(), so text it adds is not sent to the model or added twice.
    sendToModel(request,
                BatchRenameOptions::apply(sourceTitles(), m_options, TitleText::caseLanguage(m_metadata.language)));
}

void BatchRenameState::sendToModel(const std::shared_ptr<AIRequest>& request, QStringList input)
{
    // Checked again because another request may have started while the worker computed this one's
    // titles.
    if (m_isEnhancingWithAI)
        return;
    for (QString& title : input)
        title = trimSpacesAndTabs(title);
    // Returns before the busy flag is set; otherwise nothing would clear it, as no enhancer call
    // follows.
    if (input.isEmpty())
        return;
    m_isEnhancingWithAI = true;
    m_aiEnhanceErrorMessage.reset();
    emit aiStateChanged();
    QPointer<BatchRenameState> self(this);
    m_env.enhancer(input, request->cancel, [self, request](EnhanceOutcome outcome) {
        if (self)
            self->finishAIEnhancement(request, outcome);
    });
}

void BatchRenameState::finishAIEnhancement(const std::shared_ptr<AIRequest>&, const EnhanceOutcome& outcome)
{
    if (outcome.titles) {
        // An empty answer for a chapter becomes the untitled text here, so the preview does not
        // show a blank name.
        QStringList titles = *outcome.titles;
        for (QString& title : titles)
            if (title.isEmpty())
                title = untitledText();
        // Written straight to the member, so the signal and the recompute follow even when the
        // model returns the same titles as before.
        m_aiEnhancedTitles = titles;
        emit aiEnhancedTitlesChanged();
        recomputePreview();
        m_isEnhancingWithAI = false;
        emit aiStateChanged();
        return;
    }
    m_aiEnhanceErrorMessage = outcome.errorMessage;
    announceForAccessibility(outcome.errorMessage);
    m_isEnhancingWithAI = false;
    emit aiStateChanged();
}

// MARK: commit

QStringList BatchRenameState::titlesToCommit() const
{
    // Works from the rows as previewRows() gives them, so what is committed matches what is shown.
    return committedTitles(*previewRows(), untitledText());
}

QStringList BatchRenameState::committedTitles(const PreviewRows& rows, const QString& untitled)
{
    QStringList titles;
    titles.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Trimming happens only at commit. "  Intro\t" is stored as "Intro", and a title of blanks
        // alone becomes the untitled text, so no chapter ends up without a name.
        const QString title = trimSpacesAndTabs(rows.transformed(i));
        titles.append(title.isEmpty() ? untitled : title);
    }
    return titles;
}

QStringList BatchRenameState::keptTitles(QStringList titles, const QString& untitled)
{
    // For titles left as they were: only truly empty ones are replaced, and spaces at the ends are
    // kept, unlike in committedTitles().
    for (QString& title : titles)
        if (title.isEmpty())
            title = untitled;
    return titles;
}

BatchRenameState::RenameMap BatchRenameState::renameMap(const QStringList& titles) const
{
    // The book holds the titles last committed: the working titles once an
    // Apply has run, the opening titles before.
    return renamesOf(m_bookmarks, sourceTitles(), titles);
}

namespace {

// Whether every code unit of `text` lies below the combining marks, where
// each character is its own composed form.
bool composedAsItStands(const QString& text)
{
    // Lets renamesOf() skip normalising both strings in the common case, which adds up over
    // thousands of titles.
    for (const QChar c : text)
        if (c.unicode() >= 0x300)
            return false;
    return true;
}

} // namespace

BatchRenameState::RenameMap BatchRenameState::renamesOf(const QList<Bookmark>& bookmarks,
                                                        const QStringList& committed, const QStringList& titles)
{
    RenameMap map;
    for (qsizetype i = 0; i < bookmarks.size() && i < titles.size(); ++i) {
        // Compared with the committed title, or with the bookmark's own where that list is
        // shorter.
        const QString& before = i < committed.size() ? committed.at(i) : bookmarks.at(i).title;
        const QString& after = titles.at(i);
        if (before == after)
            continue;
        // Titles that differ only in how an accent is encoded are no rename: "é" as one character
        // and as "e" plus a combining accent are equal once composed. When both texts are already
        // composed, the plain comparison above has settled it.
        if ((composedAsItStands(before) && composedAsItStands(after))
            || before.normalized(QString::NormalizationForm_C) != after.normalized(QString::NormalizationForm_C))
            map.insert(bookmarks.at(i).id, after);
    }
    return map;
}

void BatchRenameState::applyChanges()
{
    // The rows must match the current settings before the titles are read from them.
    finishPendingPass();
    const QStringList titles = titlesToCommit();
    finishApply(titles, renameMap(titles));
}

void BatchRenameState::finishApply(const QStringList& titles, const RenameMap& map)
{
    // An empty map means the book already holds these titles, so the callback is not bothered. The
    // settings are reset all the same.
    if (!map.isEmpty() && m_onCommit)
        m_onCommit(map);
    // From here on these titles are the source for the next round. The settings then go back to
    // their starting values, or the same rename would be applied again on top of its own result.
    setWorkingTitles(titles);
    setOptions(startingOptions());
    setFormatTemplate(startingTemplate());
    setNumberingConfig(startingNumberingConfig());
    // Only the two texts are cleared; the other find and replace choices stay for the next round.
    FindReplaceConfig config = m_findReplace;
    config.find.clear();
    setFindReplace(config);
    config.replace.clear();
    setFindReplace(config);
}

void BatchRenameState::applyWhenReady()
{
    commitWhenReady(false);
}

void BatchRenameState::applyAndCloseWhenReady()
{
    commitWhenReady(true);
}

void BatchRenameState::commitWhenReady(bool close)
{
    if (m_commitComputing)
        return; // the commit of the click before is under way
    // Remembers one click at most, the last. Apply followed by Apply and Close during the same
    // wait runs only the latter.
    if (rowsPending()) {
        m_pendingCommit = close ? PendingCommit::applyAndClose : PendingCommit::apply;
        return;
    }
    m_pendingCommit = PendingCommit::none;
    // Tested only now, when the rows are current; at the click they could still have been the old
    // ones.
    if (close ? !canApplyAndClose() : !hasChanges())
        return;
    if (m_bookmarks.size() < backgroundPassFrom) {
        if (close)
            applyAndClose();
        else
            applyChanges();
        return;
    }
    computeCommitAside(close, hasChanges());
}

void BatchRenameState::computeCommitAside(bool close, bool changes)
{
    // The titles and renames of thousands of rows are worked out beside the
    // GUI thread, from the rows shown at the click; the book takes them when
    // they come back.
    m_commitComputing = true;
    // The shared pointer keeps the clicked rows alive and unchanged, even if a new preview
    // replaces the cached one meanwhile.
    renamePool().start([self = QPointer<BatchRenameState>(this), close, changes, rows = previewRows(),
                        bookmarks = m_bookmarks, committed = sourceTitles(), untitled = untitledText()] {
        const QStringList titles = changes ? committedTitles(*rows, untitled) : keptTitles(committed, untitled);
        const RenameMap map = renamesOf(bookmarks, committed, titles);
        QMetaObject::invokeMethod(
            qApp,
            [self, close, titles, map] {
                if (self)
                    self->commitComputed(close, titles, map);
            },
            Qt::QueuedConnection);
    });
}

void BatchRenameState::commitComputed(bool close, const QStringList& titles, const RenameMap& map)
{
    m_commitComputing = false;
    if (!close) {
        finishApply(titles, map);
        return;
    }
    // On closing, the callback is called even with an empty map, whereas finishApply() skips it
    // then.
    if (m_onCommit)
        m_onCommit(map);
    // The cancel callback also serves to close, and comes last so that the renames are handed over
    // first.
    if (m_onCancel)
        m_onCancel();
}

void BatchRenameState::runPendingCommit()
{
    // After the store that brought the rows, not inside it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Taken and cleared in one step. If a second call was queued it finds nothing to do,
            // and commitWhenReady() is free to note the click again if new rows are pending by
            // then.
            const PendingCommit commit = std::exchange(m_pendingCommit, PendingCommit::none);
            if (commit == PendingCommit::apply)
                applyWhenReady();
            else if (commit == PendingCommit::applyAndClose)
                applyAndCloseWhenReady();
        },
        Qt::QueuedConnection);
}

void BatchRenameState::applyAndClose()
{
    finishPendingPass();
    const bool changes = hasChanges();
    // Without changes and without an earlier Apply there is nothing to close on. After an Apply
    // the working titles are set, so the window can close with nothing new to commit.
    if (!changes && m_workingTitles.isEmpty())
        return;
    const QStringList titles = changes ? titlesToCommit() : keptTitles(sourceTitles(), untitledText());
    const RenameMap map = renameMap(titles);
    if (m_onCommit)
        m_onCommit(map);
    if (m_onCancel)
        m_onCancel();
}

void BatchRenameState::cancel()
{
    // Only the AI request is stopped here; a regex pass is cancelled in disappear().
    cancelAITask();
    if (m_onCancel)
        m_onCancel();
}

void BatchRenameState::disappear()
{
    // Can run more than once, as the destructor calls it too: setting the cancel flag again
    // changes nothing, and a cancelled regex pass is no longer held.
    cancelAITask();
    cancelRegexPreviewTask();
}

void BatchRenameState::announceForAccessibility(const QString& text)
{
    if (!text.isEmpty())
        Announcer::post(this, text);
}
