/*
 * Runs the online lookup dialog: a search header, a middle area with results beside details, and a
 * bottom bar to apply or cancel. The controls write to the view model, and its change signals call
 * the refresh methods, which read the model again and redraw their part. The list selection runs
 * both ways, so m_syncingSelection marks changes made by the code to keep them from counting as
 * the user's choice. Closing by Apply, Cancel or the window button goes through finish(), which
 * does its work once.
 */
#include "ui/lookup/sheet/MetadataLookupView.h"
#include "ui/components/WindowOwner.h"

#include "model/TextHelpers.h"
#include "platform/Localization.h"
#include "ui/lookup/detail/LookupHelpPopovers.h"
#include "ui/components/Mnemonics.h"
#include "ui/components/Symbols.h"
#include "ui/lookup/MetadataLookupViewModel.h"
#include "ui/lookup/detail/LookupDetailBinding.h"
#include "ui/lookup/detail/MetadataFieldsPopover.h"
#include "ui/lookup/preview/ChapterPlaybackKeyboardMonitor.h"
#include "ui/lookup/preview/ChapterPreviewPlayback.h"
#include "book/BookmarksStore.h"
#include "book/PlayerStore.h"
#include "ui/lookup/detail/LookupDetailPane.h"
#include "ui/lookup/preview/LookupChapterPreviewList.h"
#include "ui/lookup/sheet/ReleaseRow.h"
#include "ui/lookup/sheet/SearchField.h"
#include "ui/lookup/sheet/SourcePicker.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QFrame* divider(QWidget* parent, QFrame::Shape shape)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The colour is read from the label's own palette and written back to it, so only this label
// changes.
QLabel* secondaryLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setMargin(11);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Symbols::secondary(pal));
    label->setPalette(pal);
    return label;
}

// A range of 0 to 0 makes QProgressBar show a moving busy state instead of a percentage.
QProgressBar* busyIndicator(QWidget* parent, int width)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(width);
    return bar;
}

// A row's cover through the view model, as long as the view model lives.
AsyncTask<std::optional<QImage>> thumbnailOf(QPointer<MetadataLookupViewModel> vm, QUrl url)
{
    // Both parameters are taken by value because a coroutine can outlive its caller's variables.
    // If the view model is already gone, the row simply gets no picture.
    if (!vm)
        co_return std::nullopt;
    co_return co_await vm->thumbnail(url);
}

// The split view: the list takes 0.45 of the area's width, the details the rest.
class SplitArea : public QWidget {
public:
    // Only the details get a stretch factor; the list's width is set in resizeEvent.
    SplitArea(QWidget* list, QWidget* detail, QWidget* parent) : QWidget(parent), m_list(list)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(list);
        row->addWidget(divider(this, QFrame::VLine));
        row->addWidget(detail, 1);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // At the sheet's width of 800 the list gets 360, and the details share the other 440 with
        // the divider.
        m_list->setFixedWidth(int(width() * 0.45));
        QWidget::resizeEvent(event);
    }

private:
    QWidget* m_list;
};

} // namespace

// Builds the widgets first, then connects the signals, then fills everything once. The connections
// use widgets made by the build methods, so that order has to stay.
MetadataLookupView::MetadataLookupView(MetadataLookupViewModel* viewModel, Hooks hooks, QWidget* parent)
    : QDialog(parent), m_vm(viewModel), m_hooks(std::move(hooks))
{
    setObjectName(QLatin1String(identifier));
    setWindowModality(Qt::WindowModal);
    // Inside the screen, and centred over the editor it opens from.
    WindowOwner::attach(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // The dialog takes ownership of the view model, which is deleted with the dialog's other
    // children.
    m_vm->setParent(this);
    // Exactly 800 wide, at least 520 high.
    setMinimumSize(sheetWidth, minimumSheetHeight);
    setMaximumWidth(sheetWidth);
    resize(sheetWidth, minimumSheetHeight);
    // Has to come before the confirmation is made, because that copies this pointer and
    // dereferences it when asked for the settings.
    if (!m_hooks.settings)
        m_hooks.settings = std::make_shared<QSettings>();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);
    column->addWidget(divider(this, QFrame::HLine));
    buildMiddle(column);
    column->addWidget(divider(this, QFrame::HLine));
    buildBottom(column);

    // The first callback works out the warning from the model's state at the moment it is called,
    // so it follows the current selection and tracks. The settings callback holds its own shared
    // pointer, which keeps the returned reference valid while the callback exists.
    m_confirmation = new UncertainChaptersConfirmation(
        this, {[this] {
                   return LookupApplyRules::uncertainChaptersWarning(
                       m_vm->chapterMatch(), hasChapterTimings(),
                       LookupApplyRules::releaseRuntimeMatchesBook(m_vm->selectedRelease(), m_vm->bookDurationMinutes()));
               },
               [this](bool on) { m_vm->setApplyChapterNames(on); }, m_hooks.setAlertActive,
               [settings = m_hooks.settings]() -> QSettings& { return *settings; }});

    // The chapter preview plays the book's own audio; its keys live while the chapters show.
    QPointer<MetadataLookupViewModel> model(m_vm);
    // The callbacks hold a QPointer and fall back to no tracks and no match once the view model is
    // gone.
    m_preview = new ChapterPreviewPlayback(
        m_vm->bookmarksStore().get(), m_vm->playerStore().get(),
        [model] { return model ? model->tracks() : QList<LookupTrack>(); },
        [model] { return model ? model->chapterMatch() : ChapterMatchResult::noTracks(); }, this);
    m_keyboardMonitor = new ChapterPlaybackKeyboardMonitor(this);
    m_chapterList->attachPreview(m_preview);
    connect(m_vm, &MetadataLookupViewModel::previewStopRequested, m_preview,
            &ChapterPreviewPlayback::stopChapterPreview);
    // Connected before the first refreshDetails() below, so a sheet that opens with chapters
    // already showing starts the key handling too.
    connect(this, &MetadataLookupView::chaptersSectionAppeared, this,
            [this] { m_keyboardMonitor->start(m_preview); });
    connect(this, &MetadataLookupView::chaptersSectionDisappeared, this, [this] {
        m_keyboardMonitor->stop();
        m_preview->stopChapterPreview();
    });
    connect(m_applyBar, &LookupApplyBar::fieldsClicked, this, &MetadataLookupView::toggleFieldsPopover);

    // The view model's fields, shown at every change.
    MetadataLookupViewModel* vm = m_vm;
    connect(vm, &MetadataLookupViewModel::searchQueryChanged, this, &MetadataLookupView::refreshHeader);
    // The header and details are refreshed before sourceChanged(), which may start a new search.
    connect(vm, &MetadataLookupViewModel::selectedSourceChanged, this, [this] {
        refreshHeader();
        refreshDetails();
        sourceChanged();
    });
    connect(vm, &MetadataLookupViewModel::audibleMarketplaceChanged, this, [this] {
        refreshHeader();
        marketplaceChanged();
    });
    // The listed signals share one signature, so their member pointers fit in one list and go to
    // the same slot.
    for (auto signal : {&MetadataLookupViewModel::isSearchingChanged, &MetadataLookupViewModel::errorMessageChanged})
        connect(vm, signal, this, &MetadataLookupView::refreshMiddle);
    // Rows are brought up to date before the middle area switches page, so the results page does
    // not appear with old rows.
    connect(vm, &MetadataLookupViewModel::resultsChanged, this, [this] {
        refreshRows();
        refreshMiddle();
        syncSelection();
    });
    // A row shows its chapter count, its match and its detail record's values, which come from
    // these caches and can arrive after the search results.
    connect(vm, &MetadataLookupViewModel::cachedTracksChanged, this, &MetadataLookupView::refreshRows);
    connect(vm, &MetadataLookupViewModel::cachedEnrichedReleasesChanged, this, &MetadataLookupView::refreshRows);
    for (auto signal : {&MetadataLookupViewModel::canLoadMoreChanged, &MetadataLookupViewModel::isLoadingMoreChanged,
                        &MetadataLookupViewModel::noMoreResultsChanged})
        connect(vm, signal, this, &MetadataLookupView::refreshLastRow);
    connect(vm, &MetadataLookupViewModel::selectedReleaseChanged, this, [this] {
        syncSelection();
        refreshDetails();
        refreshApplyBar();
    });
    for (auto signal : {&MetadataLookupViewModel::tracksChanged, &MetadataLookupViewModel::isLoadingDetailsChanged})
        connect(vm, signal, this, [this] {
            refreshDetails();
            refreshApplyBar();
        });
    connect(vm, &MetadataLookupViewModel::coverDataChanged, this, [this] {
        loadCachedCoverImage();
        refreshApplyBar();
    });
    for (auto signal : {&MetadataLookupViewModel::chapterMatchChanged, &MetadataLookupViewModel::applyCoverArtChanged,
                        &MetadataLookupViewModel::applyMetadataChanged,
                        &MetadataLookupViewModel::applyChapterNamesChanged,
                        &MetadataLookupViewModel::enabledFieldsChanged})
        connect(vm, signal, this, &MetadataLookupView::refreshApplyBar);
    // retranslate() covers only fixed texts. Texts that depend on state, such as the placeholder,
    // the last row and the bar, are made again by the refresh methods.
    connect(&Localization::shared(), &Localization::languageChanged, this, [this] {
        retranslate();
        refreshHeader();
        refreshMiddle();
        refreshLastRow();
        refreshRows();
        refreshDetails();
        refreshApplyBar();
    });

    // The view model may already hold a query, results or a selection from before the connections
    // were made, so each part is filled once here without waiting for a signal.
    retranslate();
    refreshHeader();
    refreshRows();
    refreshMiddle();
    syncSelection();
    refreshDetails();
    loadCachedCoverImage();
    refreshApplyBar();
}

// The view model is a child object and still exists here, since QObject deletes children after
// this body has run.
MetadataLookupView::~MetadataLookupView()
{
    // Gone without Apply or Cancel (its editor closed): a playing preview stops all the same.
    if (!m_finished)
        m_vm->stopChapterPreview();
}

// ------------------------------------------------------------ layout

void MetadataLookupView::buildHeader(QVBoxLayout* column)
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("metadata.lookup.header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(10);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("metadata.lookup.title"));
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    row->addWidget(m_title);
    row->addStretch(1);
    m_picker = new SourcePicker(header);
    row->addWidget(m_picker);
    m_searchField = new SearchField(header);
    m_searchField->setObjectName(QStringLiteral("metadata.lookup.search"));
    m_searchField->setFixedWidth(280);
    m_searchField->setOnCommit([this] { startSearch(); });
    row->addWidget(m_searchField);
    m_helpButton = new LookupHelpButton(LookupHelpButton::Kind::search, header);
    m_helpButton->setObjectName(QStringLiteral("metadata.lookup.searchHelp"));
    row->addWidget(m_helpButton);
    column->addWidget(header);

    connect(m_searchField, &SearchField::queryEdited, m_vm, &MetadataLookupViewModel::setSearchQuery);
    connect(m_picker, &SourcePicker::selectionWritten, m_vm, &MetadataLookupViewModel::setSelectedSource);
    connect(m_picker, &SourcePicker::marketplaceWritten, m_vm, &MetadataLookupViewModel::setAudibleMarketplace);
}

// The pages are added as searching, error, hint, results. refreshMiddle() uses the MiddleState
// value as the page index, so a page moved or inserted here needs the same change in the enum.
void MetadataLookupView::buildMiddle(QVBoxLayout* column)
{
    m_middle = new QStackedWidget(this);
    m_middle->setObjectName(QStringLiteral("metadata.lookup.middle"));

    auto* searching = new QWidget(m_middle);
    auto* searchingColumn = new QVBoxLayout(searching);
    searchingColumn->addStretch(1);
    searchingColumn->addWidget(busyIndicator(searching, 160), 0, Qt::AlignHCenter);
    m_searchingLabel = secondaryLabel(searching, "metadata.lookup.searching");
    searchingColumn->addWidget(m_searchingLabel);
    searchingColumn->addStretch(1);
    m_middle->addWidget(searching);

    m_errorLabel = secondaryLabel(m_middle, "metadata.lookup.error");
    m_middle->addWidget(m_errorLabel);
    m_hintLabel = secondaryLabel(m_middle, "metadata.lookup.hint");
    m_middle->addWidget(m_hintLabel);

    // Made without a parent; the layout in SplitArea adopts the list and the detail stack later in
    // this method.
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("metadata.lookup.results"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(2);
    // Fires for mouse and keyboard moves alike, and also when the code changes the current row,
    // which rowSelected() filters out.
    connect(m_list, &QListWidget::currentItemChanged, this, [this] { rowSelected(); });
    // A click on the selected row whose requests failed asks for them again.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { retrySelection(item); });

    // The page order loading, details, hint has to match the DetailState values, because
    // refreshDetails() casts the state to an index.
    m_detail = new QStackedWidget;
    m_detail->setObjectName(QStringLiteral("metadata.lookup.detailColumn"));
    auto* loading = new QWidget(m_detail);
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(busyIndicator(loading, 60), 0, Qt::AlignHCenter);
    loadingColumn->addStretch(1);
    m_detail->addWidget(loading);
    auto* scroll = new QScrollArea(m_detail);
    scroll->setObjectName(QStringLiteral("metadata.lookup.detailScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_detailPane = new LookupDetailPane(scroll);
    scroll->setWidget(m_detailPane);
    LookupDetailBinding::bind(m_detailPane, m_vm);
    m_chapterList = new LookupChapterPreviewList;
    m_detailPane->setChapterList(m_chapterList);
    m_saveChapters = new SaveChaptersButton;
    // The text is asked from the model when the button needs it, so it reflects the chapters of
    // that moment; without a model there is no text.
    m_saveChapters->setContentProvider([model = QPointer<MetadataLookupViewModel>(m_vm)]() -> std::optional<ChapterListText> {
        return model ? model->chapterListText() : std::nullopt;
    });
    m_detailPane->setSaveChaptersButton(m_saveChapters);
    // The card's title is announced when it changes (not for the first one).
    connect(m_detailPane, &LookupDetailPane::bannerTitleChanged, this,
            [this](const QString& title) { LookupDetail::announceBannerTitle(this, title); });
    m_detail->addWidget(scroll);
    m_detailHint = secondaryLabel(m_detail, "metadata.lookup.selectHint");
    m_detail->addWidget(m_detailHint);

    m_split = new SplitArea(m_list, m_detail, m_middle);
    m_middle->addWidget(m_split);
    column->addWidget(m_middle, 1);
}

// The cover and metadata switches write straight to the view model. The chapters switch goes
// through setApplyChapterNames(), because turning it on may need a confirmation first.
void MetadataLookupView::buildBottom(QVBoxLayout* column)
{
    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("metadata.lookup.bottom"));
    auto* row = new QHBoxLayout(bottom);
    // 10 above the bar plus 10 of its own padding, 16 at the sides, 10 below.
    row->setContentsMargins(16, 20, 16, 10);
    row->setSpacing(14);
    m_applyBar = new LookupApplyBar(bottom);
    row->addWidget(m_applyBar);
    column->addWidget(bottom);

    connect(m_applyBar, &LookupApplyBar::coverToggled, m_vm, &MetadataLookupViewModel::setApplyCoverArt);
    connect(m_applyBar, &LookupApplyBar::metadataToggled, m_vm, &MetadataLookupViewModel::setApplyMetadata);
    connect(m_applyBar, &LookupApplyBar::chaptersRequested, this, &MetadataLookupView::setApplyChapterNames);
    connect(m_applyBar, &LookupApplyBar::cancelClicked, this, &MetadataLookupView::cancelLookup);
    connect(m_applyBar, &LookupApplyBar::applyClicked, this, &MetadataLookupView::applyLookup);
}

// The error label is left out: its text comes from the view model and is set in refreshMiddle().
void MetadataLookupView::retranslate()
{
    setWindowTitle(Localization::text("metadata.lookup.search.header", "Fetch Metadata",
                                      "Header above the search bar in the metadata lookup view"));
    m_title->setText(windowTitle());
    // Its placeholder, which names what the chosen catalogue searches by, is
    // read as its description.
    m_searchField->setAccessibleName(
        Localization::text("metadata.lookup.search.field.a11y", "Search", "Accessibility label of the search field"));
    m_searchingLabel->setText(Localization::text("metadata.lookup.loading", "Searching...", "Search loading indicator"));
    m_hintLabel->setText(Localization::text("metadata.lookup.hint", "Enter a search term to find metadata",
                                            "Initial hint before search"));
    m_detailHint->setText(Localization::text("metadata.lookup.select.hint", "Select a release to see details",
                                             "Hint to select a release"));
}

// ------------------------------------------------------------ searching

bool MetadataLookupView::queryIsBlank() const
{
    return trimHorizontalWhitespace(m_vm->searchQuery()).isEmpty();
}

void MetadataLookupView::startSearch()
{
    // The view model decides what a blank query does; the sheet keeps no handle.
    m_vm->search();
}

// Repeats the current query in the newly chosen source. While a search is running no second one is
// started from here.
void MetadataLookupView::sourceChanged()
{
    if (!m_vm->isSearching() && !queryIsBlank())
        startSearch();
}

// The marketplace matters only to Audible, so with another source selected the change does not
// start a search.
void MetadataLookupView::marketplaceChanged()
{
    if (m_vm->selectedSource() == MetadataSource::audible && !m_vm->isSearching() && !queryIsBlank())
        startSearch();
}

// ------------------------------------------------------------ showing the view model

void MetadataLookupView::refreshHeader()
{
    m_searchField->updateText(m_vm->searchQuery());
    m_searchField->setPlaceholder(MetadataSources::searchPlaceholder(m_vm->selectedSource()));
    m_picker->setValues(m_vm->selectedSource(), m_vm->audibleMarketplace());
}

// The order of the tests sets the priority. A running search hides old results, while an error is
// shown only when there are no results: with 20 rows in hand and an error message set, the rows
// stay visible.
MetadataLookupView::MiddleState MetadataLookupView::middleState() const
{
    if (m_vm->isSearching())
        return MiddleState::searching;
    if (m_vm->errorMessage() && m_vm->results().isEmpty())
        return MiddleState::error;
    if (m_vm->results().isEmpty())
        return MiddleState::hint;
    return MiddleState::results;
}

// Reads the text from the label of the current page, so it is only as fresh as the last
// refreshMiddle() or retranslate(). The results page has no such text and gives an empty string.
QString MetadataLookupView::middleText() const
{
    switch (middleState()) {
    case MiddleState::searching: return m_searchingLabel->text();
    case MiddleState::error: return m_errorLabel->text();
    case MiddleState::hint: return m_hintLabel->text();
    case MiddleState::results: return {};
    }
    return {};
}

void MetadataLookupView::refreshMiddle()
{
    const MiddleState state = middleState();
    m_errorLabel->setText(m_vm->errorMessage().value_or(QString()));
    // Read before the page switch, because a QStackedWidget can move the focus when its page
    // changes.
    const bool listHadFocus = m_list->hasFocus();
    m_middle->setCurrentIndex(int(state));
    if (state == MiddleState::results && listHadFocus)
        m_list->setFocus();
    // Whether the chapters section counts as shown also depends on the middle state, so a page
    // change has to be passed on.
    refreshDetails();
}

// Gives null for an index outside the results or the list. The results and the list can differ in
// length for a moment, so both are checked; the cast also gives null for a row that is not a
// ReleaseRow, such as Load More.
ReleaseRow* MetadataLookupView::rowAt(int index) const
{
    if (index < 0 || index >= m_vm->results().size() || index >= m_list->count())
        return nullptr;
    return qobject_cast<ReleaseRow*>(m_list->itemWidget(m_list->item(index)));
}

// Brings the result rows in line with the view model, then puts the last row and the selection
// back. It takes one of two ways: new input for existing rows, or a complete rebuild.
void MetadataLookupView::refreshRows()
{
    const QList<LookupRelease>& results = m_vm->results();
    const std::optional<int> book = m_vm->bookDurationMinutes();
    auto inputFor = [&](const LookupRelease& r) {
        ReleaseRowInput in;
        // With its detail record's values, as the detail pane shows them.
        in.release = m_vm->shownRelease(r);
        // The count is set only when the cache has an entry for this release, which keeps "not
        // known yet" apart from a known list of 0 chapters.
        if (const auto it = m_vm->cachedTracks().constFind(r.id); it != m_vm->cachedTracks().constEnd())
            in.chapterCount = int(it->size());
        in.chapterMatch = m_vm->matchResult(r.id);
        in.thumbnailURL = r.coverThumbnailURL;
        in.loadThumbnail = [vm = QPointer<MetadataLookupViewModel>(m_vm)](QUrl url) { return thumbnailOf(vm, url); };
        in.runtimeFromTracks = m_vm->cachedTrackRuntimeMinutes(r.id);
        in.bookDurationMinutes = book;
        return in;
    };

    // Clearing and filling the list can change the current item, which would otherwise reach
    // rowSelected() as if the user had picked a row.
    m_syncingSelection = true;
    // Rows whose result keeps its place are updated in place; the rest are made anew.
    const int rows = m_lastItem ? m_list->count() - 1 : m_list->count();
    // The ids must match in number and in order. Going from 10 results to 20 already fails on the
    // number, so the list is then rebuilt.
    bool sameIDs = rows == results.size();
    for (int i = 0; sameIDs && i < rows; ++i)
        sameIDs = m_list->item(i)->data(Qt::UserRole).toString() == results.at(i).id;
    if (sameIDs) {
        for (int i = 0; i < rows; ++i)
            if (auto* row = rowAt(i))
                row->setInput(inputFor(results.at(i)));
    } else {
        // The last row goes before clear(), which would delete the item and leave m_lastItem
        // pointing at freed memory. takeItem() hands the item to the caller, so it has to be
        // deleted here.
        if (m_lastItem) {
            m_list->takeItem(m_list->row(m_lastItem));
            delete m_lastItem;
            m_lastItem = nullptr;
            m_lastRow = nullptr;
        }
        m_list->clear();
        for (const LookupRelease& r : results) {
            auto* item = new QListWidgetItem(m_list);
            item->setData(Qt::UserRole, r.id);
            auto* row = new ReleaseRow(inputFor(r));
            // The list takes a row's height from the item and not from the widget placed on it, so
            // the widget's hint is copied with 8 pixels added.
            item->setSizeHint(row->sizeHint() + QSize(0, 8));
            item->setData(Qt::AccessibleTextRole, row->accessibleName());
            m_list->setItemWidget(item, row);
        }
    }
    // Runs after both ways, since new input can change a row's accessible name even where its item
    // was kept.
    for (int i = 0; i < results.size() && i < m_list->count(); ++i)
        if (auto* row = rowAt(i))
            m_list->item(i)->setData(Qt::AccessibleTextRole, row->accessibleName());
    // The flag is a plain bool that the two calls below set and clear themselves, so this block
    // ends first. refreshLastRow() also has to follow the rebuild, because it appends its item at
    // the end.
    m_syncingSelection = false;
    refreshLastRow();
    syncSelection();
}

// Removes the extra row and makes it again from the current state: a Load More button, a "No more
// results" label, or nothing. Load More wins when both conditions hold.
void MetadataLookupView::refreshLastRow()
{
    m_syncingSelection = true;
    if (m_lastItem) {
        m_list->takeItem(m_list->row(m_lastItem));
        delete m_lastItem;
        m_lastItem = nullptr;
        m_lastRow = nullptr;
    }
    QWidget* row = nullptr;
    if (m_vm->canLoadMore()) {
        auto* button = new QPushButton;
        button->setObjectName(QStringLiteral("metadata.lookup.loadMore"));
        button->setFlat(true);
        // A push button in a QDialog is auto-default unless told otherwise, and Enter in the
        // search field could then press it.
        button->setAutoDefault(false);
        // Disabled while a page is loading, so a second click cannot ask for more in the meantime.
        button->setEnabled(!m_vm->isLoadingMore());
        if (m_vm->isLoadingMore()) {
            auto* inside = new QHBoxLayout(button);
            inside->setContentsMargins(0, 4, 0, 4);
            inside->addWidget(busyIndicator(button, 40), 0, Qt::AlignCenter);
        } else {
            button->setText(Localization::text("metadata.lookup.load.more", "Load More", "Load more results button"));
        }
        QPalette pal = button->palette();
        pal.setColor(QPalette::ButtonText, Symbols::secondary(pal));
        button->setPalette(pal);
        connect(button, &QPushButton::clicked, this, [this] { m_vm->loadMore(); });
        row = button;
    } else if (m_vm->noMoreResults()) {
        auto* label = new QLabel(
            Localization::text("metadata.lookup.no.more.results", "No more results", "Shown when Load More finds nothing new"));
        label->setObjectName(QStringLiteral("metadata.lookup.noMoreResults"));
        label->setAlignment(Qt::AlignCenter);
        label->setContentsMargins(0, 4, 0, 4);
        QFont caption = label->font();
        // A base font of 10 points gives 8.5 here.
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        label->setFont(caption);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, Symbols::tertiary(pal));
        label->setPalette(pal);
        row = label;
    }
    if (row) {
        m_lastItem = new QListWidgetItem(m_list);
        // Enabled but not selectable, so this row cannot be highlighted like a result.
        m_lastItem->setFlags(Qt::ItemIsEnabled);
        m_lastItem->setSizeHint(QSize(0, row->sizeHint().height() + 8));
        m_list->setItemWidget(m_lastItem, row);
        m_lastRow = row;
    }
    m_syncingSelection = false;
}

// Carries the view model's selection to the list, the opposite direction of rowSelected(). Rows
// are matched by id, so the selection is found again after a rebuild.
void MetadataLookupView::syncSelection()
{
    const std::optional<LookupRelease>& selected = m_vm->selectedRelease();
    m_syncingSelection = true;
    QListWidgetItem* target = nullptr;
    if (selected)
        for (int i = 0; i < m_list->count(); ++i)
            if (m_list->item(i) != m_lastItem && m_list->item(i)->data(Qt::UserRole).toString() == selected->id) {
                target = m_list->item(i);
                break;
            }
    if (target) {
        m_list->setCurrentItem(target);
        m_list->scrollToItem(target);
    } else {
        m_list->clearSelection();
    }
    m_syncingSelection = false;
}

// Passes the user's choice to the view model. Changes made by the code and the last row are
// ignored.
void MetadataLookupView::rowSelected()
{
    if (m_syncingSelection)
        return;
    QListWidgetItem* item = m_list->currentItem();
    if (!item || item == m_lastItem)
        return;
    const QString id = item->data(Qt::UserRole).toString();
    for (const LookupRelease& r : m_vm->results())
        if (r.id == id) {
            // Selecting the release that is already selected stops here, so its details are not
            // requested again; a wanted repeat goes through retrySelection().
            if (m_vm->selectedRelease() && m_vm->selectedRelease()->id == id)
                return;
            // Set before select(), so the mark is already in place while the selection is
            // processed. The method returns straight after, without reading further in the
            // results.
            m_vm->setUserManuallySelected(true);
            m_vm->select(r);
            return;
        }
}

// Needed because clicking the current row does not change the current item, so rowSelected() is
// not called. It acts only when a notice is present, nothing is loading and the clicked row is the
// selected release; a click on a new row is handled by rowSelected().
void MetadataLookupView::retrySelection(QListWidgetItem* item)
{
    if (!item || item == m_lastItem || m_vm->isLoadingDetails() || !m_vm->detailsNotice())
        return;
    const QString id = item->data(Qt::UserRole).toString();
    if (!m_vm->selectedRelease() || m_vm->selectedRelease()->id != id)
        return;
    for (const LookupRelease& r : m_vm->results())
        if (r.id == id) {
            m_vm->setUserManuallySelected(true);
            m_vm->select(r);
            return;
        }
}

// Loading comes first, so a selected release shows the busy page until its details have arrived.
MetadataLookupView::DetailState MetadataLookupView::detailState() const
{
    if (m_vm->isLoadingDetails())
        return DetailState::loading;
    if (m_vm->selectedRelease())
        return DetailState::details;
    return DetailState::empty;
}

bool MetadataLookupView::hasChapterTimings() const
{
    return tracksHaveTimings(m_vm->tracks());
}

// Shows the page for the current state and reports when the chapters section comes or goes. It is
// called from many signals, so it has to be harmless to repeat.
void MetadataLookupView::refreshDetails()
{
    const DetailState state = detailState();
    m_detail->setCurrentIndex(int(state));
    if (state == DetailState::details) {
        m_chapterList->setTracks(m_vm->tracks());
        m_chapterList->refresh();
    }
    // The chapters section lives while the details show a chapter list.
    const bool chapters = middleState() == MiddleState::results && state == DetailState::details
        && !m_vm->tracks().isEmpty();
    // The signals mark a change, not a state: three refreshes in a row with chapters showing emit
    // chaptersSectionAppeared() once.
    if (chapters == m_chaptersShown)
        return;
    // Stored before emitting, so a refresh caused by a receiver sees the new value and does not
    // emit again.
    m_chaptersShown = chapters;
    if (chapters) {
        emit chaptersSectionAppeared();
    } else {
        emit chaptersSectionDisappeared();
        m_vm->stopChapterPreview();
    }
}

// Each call takes a new number, including the one that finds no data, which makes decodings still
// under way outdated. If bytes A start as run 1 and bytes B as run 2, A's result finds 1 against 2
// and is dropped, whichever finishes first.
void MetadataLookupView::loadCachedCoverImage()
{
    const quint64 generation = ++m_coverGeneration;
    const std::optional<QByteArray> data = m_vm->coverData();
    if (!data) {
        m_cachedCoverImage.reset();
        refreshDetails();
        return;
    }
    // Decoded off the GUI thread; only the run of the current bytes is kept.
    QFuture<QImage> decoding = QtConcurrent::run([bytes = *data] { return QImage::fromData(bytes); });
    auto* watcher = new QFutureWatcher<QImage>(this);
    // Connected before setFuture() below, so a decoding that finishes very quickly is still
    // reported.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_coverGeneration)
            return;
        const QImage image = watcher->result();
        // Bytes that do not decode to an image count as no cover. Until this point the earlier
        // image stays in place.
        m_cachedCoverImage = image.isNull() ? std::nullopt : std::optional<QImage>(image);
        refreshDetails();
    });
    watcher->setFuture(decoding);
}

// Collects a complete state and hands it over in one call, so the bar does not depend on which
// signal led here.
void MetadataLookupView::refreshApplyBar()
{
    LookupApplyBarState s;
    s.hasSelection = m_vm->selectedRelease().has_value();
    s.hasCover = m_vm->coverData().has_value();
    s.applyCoverArt = m_vm->applyCoverArt();
    s.applyMetadata = m_vm->applyMetadata();
    s.applyChapterNames = m_vm->applyChapterNames();
    s.chapterMatch = m_vm->chapterMatch();
    s.hasChapterTimings = hasChapterTimings();
    s.fields = LookupApplyRules::fieldCount(m_vm->fieldDiffs(), m_vm->enabledFields());
    // A result counts as available only together with a selection; without one the view model is
    // not asked.
    s.resultAvailable = s.hasSelection && m_vm->hasLookupResult();
    m_applyBar->setState(s);
    // The bar's texts change with the state: their mnemonics are worked out again.
    if (isVisible())
        Mnemonics::applyToButtons(this);
}

MetadataFieldsPopover* MetadataLookupView::fieldsPopover() const
{
    return qobject_cast<MetadataFieldsPopover*>(m_fieldsPopover.data());
}

bool MetadataLookupView::showFieldsPopover() const
{
    return m_fieldsPopover && m_fieldsPopover->isVisible();
}

// The open popover is closed first, even if metadata has been switched off since. Opening needs
// metadata to be on, since the fields belong to that choice.
void MetadataLookupView::toggleFieldsPopover()
{
    if (showFieldsPopover()) {
        m_fieldsPopover->close();
        return;
    }
    if (!m_vm->applyMetadata())
        return;
    auto* choice = new MetadataLookupFieldChoice(m_vm);
    auto* popover = new MetadataFieldsPopover(choice, this);
    // The popover's constructor needs the choice, so the choice is made first and given its parent
    // afterwards. It is then deleted with the popover, which deletes itself on closing; the next
    // opening makes both anew.
    choice->setParent(popover);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    m_fieldsPopover = popover;
    popover->showAt(m_applyBar->fieldsButton(), LookupPopover::Edge::below);
}

// Does not write to the view model itself: the confirmation does that through the callback given
// in the constructor.
void MetadataLookupView::setApplyChapterNames(bool value)
{
    m_confirmation->setApplyChapterNames(value);
}

// ------------------------------------------------------------ closing

void MetadataLookupView::applyLookup()
{
    if (!m_applyBar->applyButton()->isEnabled())
        return;
    const std::optional<MetadataLookupResult> result = m_vm->buildLookupResult();
    if (result && m_hooks.onApply)
        m_hooks.onApply(*result);
    finish(true);
}

void MetadataLookupView::cancelLookup()
{
    finish(false);
}

// The common end of Apply and Cancel: stops the preview, reports the chapters section as gone,
// calls onDismiss and closes the dialog. On Apply, onApply has already run by then.
void MetadataLookupView::finish(bool apply)
{
    if (m_finished)
        return;
    // Set before the callbacks and the closing, so a second call made from inside them returns at
    // once and closeEvent() lets the window close.
    m_finished = true;
    m_vm->stopChapterPreview();
    if (m_chaptersShown) {
        m_chaptersShown = false;
        emit chaptersSectionDisappeared();
    }
    if (m_hooks.onDismiss)
        m_hooks.onDismiss();
    if (apply)
        QDialog::accept();
    else
        QDialog::reject();
}

// QDialog calls this for the Escape key, which makes Escape the same as Cancel.
void MetadataLookupView::reject()
{
    cancelLookup();
}

void MetadataLookupView::closeEvent(QCloseEvent* event)
{
    // The window's close button is Cancel.
    if (!m_finished) {
        // This event is turned down because finish() closes the dialog itself; once m_finished is
        // set, a close event takes the normal way below.
        event->ignore();
        cancelLookup();
        return;
    }
    QDialog::closeEvent(event);
}

// refreshApplyBar() leaves the mnemonics alone while the sheet is hidden, so they are worked out
// here when it appears.
void MetadataLookupView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Mnemonics::applyToButtons(this);
}
