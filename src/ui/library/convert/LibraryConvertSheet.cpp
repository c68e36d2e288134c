/*
 * Builds the Convert Library dialog, passes the user's choices to the model and redraws from the
 * model whenever it reports a change. The widgets keep no choices of their own: a click calls a
 * model setter, the model emits its signal, and refresh() reads everything back. The row list is
 * the costly part, so it is rebuilt just when the plan or target differs from what is shown.
 * Closing goes through the model too, which calls the dismiss action that attach() supplies. In
 * attach() the sheet exists before its model, so the code here accepts a null model.
 */
#include "ui/library/convert/LibraryConvertSheet.h"
#include "ui/components/ScreenFit.h"

#include "library/LibraryBus.h"
#include "platform/Localization.h"
#include "ui/components/MonospaceFont.h"
#include "ui/library/LibrarySheetStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <array>

namespace convert_sheet_detail {

// The order here is the order of the combo box items: an item's index is used directly as an index
// into the array, and refresh() searches the array for the index to select.
constexpr std::array<OutputFormat, 3> formats = {OutputFormat::m4b, OutputFormat::m4a, OutputFormat::mp3};
constexpr std::array<ExportSettings::Preset, 3> presets = {
    ExportSettings::Preset::highDetail, ExportSettings::Preset::balanced, ExportSettings::Preset::spaceSaver};

} // namespace convert_sheet_detail

using convert_sheet_detail::formats;
using convert_sheet_detail::presets;
using LibrarySheetStyle::divider;
using LibrarySheetStyle::primary;
using LibrarySheetStyle::secondary;
using LibrarySheetStyle::sized;

// `model` may be null, as it is when attach() calls this. The signal connection below is then left
// out and refresh() returns at once, so the caller has to set m_model, connect the signal and
// refresh.
LibraryConvertSheet::LibraryConvertSheet(LibraryConvertSheetModel* model, QWidget* parent)
    : QDialog(parent), m_model(model)
{
    setObjectName(QStringLiteral("library.convert.sheet"));
    ScreenFit::keep(this);
    setWindowModality(Qt::WindowModal);
    setMinimumSize(720, 560);
    resize(760, 620);
    setWindowTitle(LibraryConvertSheetModel::title());

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The two labels are kept because the language handler below has to set their texts again.
    const auto [title, subtitle] = LibrarySheetStyle::addHeader(root, this, LibraryConvertSheetModel::title(),
                                                                LibraryConvertSheetModel::subtitle());

    // Options, in a scroll area at most 260 px high.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(260);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* options = new QWidget(scroll);
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->setContentsMargins(16, 16, 16, 16);
    optionsLayout->setSpacing(14);

    auto* formatRow = new QHBoxLayout;
    auto* formatLabel = new QLabel(Localization::text("library.convert.format", "Format"), options);
    m_format = new QComboBox(options);
    m_format->setObjectName(QStringLiteral("library.convert.format"));
    for (OutputFormat format : formats)
        m_format->addItem(LibraryConvertSheetModel::formatTitle(format));
    formatLabel->setBuddy(m_format);
    formatRow->addWidget(formatLabel);
    formatRow->addWidget(m_format);
    formatRow->addStretch(1);
    optionsLayout->addLayout(formatRow);

    auto* settingsBlock = new QVBoxLayout;
    settingsBlock->setSpacing(6);
    auto* settingsRow = new QHBoxLayout;
    auto* settingsLabel = new QLabel(Localization::text("library.convert.settings", "Settings"), options);
    m_settingsChoice = new QComboBox(options);
    m_settingsChoice->setObjectName(QStringLiteral("library.convert.settings"));
    m_settingsChoice->addItem(Localization::text("library.convert.settings.perBook", "Keep each book's settings"));
    m_settingsChoice->addItem(Localization::text("library.convert.settings.preset", "Apply one preset to all"));
    settingsLabel->setBuddy(m_settingsChoice);
    settingsRow->addWidget(settingsLabel);
    settingsRow->addWidget(m_settingsChoice);
    settingsRow->addStretch(1);
    settingsBlock->addLayout(settingsRow);
    m_preset = new QComboBox(options);
    m_preset->setObjectName(QStringLiteral("library.convert.preset"));
    m_preset->setFixedWidth(200);
    m_preset->setAccessibleName(Localization::text("library.convert.preset.a11y", "Preset"));
    for (ExportSettings::Preset preset : presets)
        m_preset->addItem(LibraryConvertSheetModel::presetDisplayName(preset));
    settingsBlock->addWidget(m_preset);
    optionsLayout->addLayout(settingsBlock);

    // The box gets its text in refresh(), since the title names the target format and changes with
    // it.
    m_copy = new QCheckBox(options);
    m_copy->setObjectName(QStringLiteral("library.convert.copyExisting"));
    optionsLayout->addWidget(m_copy);

    auto* destinationRow = new QHBoxLayout;
    destinationRow->setSpacing(8);
    auto* destinationLabel = new QLabel(Localization::text("library.convert.destination", "Save to:"), options);
    destinationLabel->setFont(sized(destinationLabel->font(), 12));
    m_destination = new QLabel(options);
    m_destination->setObjectName(QStringLiteral("library.convert.destinationName"));
    m_destination->setFont(sized(m_destination->font(), 12));
    auto* change = new QPushButton(Localization::text("library.convert.destination.change", "Change…"), options);
    change->setObjectName(QStringLiteral("library.convert.destination.change"));
    // Push buttons in a dialog are auto-default unless told otherwise. Turning that off here and
    // on Cancel leaves the Return key to the primary button.
    change->setAutoDefault(false);
    change->setFont(sized(change->font(), 12));
    destinationRow->addWidget(destinationLabel);
    destinationRow->addWidget(m_destination);
    destinationRow->addWidget(change);
    destinationRow->addStretch(1);
    optionsLayout->addLayout(destinationRow);
    scroll->setWidget(options);
    root->addWidget(scroll);
    root->addWidget(divider(this));

    auto* listHolder = new QWidget(this);
    auto* listLayout = new QGridLayout(listHolder);
    listLayout->setContentsMargins(8, 8, 8, 8);
    m_list = new QListWidget(listHolder);
    m_list->setObjectName(QStringLiteral("library.convert.list"));
    m_list->setMinimumHeight(180);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_empty = new QLabel(LibraryConvertSheetModel::emptyLibraryText(), listHolder);
    secondary(m_empty);
    // List and empty text share one grid cell, so the text lies centred over the list area when
    // refresh() shows it.
    listLayout->addWidget(m_list, 0, 0);
    listLayout->addWidget(m_empty, 0, 0, Qt::AlignCenter);
    root->addWidget(listHolder, 1);
    root->addWidget(divider(this));

    auto* footer = new QWidget(this);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 12, 16, 12);
    footerLayout->setSpacing(12);
    auto* statusColumn = new QVBoxLayout;
    statusColumn->setSpacing(2);
    m_summary = new QLabel(footer);
    m_summary->setObjectName(QStringLiteral("library.convert.summary"));
    m_summary->setFont(sized(m_summary->font(), 12));
    m_warning = new QWidget(footer);
    auto* warningLayout = new QHBoxLayout(m_warning);
    warningLayout->setContentsMargins(0, 0, 0, 0);
    warningLayout->setSpacing(4);
    auto* warningSymbol = new QLabel(m_warning);
    warningSymbol->setPixmap(
        QIcon::fromTheme(QStringLiteral("drive-harddisk"), style()->standardIcon(QStyle::SP_DriveHDIcon))
            .pixmap(11, 11));
    m_warningText = new QLabel(m_warning);
    m_warningText->setObjectName(QStringLiteral("library.convert.spaceWarning"));
    m_warningText->setFont(sized(m_warningText->font(), 11));
    secondary(m_warningText);
    warningLayout->addWidget(warningSymbol);
    warningLayout->addWidget(m_warningText, 1);
    statusColumn->addWidget(m_summary);
    statusColumn->addWidget(m_warning);
    footerLayout->addLayout(statusColumn);
    footerLayout->addStretch(1);
    footerLayout->addSpacing(16);
    m_cancel = new QPushButton(Localization::text("alert.button.cancel", "Cancel"), footer);
    m_cancel->setObjectName(QStringLiteral("library.convert.cancel"));
    m_cancel->setAutoDefault(false);
    m_primary = new QPushButton(footer);
    m_primary->setObjectName(QStringLiteral("library.convert.addToQueue"));
    m_primary->setDefault(true);
    footerLayout->addWidget(m_cancel);
    footerLayout->addWidget(m_primary);
    root->addWidget(footer);

    // `activated` comes from a choice by the user and not from setCurrentIndex(), so refresh() can
    // select items without calling back into the model. The range check guards the array access,
    // for example against index -1.
    connect(m_format, &QComboBox::activated, this, [this](int index) {
        if (m_model && index >= 0 && index < int(formats.size()))
            m_model->setTarget(formats[std::size_t(index)]);
    });
    // Item 1 is the one preset for all books, item 0 keeps each book's own settings.
    connect(m_settingsChoice, &QComboBox::activated, this, [this](int index) {
        if (m_model)
            m_model->setApplyPresetToAll(index == 1);
    });
    connect(m_preset, &QComboBox::activated, this, [this](int index) {
        if (m_model && index >= 0 && index < int(presets.size()))
            m_model->setPreset(presets[std::size_t(index)]);
    });
    // Unlike `activated`, `toggled` is also emitted when code changes the state, which is why
    // refresh() blocks this box's signals.
    connect(m_copy, &QCheckBox::toggled, this, [this](bool on) {
        if (m_model)
            m_model->setCopyBooksAlreadyInTarget(on);
    });
    connect(change, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->chooseDestination(this);
    });
    // The button does not close the dialog itself. The model first marks a running enqueue as
    // cancelled and then calls its dismiss action.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->cancel();
    });
    connect(m_primary, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->enqueueAll();
    });
    // Covers a model handed to the constructor; attach() makes this connection itself once its
    // model exists.
    if (m_model)
        connect(m_model, &LibraryConvertSheetModel::changed, this, &LibraryConvertSheet::refresh);
    // The fixed texts follow a change of the interface language; the rest comes with refresh().
    connect(&Localization::shared(), &Localization::languageChanged, this,
            [this, title, subtitle, formatLabel, settingsLabel, destinationLabel, change] {
                setWindowTitle(LibraryConvertSheetModel::title());
                title->setText(LibraryConvertSheetModel::title());
                subtitle->setText(LibraryConvertSheetModel::subtitle());
                formatLabel->setText(Localization::text("library.convert.format", "Format"));
                settingsLabel->setText(Localization::text("library.convert.settings", "Settings"));
                m_settingsChoice->setItemText(
                    0, Localization::text("library.convert.settings.perBook", "Keep each book's settings"));
                m_settingsChoice->setItemText(
                    1, Localization::text("library.convert.settings.preset", "Apply one preset to all"));
                m_preset->setAccessibleName(Localization::text("library.convert.preset.a11y", "Preset"));
                // Changing the item texts in place keeps the items and the selected index.
                for (std::size_t i = 0; i < presets.size(); ++i)
                    m_preset->setItemText(int(i), LibraryConvertSheetModel::presetDisplayName(presets[i]));
                destinationLabel->setText(Localization::text("library.convert.destination", "Save to:"));
                change->setText(Localization::text("library.convert.destination.change", "Change…"));
                m_cancel->setText(Localization::text("alert.button.cancel", "Cancel"));
                m_empty->setText(LibraryConvertSheetModel::emptyLibraryText());
                // The rows hold translated text, yet neither plan nor target has changed with the
                // language. Clearing the flag makes the refresh() that follows rebuild them.
                m_hasShownPlan = false;
                refresh();
            });
    refresh();
}

// QDialog calls this for Escape and for closing the window. The base version is not called, so the
// dialog stays up until the model's dismiss action hides it, and every way out also cancels a
// running enqueue.
void LibraryConvertSheet::reject()
{
    if (m_model)
        m_model->cancel();
}

// Copies the model's whole state into the widgets. It runs after every change, however small, so
// it must be repeatable and must not trigger model setters.
void LibraryConvertSheet::refresh()
{
    if (!m_model)
        return;
    const LibraryConvertSheetModel& model = *m_model;
    for (std::size_t i = 0; i < formats.size(); ++i)
        if (formats[i] == model.target())
            m_format->setCurrentIndex(int(i));
    m_settingsChoice->setCurrentIndex(model.applyPresetToAll() ? 1 : 0);
    m_preset->setVisible(model.applyPresetToAll());
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i] == model.preset())
            m_preset->setCurrentIndex(int(i));
    {
        // Without the blocker a changed check state would emit `toggled` and call the model's
        // setter in the middle of this refresh.
        const QSignalBlocker quiet(m_copy);
        m_copy->setText(model.copyCheckboxTitle());
        m_copy->setChecked(model.copyBooksAlreadyInTarget());
        m_copy->setEnabled(model.isCopyCheckboxEnabled());
    }
    // A name wider than 360 px loses its middle, so its start and end stay readable.
    m_destination->setText(m_destination->fontMetrics().elidedText(model.destinationText(), Qt::ElideMiddle, 360));
    if (model.destination())
        primary(m_destination);
    else
        secondary(m_destination);

    // A change that touches just the space warning or the destination leaves the rows alone. The
    // target is compared as well because the row texts name the target format.
    if (!m_hasShownPlan || !(m_shownPlan == model.plan()) || m_shownTarget != model.target())
        rebuildRows();
    m_empty->setVisible(model.plan().rows.isEmpty());
    m_summary->setText(model.summaryText());
    m_warning->setVisible(model.spaceWarningText().has_value());
    m_warningText->setText(model.spaceWarningText().value_or(QString()));
    m_primary->setText(model.primaryTitle());
    m_primary->setEnabled(model.isPrimaryEnabled());
}

void LibraryConvertSheet::rebuildRows()
{
    // Records what the list is about to show, which is what the next refresh() compares with. The
    // loop reads this copy and not the model's plan.
    m_shownPlan = m_model->plan();
    m_shownTarget = m_model->target();
    m_hasShownPlan = true;
    m_list->clear();
    for (const LibraryConvertPreflight::Row& row : m_shownPlan.rows) {
        auto* widget = new QWidget(m_list);
        widget->setObjectName(QStringLiteral("library.convert.row"));
        auto* layout = new QHBoxLayout(widget);
        layout->setContentsMargins(6, 4, 6, 4);
        layout->setSpacing(8);
        auto* box = new QCheckBox(widget);
        // The state is set before `toggled` is connected below, so filling the list does not
        // report a tick to the model.
        box->setChecked(row.isIncluded);
        box->setEnabled(row.action.isActionable());
        box->setAccessibleName(row.title);
        layout->addWidget(box);
        auto* title = new QLabel(widget);
        title->setText(title->fontMetrics().elidedText(row.title, Qt::ElideMiddle, 360));
        // The tooltip carries the full title, as the label may show a shortened one.
        title->setToolTip(row.title);
        layout->addWidget(title);
        layout->addStretch(1);
        layout->addSpacing(12);
        const QString detailText = LibraryConvertSheetModel::rowDetailText(row, m_shownTarget);
        auto* detail = new QLabel(detailText, widget);
        detail->setFont(sized(detail->font(), 11));
        secondary(detail);
        layout->addWidget(detail);
        // A row without an estimate ends with its detail text and has no size column.
        if (row.estimatedBytes >= 1) {
            auto* size = new QLabel(LibraryConvertSheetModel::sizeText(row.estimatedBytes), widget);
            QFont mono = sized(size->font(), 11);
            mono.setStyleHint(QFont::Monospace);
            mono.setFamilies({MonospaceFont::family()});
            size->setFont(mono);
            // One fixed width with right alignment makes the sizes line up from row to row.
            size->setFixedWidth(64);
            size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            secondary(size);
            layout->addWidget(size);
        }
        widget->setAccessibleName(row.title);
        widget->setAccessibleDescription(detailText);
        // The effect is set on the row widget and so dims its children too: box, title, detail and
        // size fade together.
        if (!row.action.isActionable()) {
            auto* dim = new QGraphicsOpacityEffect(widget);
            dim->setOpacity(0.55);
            widget->setGraphicsEffect(dim);
        }
        // The id is copied because `row` refers into m_shownPlan, which the next rebuild replaces,
        // while the connection lives on with the box.
        const QUuid id = row.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            if (m_model)
                m_model->setIncluded(id, on);
        });
        auto* item = new QListWidgetItem(m_list);
        // An item does not take its height from the widget placed on it, so the row's size hint
        // has to be passed on.
        item->setSizeHint(widget->sizeHint());
        m_list->setItemWidget(item, widget);
    }
}

// Connects once for the life of `window`, which is the context object of the connection. Each
// request asks `services` afresh, so a library or queue that was absent at one request can be
// there at the next.
void LibraryConvertSheet::attach(QWidget* window, std::function<LibraryConvertSheetModel::Services()> services)
{
    QPointer<QWidget> owner(window);
    // Shared by all calls of the handler, it remembers the open sheet. It turns null when that
    // sheet is deleted, and a new request can then open another.
    auto open = std::make_shared<QPointer<LibraryConvertSheet>>();
    QObject::connect(&LibraryBus::shared(), &LibraryBus::showConvert, window, [owner, services, open] {
        // While a sheet exists, further requests are ignored, so there is at most one per
        // attach().
        if (!owner || *open)
            return;
        LibraryConvertSheetModel::Services s = services ? services() : LibraryConvertSheetModel::Services {};
        // Without the library or the queue the sheet has no content: nothing opens.
        if (!s.store || !s.enqueueBook)
            return;
        // Sheet and model need each other: the model's dismiss action points at the sheet, so the
        // sheet is made first, without a model.
        auto* sheet = new LibraryConvertSheet(nullptr, owner);
        QPointer<LibraryConvertSheet> weak(sheet);
        // Dismissal can come twice, from Cancel and again from the end of the enqueue run, and the
        // second may arrive when the sheet is gone; hence the weak pointer.
        auto* model = new LibraryConvertSheetModel(std::move(s), [weak] {
            if (weak) {
                weak->hide();
                // Deletion is deferred because this can run inside a click handler of the sheet
                // and inside a method of the model, which is the sheet's child. Deleting at once
                // would destroy both under their own calls.
                weak->deleteLater();
            }
        });
        // The sheet now owns the model, and both go together.
        model->setParent(sheet);
        sheet->m_model = model;
        connect(model, &LibraryConvertSheetModel::changed, sheet, &LibraryConvertSheet::refresh);
        *open = sheet;
        // Fills the widgets before the dialog becomes visible.
        sheet->refresh();
        // Unlike exec(), open() returns at once, so the model is started while the sheet is
        // showing.
        sheet->open();
        // Comes after the connection above, so the plan made here reaches the sheet through
        // `changed`.
        model->start();
    });
}
