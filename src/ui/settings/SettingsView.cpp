/*
 * Builds the content of one settings tab at a time as a column of rows and swaps it when the
 * selection or the language changes. The constructor resolves the services, makes the sound and
 * speed models and the outer layout, then calls rebuild(), which deletes the old column, picks a
 * build function by the selected tab and passes the result to the layout and to assignMnemonics().
 * Rows go with their column, while the models belong to the view and outlive it. shownSettings()
 * describes stored settings of the same rows as data, so it and the build functions must change
 * together.
 */
#include "ui/settings/SettingsView.h"

#include "export/speedtest/PerformanceBenchmarkViewModel.h"
#include "library/LibraryPreferences.h"
#include "model/AppSettingsService.h"
#include "platform/Announcer.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/settings/CompletionSoundRows.h"
#include "ui/settings/ExportLocationRow.h"
#include "ui/settings/LanguageSettingsRow.h"
#include "ui/settings/PreferenceRows.h"
#include "ui/settings/SpeedTabRows.h"
#include "ui/settings/TmdbKeyRow.h"
#include "ui/settings/WarningsSettingsRow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace settings_view_detail {

// Functions rather than constants, so the text is asked for anew at each rebuild; the build
// functions and shownSettings() share them and so name a section alike.
QString soundsSection() { return tr_text("settings.general.section.sounds", "Sounds"); }
QString trackOrderSection() { return tr_text("settings.import.section.trackOrder", "Track Order"); }
QString outputSection() { return tr_text("settings.export.section.output", "Output"); }
QString workflowSection() { return tr_text("settings.export.section.workflow", "Workflow"); }

// A label as a sentence names it: without the colon that ends a label
// before its value ("Default Export Location:", "既定の書き出し先：").
QString named(const QString& label)
{
    QString text = label.trimmed();
    // Trims again after each cut, so spaces before a colon and repeated colons go too: "Folder : "
    // is first trimmed to "Folder :", then cut to "Folder".
    while (text.endsWith(QLatin1Char(':')) || text.endsWith(QChar(0xFF1A)))
        text = text.chopped(1).trimmed();
    return text;
}

} // namespace settings_view_detail

using namespace settings_view_detail;

SettingsView::SettingsView(SettingsTabState& tabState, SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), m_tabState(tabState), m_environment(std::move(environment))
{
    setObjectName(QStringLiteral("settings.view"));
    m_settings = m_environment.settings ? m_environment.settings : &AppSettingsService::shared();
    m_appearance = m_environment.appearance ? m_environment.appearance : &AppearancePrefs::shared();
    setFixedWidth(width);

    m_soundSettings = new SoundSettingsViewModel(*m_settings, this);
    // The environment's chooser wins over the built-in panel. window() is asked at the moment of
    // the call, so the panel gets the window that holds the view then, not the one at
    // construction.
    m_soundSettings->setFilePanel([this]() -> std::optional<QString> {
        if (m_environment.chooseSoundFile)
            return m_environment.chooseSoundFile(window());
        return SoundSettingsViewModel::runSoundPanel(window());
    });
    m_performance = new PerformanceBenchmarkViewModel(this);
    if (m_environment.loadedBook)
        m_performance->setLoadedBookProvider(m_environment.loadedBook);
    // The model lives on while other tabs show, so its changes are dropped unless the Speed tab is
    // selected; otherwise the window would re-fit for content that is not on view.
    const auto speedChanged = [this] {
        if (m_tabState.selectedTab() == SettingsTab::performance)
            emit speedContentChanged();
    };
    connect(m_performance, &PerformanceBenchmarkViewModel::stateChanged, this, speedChanged);
    connect(m_performance, &PerformanceBenchmarkViewModel::workerSettingChanged, this, speedChanged);
    connect(m_performance, &PerformanceBenchmarkViewModel::announcement, this,
            [this](const QString& text) { Announcer::post(this, text); });
    m_performance->setMailLinkMaker(m_environment.supportMailLink);
    m_performance->setUrlOpener(m_environment.openUrl ? m_environment.openUrl
                                                      : std::function<bool(const QUrl&)>(&QDesktopServices::openUrl));

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 16, 0, 16);
    m_layout->setSpacing(0);

    // Delivered directly, so the new column exists by the time setSelectedTab() returns, and the
    // window's queued handler can then measure it.
    connect(&m_tabState, &SettingsTabState::selectedTabChanged, this, &SettingsView::rebuild);
    // After the control that switched the language has finished its work.
    connect(
        &Localization::shared(), &Localization::languageChanged, this,
        [this] {
            ++m_languageIdentity;
            rebuild();
        },
        Qt::QueuedConnection);
    rebuild();
}

SettingsView::~SettingsView() = default;

void SettingsView::rebuild()
{
    // Never called from inside a row: tab switches come from the toolbar and
    // language switches arrive queued.
    // The control that has the focus is made anew: the new one takes it.
    QWidget* focus = QApplication::focusWidget();
    // Taken before the delete, while the old control still exists. Focus outside the column, say
    // on a toolbar button, gives an empty name, and so does a control without an object name; in
    // both cases the focus is not moved below.
    const QString focusName = focus && m_column && m_column->isAncestorOf(focus) ? focus->objectName() : QString();
    delete m_column;
    QWidget* built = nullptr;
    // The switch covers the five enumerators, and built is used after it without a null check, so
    // a new tab needs its own case here.
    switch (m_tabState.selectedTab()) {
    case SettingsTab::general:
        built = buildGeneral();
        break;
    case SettingsTab::imports:
        built = buildImports();
        break;
    case SettingsTab::export_:
        built = buildExport();
        break;
    case SettingsTab::performance:
        built = buildSpeed();
        break;
    case SettingsTab::library:
        built = buildLibrary();
        break;
    }
    m_column = built;
    built->setObjectName(QStringLiteral("settings.column.") + SettingsTabs::identifier(m_tabState.selectedTab()));
    m_layout->addWidget(built);
    assignMnemonics(built);
    built->show();
    if (!focusName.isEmpty())
        if (auto* again = built->findChild<QWidget*>(focusName); again && again->focusPolicy() != Qt::NoFocus)
            again->setFocus(Qt::OtherFocusReason);
}

int SettingsView::fittingHeight() const
{
    // Activating the layout first applies pending changes, so the height is that of the present
    // rows. Wrapped text makes height depend on width, hence the query for the fixed width of 460
    // where the layout supports it, and the plain size hint otherwise.
    QLayout* layout = this->layout();
    layout->activate();
    if (layout->hasHeightForWidth())
        return layout->totalHeightForWidth(width);
    return layout->totalSizeHint().height();
}

QWidget* SettingsView::column(const QList<QWidget*>& blocks, int spacing)
{
    // Takes over the blocks: each is reparented to the holder, so deleting the column in rebuild()
    // frees the rows with it. The side margins of 20 leave 420 of the view's 460 for the blocks.
    auto* holder = new QWidget(this);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(spacing);
    for (QWidget* block : blocks) {
        block->setParent(holder);
        layout->addWidget(block);
    }
    return holder;
}

QWidget* SettingsView::buildGeneral()
{
    QSettings& store = m_settings->defaults();
    return column(
        {SettingsLayout::groupBox(
             {new LanguageSettingsRow(m_environment.userSelectedLanguage, m_environment.setLanguage, m_appearance)}),
         SettingsLayout::section(soundsSection(),
                                 SettingsLayout::groupBox({new ImportSoundRow(*m_soundSettings, m_appearance),
                                                           new ExportSoundRow(*m_soundSettings, m_appearance)})),
         SettingsLayout::groupBox({new KeepBooksInLibraryRow(store)}),
         SettingsLayout::groupBox({new WarningsSettingsRow(store)}),
         SettingsLayout::groupBox({new TmdbKeyRow(m_environment.dataFolder)})},
        16);
}

QWidget* SettingsView::buildImports()
{
    return column({SettingsLayout::section(trackOrderSection(),
                                           SettingsLayout::groupBox({new OnImportBehaviorRow(*m_settings, m_appearance),
                                                                     new SortByRow(*m_settings, m_appearance)})),
                   SettingsLayout::groupBox({new FilenamePeekRow(*m_settings)})},
                  16);
}

QWidget* SettingsView::buildExport()
{
    QSettings& store = m_settings->defaults();
    auto panel = m_environment.chooseExportFolder;
    return column(
        {SettingsLayout::section(outputSection(),
                                 SettingsLayout::groupBox({new ExportFilenameFormatRow(store, m_appearance),
                                                           new ExportLocationRow(*m_settings, m_appearance, panel)})),
         SettingsLayout::section(workflowSection(),
                                 SettingsLayout::groupBox({new PreventSleepRow(store), new ClearAfterExportRow(store),
                                                           new ClearAfterMetadataUpdateRow(store)}))},
        16);
}

QWidget* SettingsView::buildSpeed()
{
    // The rows are made anew with the tab but work on m_performance, which belongs to the view, so
    // the state held there is not lost when the column is deleted. The last block is added without
    // a group box, unlike the two above it.
    return column({SettingsLayout::groupBox({new PerformanceHardwareRow(*m_performance)}),
                   SettingsLayout::groupBox({new ExportWorkersRow(*m_performance, m_appearance)}),
                   new PerformanceSpeedTestBlock(*m_performance, m_appearance, m_environment.chooseTestAudio)},
                  18);
}

QWidget* SettingsView::buildLibrary()
{
    QSettings& store = m_settings->defaults();
    return column({SettingsLayout::groupBox({new StartWithLastBookRow(store),
                                             new LibraryDataFolderRow(m_environment.revealLibraryDataFolder)})},
                  16);
}

QList<SettingsView::ShownSetting> SettingsView::shownSettings(const QStringList& languageKeys)
{
    const auto key = [](SettingsKey k) { return k.rawValue(); };
    const SettingsTab general = SettingsTab::general, imports = SettingsTab::imports, exports = SettingsTab::export_;
    using Channel = CompletionSoundPlayer::Channel;
    // Kept by hand in step with the build functions: the order follows theirs, and a row is listed
    // with the store keys it shows. An empty section stands for a group box without a heading; a
    // sound row names five keys, from its switch to the custom file's name.
    return {
        {general, {}, LanguageSettingsRow::title(), languageKeys},
        {general, soundsSection(), CompletionSoundRow::title(Channel::importDone),
         {key(SettingsKey::playSoundOnImportCompletion), key(SettingsKey::importCompletionSound),
          key(SettingsKey::usesCustomImportSound), key(SettingsKey::customImportSoundFile),
          key(SettingsKey::customImportSoundName)}},
        {general, soundsSection(), CompletionSoundRow::title(Channel::exportDone),
         {key(SettingsKey::playSoundOnExportCompletion), key(SettingsKey::exportCompletionSound),
          key(SettingsKey::usesCustomExportSound), key(SettingsKey::customExportSoundFile),
          key(SettingsKey::customExportSoundName)}},
        {general, {}, KeepBooksInLibraryRow::title(), {QLatin1String(LibraryPreferences::enabledKey)}},
        {imports, trackOrderSection(), OnImportBehaviorRow::title(), {key(SettingsKey::autoSortImportedFiles)}},
        {imports, trackOrderSection(), SortByRow::title(), {key(SettingsKey::trackSortMode)}},
        {imports, {}, FilenamePeekRow::title(), {key(SettingsKey::filenamePeekEnabled)}},
        {exports, outputSection(), ExportFilenameFormatRow::title(), {key(SettingsKey::exportFilenameFormat)}},
        {exports, outputSection(), named(ExportLocationRow::title()), {key(SettingsKey::exportSaveLocationBookmark)}},
        {exports, workflowSection(), PreventSleepRow::title(), {key(SettingsKey::preventSystemSleepDuringExport)}},
        {exports, workflowSection(), ClearAfterExportRow::title(), {key(SettingsKey::clearBookAfterExport)}},
        {exports, workflowSection(), ClearAfterMetadataUpdateRow::title(),
         {key(SettingsKey::clearBookAfterMetadataUpdate)}},
        {SettingsTab::performance, {}, ExportWorkersRow::title(), {QLatin1String(PerformanceBenchmarkViewModel::workerCountKey)}},
        {SettingsTab::library, {}, StartWithLastBookRow::title(), {QLatin1String(LibraryPreferences::startWithLastBookKey)}},
    };
}

// Works in two passes over the push buttons and the labels with a buddy: the first gathers letters
// already marked, the second marks the texts that have none. With "&Save" and "Stop", s is taken,
// so "Stop" becomes "S&top".
void SettingsView::assignMnemonics(QWidget* root)
{
    // The letter a text's mnemonic mark ("&x") stands before; none when it has
    // none ("&&" is a shown ampersand, not a mark).
    const auto markedLetter = [](const QString& text) -> std::optional<QChar> {
        // Stops one short of the end, since a mark needs a character after it; a lone "&" in last
        // place counts as none.
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text.at(i) != QLatin1Char('&'))
                continue;
            if (text.at(i + 1) == QLatin1Char('&')) {
                // Steps over the pair, or the second "&" of "A&&B" would be read as a mark for b.
                ++i;
                continue;
            }
            return text.at(i + 1).toLower();
        }
        return std::nullopt;
    };
    QList<QWidget*> targets;
    for (QPushButton* button : root->findChildren<QPushButton*>())
        targets << button;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->buddy())
            targets << label;
    const auto textOf = [](QWidget* w) {
        if (auto* button = qobject_cast<QPushButton*>(w))
            return button->text();
        return static_cast<QLabel*>(w)->text();
    };
    // Existing marks are gathered before new ones are given out; in a single pass an early text
    // could take the letter that a later one already has.
    QSet<QChar> used;
    for (QWidget* w : targets)
        if (const auto letter = markedLetter(textOf(w)))
            used.insert(*letter);
    for (QWidget* w : targets) {
        const QString text = textOf(w);
        if (markedLetter(text))
            continue;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('&')) {
                ++i; // the second of "&&"
                continue;
            }
            const QChar c = text.at(i).toLower();
            // Letters are compared in lower case, so S and s count as one, and digits and spaces
            // are skipped. A text whose letters are all taken runs through the loop and stays
            // unmarked.
            if (!c.isLetter() || used.contains(c))
                continue;
            used.insert(c);
            const QString marked = text.left(i) + QLatin1Char('&') + text.mid(i);
            if (auto* button = qobject_cast<QPushButton*>(w))
                button->setText(marked);
            else
                static_cast<QLabel*>(w)->setText(marked);
            break;
        }
    }
}
