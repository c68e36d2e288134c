/*
 * Draws the review of a batch add and passes the user's input on to the model. Clicks and ticks
 * call the model's setters; the model answers with `changed`, and `refresh` then copies its state
 * into the widgets that the constructor built once. The book rows are the exception: `rebuildRows`
 * makes them anew when the plan differs from the one last shown. `attach` ties this to the
 * presenter, opening a sheet when a preparation appears and removing it when the preparation is
 * gone.
 */
#include "ui/library/addbooks/LibraryAddBooksSheet.h"
#include "ui/components/ScreenFit.h"

#include "platform/Localization.h"
#include "ui/library/LibrarySheetStyle.h"
#include "ui/library/addbooks/LibraryAddBooksPresenter.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace add_books_sheet_view_detail {

using LibrarySheetStyle::secondary;
using LibrarySheetStyle::sized;

// A note: a small symbol and a line of secondary text; the text label is the returned widget's child "text".
QWidget* noteRow(const QString& iconName, QStyle::StandardPixmap fallback, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* symbol = new QLabel(row);
    // The standard icon is the fallback for platforms or themes that have no icon of this name.
    symbol->setPixmap(QIcon::fromTheme(iconName, parent->style()->standardIcon(fallback)).pixmap(12, 12));
    auto* text = new QLabel(row);
    text->setObjectName(QStringLiteral("text"));
    text->setFont(sized(text->font(), 11));
    text->setWordWrap(true);
    secondary(text);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    return row;
}

} // namespace add_books_sheet_view_detail

using add_books_sheet_view_detail::noteRow;
using LibrarySheetStyle::divider;
using LibrarySheetStyle::secondary;
using LibrarySheetStyle::sized;

LibraryAddBooksSheet::LibraryAddBooksSheet(LibraryAddBooksSheetModel* model, QWidget* parent)
    : QDialog(parent), m_model(model)
{
    setObjectName(QStringLiteral("library.addBooks.sheet"));
    ScreenFit::keep(this);
    setWindowModality(Qt::WindowModal);
    setMinimumSize(620, 460);
    resize(680, 520);
    setWindowTitle(LibraryAddBooksSheetModel::title());

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    const auto [title, subtitle] = LibrarySheetStyle::addHeader(root, this, LibraryAddBooksSheetModel::title(),
                                                                LibraryAddBooksSheetModel::subtitle());

    // Options: mode picker and notes.
    auto* options = new QWidget(this);
    m_options = new QVBoxLayout(options);
    m_options->setContentsMargins(16, 16, 16, 16);
    m_options->setSpacing(8);
    m_modeRow = new QWidget(options);
    auto* modeLayout = new QHBoxLayout(m_modeRow);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(0);
    m_modes = new QButtonGroup(m_modeRow);
    m_modes->setExclusive(true);
    const std::array<LibraryAddPlan::Mode, 2> modes = {LibraryAddPlan::Mode::separateBooks,
                                                       LibraryAddPlan::Mode::singleBook};
    // The index in `modes` is also the button's id in the group. The click handler below and
    // `refresh` both rely on 0 being separate books and 1 a single book.
    for (std::size_t i = 0; i < modes.size(); ++i) {
        auto* segment = new QPushButton(m_modeRow);
        segment->setCheckable(true);
        segment->setObjectName(i == 0 ? QStringLiteral("library.add.mode.separate")
                                      : QStringLiteral("library.add.mode.single"));
        m_modes->addButton(segment, int(i));
        modeLayout->addWidget(segment);
    }
    modeLayout->addStretch(1);
    // `idClicked` reports clicks by the user, not `setChecked` from code, so `refresh` can check a
    // segment without calling `setMode` again. `modes` is captured by value because the local
    // array is gone when the click comes.
    connect(m_modes, &QButtonGroup::idClicked, this, [this, modes](int id) {
        if (m_model)
            m_model->setMode(modes[std::size_t(id)]);
    });
    m_options->addWidget(m_modeRow);
    // The order is a contract with `refresh`, which fills the notes by position: video files,
    // truncated scan, unchecked duplicates. A new note needs an entry at the same place in both
    // arrays.
    const struct {
        const char* name;
        QStyle::StandardPixmap fallback;
    } notes[] = {{"video-x-generic", QStyle::SP_FileIcon},
                 {"dialog-warning", QStyle::SP_MessageBoxWarning},
                 {"dialog-question", QStyle::SP_MessageBoxQuestion}};
    for (const auto& n : notes) {
        QWidget* note = noteRow(QString::fromLatin1(n.name), n.fallback, options);
        m_notes.append(note);
        m_options->addWidget(note);
    }
    root->addWidget(options);
    root->addWidget(divider(this));

    // The book list.
    auto* listHolder = new QWidget(this);
    auto* listLayout = new QGridLayout(listHolder);
    listLayout->setContentsMargins(8, 8, 8, 8);
    m_list = new QListWidget(listHolder);
    m_list->setObjectName(QStringLiteral("library.add.list"));
    m_list->setMinimumHeight(160);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_empty = new QLabel(LibraryAddBooksSheetModel::emptyListText(), listHolder);
    m_empty->setAlignment(Qt::AlignCenter);
    secondary(m_empty);
    listLayout->addWidget(m_list, 0, 0);
    // The label shares the grid cell with the list and, being the later sibling, is drawn on top
    // of it. `refresh` shows it while the plan has no rows.
    listLayout->addWidget(m_empty, 0, 0, Qt::AlignCenter);
    root->addWidget(listHolder, 1);
    root->addWidget(divider(this));

    // Footer.
    auto* footer = new QWidget(this);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 12, 16, 12);
    footerLayout->setSpacing(12);
    // Page 0 is the summary and page 1 the progress box, in the order they are added below;
    // `refresh` selects them by these numbers.
    m_status = new QStackedWidget(footer);
    m_summary = new QLabel(footer);
    m_summary->setObjectName(QStringLiteral("library.add.summary"));
    m_summary->setFont(sized(m_summary->font(), 12));
    auto* progressBox = new QWidget(footer);
    auto* progressLayout = new QVBoxLayout(progressBox);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(3);
    m_progress = new QProgressBar(progressBox);
    m_progress->setFixedWidth(180);
    // The bar counts in thousandths, since it takes whole numbers while the model reports a
    // fraction from which `refresh` computes the value.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progressText = new QLabel(progressBox);
    m_progressText->setObjectName(QStringLiteral("library.add.progressText"));
    m_progressText->setFont(sized(m_progressText->font(), 11));
    secondary(m_progressText);
    progressLayout->addWidget(m_progress);
    progressLayout->addWidget(m_progressText);
    m_status->addWidget(m_summary);
    m_status->addWidget(progressBox);
    footerLayout->addWidget(m_status);
    footerLayout->addStretch(1);
    footerLayout->addSpacing(16);
    m_cancel = new QPushButton(footer);
    m_cancel->setObjectName(QStringLiteral("library.add.cancel"));
    // An auto-default button becomes the default one when it gets the focus, so without this
    // Return could cancel instead of add once Cancel is focused.
    m_cancel->setAutoDefault(false);
    m_add = new QPushButton(footer);
    m_add->setObjectName(QStringLiteral("library.add.confirm"));
    m_add->setDefault(true);
    footerLayout->addWidget(m_cancel);
    footerLayout->addWidget(m_add);
    root->addWidget(footer);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->cancel();
    });
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->startRun();
    });
    if (m_model)
        connect(m_model, &LibraryAddBooksSheetModel::changed, this, &LibraryAddBooksSheet::refresh);
    connect(&Localization::shared(), &Localization::languageChanged, this, [this, title, subtitle] {
        title->setText(LibraryAddBooksSheetModel::title());
        subtitle->setText(LibraryAddBooksSheetModel::subtitle());
        m_empty->setText(LibraryAddBooksSheetModel::emptyListText());
        // The plan itself is the same after a language change, so comparing plans would keep the
        // rows with their old texts. Clearing the flag makes `refresh` rebuild them.
        m_hasShownPlan = false;
        refresh();
    });
    // The model has not emitted anything for this sheet yet, so the first fill is done by hand. It
    // must stay last, as `refresh` uses the notes, the list and the footer built above.
    refresh();
}

// Does not call `QDialog::reject`, which would hide the dialog at once, even while a run is still
// stopping. The model's `cancel` leads to the finish callback set in `attach`, and the sheet goes
// away when the presenter drops its preparation. While Cancel is disabled, Escape does nothing.
void LibraryAddBooksSheet::reject()
{
    // Escape is the Cancel button; the owner closes the sheet.
    if (m_model && m_model->isCancelEnabled())
        m_model->cancel();
}

// Reads everything afresh from the model, so it may run at any time and any number of times. The
// model emits `changed` for each progress report too, so what is done here is repeated throughout
// a run.
void LibraryAddBooksSheet::refresh()
{
    if (!m_model)
        return;
    const LibraryAddBooksSheetModel& model = *m_model;
    m_modeRow->setVisible(model.showsModePicker());
    m_modes->button(0)->setText(model.separateModeTitle());
    m_modes->button(1)->setText(LibraryAddBooksSheetModel::singleModeTitle());
    m_modes->button(model.mode() == LibraryAddPlan::Mode::separateBooks ? 0 : 1)->setChecked(true);
    for (QAbstractButton* button : m_modes->buttons())
        button->setEnabled(model.isModePickerEnabled());
    const std::array<std::optional<QString>, 3> notes = {model.videoNote(), model.truncatedNote(),
                                                         model.duplicatesUnknownNote()};
    // An absent note is hidden and its text emptied. The label is found by the object name that
    // `noteRow` gives it.
    for (std::size_t i = 0; i < notes.size(); ++i) {
        m_notes[qsizetype(i)]->setVisible(notes[i].has_value());
        m_notes[qsizetype(i)]->findChild<QLabel*>(QStringLiteral("text"))->setText(notes[i].value_or(QString()));
    }

    // Rebuilding is skipped for an equal plan, so progress reports during a run don't recreate the
    // rows. The flag covers the first call, when `m_shownPlan` is just a default value that could
    // equal an empty plan.
    if (!m_hasShownPlan || !(m_shownPlan == model.plan()))
        rebuildRows();
    // Done on every refresh, not in `rebuildRows`, because the boxes have to follow the model's
    // state even when the rows are kept.
    for (int i = 0; i < m_list->count(); ++i)
        if (auto* box = m_list->itemWidget(m_list->item(i))->findChild<QCheckBox*>())
            box->setEnabled(model.areCheckboxesEnabled());
    m_empty->setVisible(model.plan().rows.isEmpty());

    m_status->setCurrentIndex(model.isRunning() ? 1 : 0);
    m_summary->setText(model.summaryText());
    // A fraction of 0.25 gives 250 of 1000; the cast cuts off what is left, so 0.4567 gives 456.
    m_progress->setValue(int(model.progressFraction() * 1000));
    m_progressText->setText(model.progressText());
    m_cancel->setText(model.cancelTitle());
    m_cancel->setEnabled(model.isCancelEnabled());
    m_add->setText(model.addTitle());
    m_add->setEnabled(model.isAddEnabled());
}

// Takes a copy of the plan first, both to build from and for `refresh` to compare with next time.
// `clear` removes the old items together with their row widgets, so no pointer to a row may be
// kept across a call.
void LibraryAddBooksSheet::rebuildRows()
{
    m_shownPlan = m_model->plan();
    m_hasShownPlan = true;
    m_list->clear();
    for (const LibraryAddPlan::Row& row : m_shownPlan.rows) {
        auto* widget = new QWidget(m_list);
        widget->setObjectName(QStringLiteral("library.add.row"));
        auto* layout = new QHBoxLayout(widget);
        layout->setContentsMargins(6, 4, 6, 4);
        layout->setSpacing(8);
        auto* box = new QCheckBox(widget);
        // The tick is set before `toggled` is connected below; otherwise building a row would
        // already call `setIncluded` and remember a choice the user did not make.
        box->setChecked(row.isIncluded);
        box->setAccessibleName(row.title);
        layout->addWidget(box, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* title = new QLabel(widget);
        // The title is cut in the middle to 360 pixels, which keeps its beginning and its end
        // readable. The tooltip and the accessible names carry the full title.
        title->setText(title->fontMetrics().elidedText(row.title, Qt::ElideMiddle, 360));
        title->setToolTip(row.title);
        texts->addWidget(title);
        const QString series = LibraryAddBooksSheetModel::seriesText(row);
        if (!series.isEmpty()) {
            auto* seriesLabel = new QLabel(series, widget);
            seriesLabel->setFont(sized(seriesLabel->font(), 10));
            secondary(seriesLabel, 0.45);
            texts->addWidget(seriesLabel);
        }
        layout->addLayout(texts);
        layout->addStretch(1);
        layout->addSpacing(12);
        auto* detail = new QLabel(LibraryAddBooksSheetModel::detailText(row), widget);
        detail->setFont(sized(detail->font(), 11));
        // A duplicate stands out by its own text colour, in place of the secondary style of the
        // other rows.
        if (LibraryAddBooksSheetModel::isDuplicate(row)) {
            QPalette palette = detail->palette();
            palette.setColor(QPalette::WindowText, QColor(0xE6, 0x7E, 0x22));
            detail->setPalette(palette);
        } else {
            secondary(detail);
        }
        layout->addWidget(detail, 0, Qt::AlignVCenter);
        widget->setAccessibleName(row.title);
        widget->setAccessibleDescription(LibraryAddBooksSheetModel::detailText(row));
        // The effect covers the whole row widget, including the box, and belongs to the widget,
        // which deletes it.
        if (!row.isIncluded) {
            auto* dim = new QGraphicsOpacityEffect(widget);
            dim->setOpacity(0.55);
            widget->setGraphicsEffect(dim);
        }
        // `row` refers into `m_shownPlan`, which the next rebuild replaces, so the handler keeps
        // its own copy of the id.
        const QString id = row.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            if (m_model)
                m_model->setIncluded(id, on);
        });
        auto* item = new QListWidgetItem(m_list);
        // An item does not take its height from the widget placed on it, so the hint is passed on,
        // after the row has its full contents.
        item->setSizeHint(widget->sizeHint());
        m_list->setItemWidget(item, widget);
    }
}

// The connection has `window` as its context and ends with it. The guarded pointers cover a
// presenter or window that is gone when a later callback runs.
void LibraryAddBooksSheet::attach(QWidget* window, LibraryAddBooksPresenter& presenter)
{
    QPointer<QWidget> owner(window);
    QPointer<LibraryAddBooksPresenter> source(&presenter);
    // Remembers the open sheet from one signal to the next. It is shared because the handler's
    // captures are constant copies; the guarded pointer inside turns null if the sheet is deleted
    // elsewhere, for example with its parent window.
    auto open = std::make_shared<QPointer<LibraryAddBooksSheet>>();
    QObject::connect(&presenter, &LibraryAddBooksPresenter::pendingChanged, window, [owner, source, open] {
        if (!source || !owner)
            return;
        // This can run inside the model's own finish callback, while `finishWith` is still on the
        // stack. The sheet owns the model, so it is hidden now and deleted later from the event
        // loop.
        if (!source->pending()) {
            if (*open) {
                (*open)->hide();
                (*open)->deleteLater();
            }
            *open = nullptr;
            return;
        }
        // A sheet that is already open keeps the preparation it was made with.
        if (*open)
            return;
        const LibraryAddBooksOperations ops =
            source->hooks().operations ? source->hooks().operations() : LibraryAddBooksOperations {};
        // The model gets its own copy of the preparation, so the presenter may clear its one while
        // the sheet still awaits deletion.
        auto* model = new LibraryAddBooksSheetModel(*source->pending(), ops,
                                                    [source](std::optional<LibraryAddBooksService::Outcome> outcome) {
                                                        if (source)
                                                            source->finish(std::move(outcome));
                                                    });
        auto* sheet = new LibraryAddBooksSheet(model, owner);
        // The sheet's constructor needs the model, so the model is made first without a parent and
        // handed over here. From then on it dies with the sheet, and its destructor stops a run.
        model->setParent(sheet);
        *open = sheet;
        // `open` returns at once, unlike `exec`; the result arrives through the callback given to
        // the model.
        sheet->open();
    });
}
