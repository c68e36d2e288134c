/*
 * Builds settings rows that edit stored preferences through a dropdown or a switch, plus one row
 * whose button only runs a callback. The dropdown rows read the store once, in the constructor,
 * and keep the value in a member that the dropdown's binding reads; a choice that differs updates
 * the member and then the store. The switch rows write at every toggle, and the concrete ones do
 * little more than hand a key and their texts to one of two shared base rows. Nothing here watches
 * the store, so a value changed elsewhere while a row exists does not reach that row.
 */
#include "ui/settings/PreferenceRows.h"

#include "library/LibraryPreferences.h"
#include "model/AppSettingsService.h"
#include "platform/Localization.h"
#include "ui/components/MinimalistDropdowns.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace preference_rows_detail {

using Truncation = LineLimitedLabel::Truncation;

// The rows that are given a SettingsKey both read and write under this raw value; a change to it
// would leave values stored under the former key unread.
QString storeKey(SettingsKey key)
{
    return key.rawValue();
}

// With no appearance given, the dropdown keeps the one it was built with.
void useAppearance(MinimalistDropdownBase* dropdown, AppearancePrefs* appearance)
{
    if (appearance)
        dropdown->setAppearance(appearance);
}

} // namespace preference_rows_detail

using namespace preference_rows_detail;

// ------------------------------------------------------------ OnImportBehaviorRow

OnImportBehaviorRow::OnImportBehaviorRow(AppSettingsService& settings, AppearancePrefs* appearance, QWidget* parent)
    : SettingsBlockWithToggle(title(), {}, Truncation::tail, nullptr, parent),
      m_settings(settings),
      m_resortAll(settings.autoSortImportedFiles())
{
    setObjectName(QStringLiteral("settings.row.onImportBehavior"));
    // The bool is the choice itself: true, listed first, is "Re-sort entire list" and false is
    // "Append new files at end".
    auto* dropdown = new MinimalistDropdownText<bool>(
        Binding<bool> {[this] { return m_resortAll; },
                       [this](const bool& value) {
                           // Picking the entry already shown ends here, so a key that is not in
                           // the store yet stays absent when the user merely confirms the current
                           // value.
                           if (value == m_resortAll)
                               return;
                           // The member changes before the store, so anything that reads the
                           // binding in response to the write already gets the new value.
                           m_resortAll = value;
                           // The start value came from the service's getter, but the write goes
                           // straight to its store under the raw key. Both have to mean the same
                           // setting, or the choice would be gone when the row is next built.
                           m_settings.defaults().setValue(storeKey(SettingsKey::autoSortImportedFiles), value);
                       }},
        {true, false}, &OnImportBehaviorRow::label, {},
        tr_text("settings.import.onAdd.a11y.label", "Behavior when adding files"),
        tr_text("settings.import.onAdd.a11y.hint",
                "Chooses whether new files re-sort the entire list or append at the end."));
    dropdown->setObjectName(QStringLiteral("settings.import.onAdd"));
    useAppearance(dropdown, appearance);
    m_dropdown = dropdown;
    setControl(dropdown);
}

// The constructor calls this to feed the base class, before the row itself exists, so it has to
// work without any of the row's members. The same goes for title() in the other rows that pass it
// to their base.
QString OnImportBehaviorRow::title()
{
    return tr_text("settings.import.onAdd.label", "When adding new files");
}

QString OnImportBehaviorRow::label(bool resortAll)
{
    return resortAll ? tr_text("settings.import.onAdd.resort", "Re-sort entire list")
                     : tr_text("settings.import.onAdd.append", "Append new files at end");
}

// ------------------------------------------------------------ SortByRow

SortByRow::SortByRow(AppSettingsService& settings, AppearancePrefs* appearance, QWidget* parent)
    : SettingsBlockWithToggle(title(), tr_text("settings.import.sortBy.subtitle", "How tracks are arranged when added"),
                              Truncation::tail, nullptr, parent),
      m_settings(settings),
      m_selectedMode(trackSortModeFromPreference(settings.defaults().value(storeKey(SettingsKey::trackSortMode))))
{
    setObjectName(QStringLiteral("settings.row.sortBy"));
    // The start value was parsed from the raw stored value by trackSortModeFromPreference(). A
    // choice goes back through the service's setter and not, as in OnImportBehaviorRow, directly
    // into the store, so the setter has to write a form which that parser understands.
    auto* dropdown = new MinimalistDropdownText<TrackSortMode>(
        Binding<TrackSortMode> {[this] { return m_selectedMode; },
                                [this](const TrackSortMode& mode) {
                                    if (mode == m_selectedMode)
                                        return;
                                    m_selectedMode = mode;
                                    m_settings.setTrackSortMode(mode);
                                }},
        modes(), &SortByRow::label, {}, tr_text("settings.import.sortBy.a11y", "Sort tracks by"),
        tr_text("settings.import.sortBy.a11y.hint", "Changes how tracks are arranged when added to a book."));
    dropdown->setObjectName(QStringLiteral("settings.import.sortBy"));
    useAppearance(dropdown, appearance);
    m_dropdown = dropdown;
    setControl(dropdown);
}

QString SortByRow::title()
{
    return tr_text("settings.import.sortBy.label", "Sort by");
}

// This list sets the menu's order and content. A new mode has to be added here, or it cannot be
// picked, and in label(), or its entry has no text.
QList<TrackSortMode> SortByRow::modes()
{
    return {TrackSortMode::automatic, TrackSortMode::filename, TrackSortMode::trackNumber, TrackSortMode::title,
            TrackSortMode::dateModified};
}

QString SortByRow::label(TrackSortMode mode)
{
    switch (mode) {
    case TrackSortMode::automatic:
        return tr_text("settings.import.sortBy.auto", "Auto (Smart)");
    case TrackSortMode::filename:
        return tr_text("settings.import.sortBy.filename", "File name");
    case TrackSortMode::trackNumber:
        return tr_text("settings.import.sortBy.trackNumber", "Track number");
    case TrackSortMode::title:
        return tr_text("settings.import.sortBy.title", "Title");
    case TrackSortMode::dateModified:
        return tr_text("settings.import.sortBy.dateModified", "Date modified");
    }
    // Reached only by a value outside the cases above. Without a default case, a compiler that
    // warns about unhandled enumerators can point at a mode that was added but not named here.
    return {};
}

// ------------------------------------------------------------ ExportFilenameFormatRow

ExportFilenameFormatRow::ExportFilenameFormatRow(QSettings& store, AppearancePrefs* appearance, QWidget* parent)
    : SettingsBlockWithToggle(title(), {}, Truncation::tail, nullptr, parent),
      m_store(store),
      m_selectedFormat(ExportFilenameFormat::fromPreference(store.value(storeKey(SettingsKey::exportFilenameFormat))))
{
    setObjectName(QStringLiteral("settings.row.filenameFormat"));
    QList<DropdownSection<ExportFilenameFormat>> sections;
    // The iterator pair copies a section's formats into the QList that the dropdown section takes,
    // keeping their order. Titles and grouping come from ExportFilenameFormat, so a new format
    // needs no change in this row.
    for (const ExportFilenameFormat::Section& section : ExportFilenameFormat::sections())
        sections << DropdownSection<ExportFilenameFormat>(
            section.title, QList<ExportFilenameFormat>(section.cases.begin(), section.cases.end()));
    auto* dropdown = new MinimalistDropdownSectioned<ExportFilenameFormat>(
        Binding<ExportFilenameFormat> {[this] { return m_selectedFormat; },
                                       [this](const ExportFilenameFormat& format) {
                                           if (format == m_selectedFormat)
                                               return;
                                           m_selectedFormat = format;
                                           // The raw value is stored, not the display name, which
                                           // may differ between languages. fromPreference() in the
                                           // constructor has to read this same form back.
                                           m_store.setValue(storeKey(SettingsKey::exportFilenameFormat),
                                                            format.rawValue());
                                       }},
        sections, [](const ExportFilenameFormat& format) { return format.displayName(); },
        tr_text("settings.export.filename.format.a11y", "Export filename format"));
    dropdown->setObjectName(QStringLiteral("settings.export.filenameFormat"));
    useAppearance(dropdown, appearance);
    m_dropdown = dropdown;
    setControl(dropdown);
}

QString ExportFilenameFormatRow::title()
{
    return tr_text("settings.export.filename.format.label", "Filename Format");
}

// ------------------------------------------------------------ switch rows

PreferenceSwitchRow::PreferenceSwitchRow(QSettings& store, QString key, bool startValue, const Texts& texts,
                                         QWidget* parent)
    : SettingsBlockWithToggle(texts.title, texts.subtitle, Truncation::tail, nullptr, parent),
      m_store(store),
      m_key(std::move(key)),
      m_isEnabled(startValue)
{
    // The key parameter has been moved into m_key by now, so the body has to use the member. The
    // key serves three ends: it names the stored value and the switch, and it forms the tail of
    // the row's own object name.
    setObjectName(QStringLiteral("settings.row.") + m_key);
    m_toggle = SettingsLayout::makeSwitch(texts.title, texts.hint);
    m_toggle->setObjectName(m_key);
    // This has to stay above the connect. setChecked(true) on an unchecked box emits toggled, and
    // with the slot already in place a mere start value would be written to the store.
    m_toggle->setChecked(m_isEnabled);
    // Written only on a change the user makes.
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) {
        m_isEnabled = on;
        m_store.setValue(m_key, on);
    });
    setControl(m_toggle);
}

// Reads the start value from the store, a missing key counting as off, and delegates to the
// constructor above. A setting that is on by default cannot use this form.
PreferenceSwitchRow::PreferenceSwitchRow(QSettings& store, SettingsKey key, const Texts& texts, QWidget* parent)
    : PreferenceSwitchRow(store, storeKey(key), store.value(storeKey(key), false).toBool(), texts, parent)
{
}

// Toggling only stores the flag. Nothing in this row holds off sleep, so the code that runs an
// export has to read the key.
PreventSleepRow::PreventSleepRow(QSettings& store, QWidget* parent)
    : PreferenceSwitchRow(
        store, SettingsKey::preventSystemSleepDuringExport,
        {title(),
         tr_text("settings.export.preventSleep.subtitle", "Prevent the system from sleeping until export completes"),
         tr_text("settings.export.preventSleep.a11y.hint",
                 "When enabled, Tolvane prevents your computer from sleeping while an export is in progress")},
        parent)
{
}

QString PreventSleepRow::title()
{
    return tr_text("settings.export.preventSleep.label", "Keep Computer Awake During Export");
}

ClearAfterExportRow::ClearAfterExportRow(QSettings& store, QWidget* parent)
    : PreferenceSwitchRow(
        store, SettingsKey::clearBookAfterExport,
        {title(),
         tr_text("settings.export.clear.after.subtitle", "Automatically clear the current book when export completes"),
         tr_text("settings.export.clear.after.a11y.hint",
                 "When enabled, the current book is automatically cleared after a successful export")},
        parent)
{
}

QString ClearAfterExportRow::title()
{
    return tr_text("settings.export.clear.after.label", "Clear Book After Export");
}

// Uses a key of its own, so clearing after a metadata update is switched independently of clearing
// after an export.
ClearAfterMetadataUpdateRow::ClearAfterMetadataUpdateRow(QSettings& store, QWidget* parent)
    : PreferenceSwitchRow(
        store, SettingsKey::clearBookAfterMetadataUpdate,
        {title(),
         tr_text("settings.export.clear.after.metadata.subtitle",
                 "Automatically clear the current book when metadata update completes"),
         tr_text("settings.export.clear.after.metadata.a11y.hint",
                 "When enabled, the current book is automatically cleared after a successful metadata update")},
        parent)
{
}

QString ClearAfterMetadataUpdateRow::title()
{
    return tr_text("settings.export.clear.after.metadata.label", "Clear Book After Metadata Update");
}

// Takes the start value from the service's own getter instead of the plain lookup that reads a
// missing key as off, so the switch agrees with the service about the default. Toggles still go
// directly into the service's store.
FilenamePeekRow::FilenamePeekRow(AppSettingsService& settings, QWidget* parent)
    : PreferenceSwitchRow(
        settings.defaults(), storeKey(SettingsKey::filenamePeekEnabled), settings.filenamePeekEnabled(),
        {title(),
         tr_text("settings.general.filename.peek.subtitle",
                 "Hold the Alt key to temporarily reveal source filenames in place of chapter titles"),
         tr_text("settings.general.filename.peek.a11y.hint",
                 "When enabled, holding the Alt key swaps chapter titles for source filenames in the outline")},
        parent)
{
}

QString FilenamePeekRow::title()
{
    return tr_text("settings.general.filename.peek.label", "Show Filenames on Alt Hold");
}

// ------------------------------------------------------------ library rows

CaptionedSwitchRow::CaptionedSwitchRow(QSettings& store, QString key, const QString& title, const QString& caption,
                                       const QString& hint, QWidget* parent)
    : QWidget(parent), m_store(store), m_key(std::move(key))
{
    setObjectName(QStringLiteral("settings.row.") + m_key);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; addLayout() below hands it to the row's layout. Title and caption
    // share this column, which has the stretch and so takes the width the switch leaves.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(SettingsLayout::makeCaption(caption, this));
    row->addLayout(texts, 1);
    row->addSpacing(12);
    m_toggle = SettingsLayout::makeSwitch(title, hint, this);
    m_toggle->setObjectName(m_key);
    // As the switch's buddy, the title passes a mnemonic in its text on to the switch. The switch
    // has to exist first, which is why this comes after makeSwitch() and not beside the label.
    titleLabel->setBuddy(m_toggle);
    // Read and written straight through the store.
    m_toggle->setChecked(m_store.value(m_key, false).toBool());
    // Unlike PreferenceSwitchRow, this row keeps no copy of the state; the checkbox is the only
    // one. toggled also fires for a setChecked() made by code, so such a call would be stored just
    // like a click.
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) { m_store.setValue(m_key, on); });
    // Top alignment keeps the switch beside the title when the caption wraps onto further lines.
    row->addWidget(m_toggle, 0, Qt::AlignTop);
}

// The library rows take their keys from LibraryPreferences and not from SettingsKey, which is why
// their base row accepts the key as a string. A missing key shows as off.
StartWithLastBookRow::StartWithLastBookRow(QSettings& store, QWidget* parent)
    : CaptionedSwitchRow(store, QLatin1String(LibraryPreferences::startWithLastBookKey),
                         title(),
                         tr_text("settings.library.startWithLastBook.caption",
                                 "Otherwise Tolvane opens with an empty editor and your library in the sidebar."),
                         tr_text("settings.library.startWithLastBook.a11y.hint",
                                 "When on, Tolvane reopens the book you were working on when you quit."),
                         parent)
{
}

QString StartWithLastBookRow::title()
{
    return tr_text("settings.library.startWithLastBook", "Start with my last book");
}

// The flag is written at the moment of the click, yet this row tells no one about it; the caption
// therefore announces the effect for the next start.
KeepBooksInLibraryRow::KeepBooksInLibraryRow(QSettings& store, QWidget* parent)
    : CaptionedSwitchRow(store, QLatin1String(LibraryPreferences::enabledKey),
                         title(),
                         tr_text("settings.library.enabled.caption", "Takes effect the next time Tolvane starts."),
                         tr_text("settings.library.enabled.a11y.hint",
                                 "When on, Tolvane keeps every book you work on in a library, with a build queue."),
                         parent)
{
}

QString KeepBooksInLibraryRow::title()
{
    return tr_text("settings.library.enabled", "Keep my books in a library");
}

// Has no store and knows no path: where the data lies and how it is shown is left to the callback.
LibraryDataFolderRow::LibraryDataFolderRow(std::function<void()> reveal, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settings.row.libraryDataFolder"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(tr_text("settings.library.dataFolder", "Library data"), this);
    texts->addWidget(title);
    texts->addWidget(SettingsLayout::makeCaption(
        tr_text("settings.library.dataFolder.caption",
                "Your books list, covers and edits. Your audio files are not here — Tolvane never copies them."),
        this));
    row->addLayout(texts, 1);
    row->addSpacing(12);
    m_button = new QPushButton(tr_text("settings.library.dataFolder.reveal", "Show in File Manager"), this);
    m_button->setObjectName(QStringLiteral("settings.library.dataFolder.reveal"));
    m_button->setAccessibleDescription(tr_text("settings.library.dataFolder.a11y.hint",
                                               "Opens the folder that holds your library index, covers and edits."));
    m_button->setAutoDefault(false);
    // The callback is moved into the connection, which holds it for as long as the button and the
    // row exist. With an empty one the button stays enabled and a click does nothing.
    connect(m_button, &QPushButton::clicked, this, [reveal = std::move(reveal)] {
        if (reveal)
            reveal();
    });
    row->addWidget(m_button, 0, Qt::AlignTop);
}
