/*
 * Lets the user switch on, choose and preview the sound played after an import or an export. Each
 * row works through the view model, which writes the settings store and emits changed(); the row
 * answers with refresh() and reads its state again. The switches and custom names are cached in
 * the model, while the current choice is worked out from the store at each call. The channel is
 * passed along everywhere, and keys() maps it to that channel's settings.
 */
#include "ui/settings/CompletionSoundRows.h"

#include "model/AppSettingsService.h"
#include "platform/Localization.h"
#include "ui/components/FileChooserMessage.h"
#include "ui/components/MinimalistDropdowns.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QMimeDatabase>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace completion_sound_rows_detail {

using Channel = CompletionSoundPlayer::Channel;

// What differs between the two channels in the store, gathered so that the model's methods can
// share one code path. The fallback is the sound used when no usable choice is stored.
struct ChannelKeys {
    SettingsKey playSound;
    SettingsKey systemSound;
    SettingsKey usesCustom;
    SettingsKey customName;
    CompletionSound fallback;
};

// Import is the default branch: a channel other than exportDone gets the import keys.
ChannelKeys keys(Channel channel)
{
    if (channel == Channel::exportDone)
        return {SettingsKey::playSoundOnExportCompletion, SettingsKey::exportCompletionSound,
                SettingsKey::usesCustomExportSound, SettingsKey::customExportSoundName, CompletionSound::frog};
    return {SettingsKey::playSoundOnImportCompletion, SettingsKey::importCompletionSound,
            SettingsKey::usesCustomImportSound, SettingsKey::customImportSoundName, CompletionSound::bottle};
}

// Turns a missing or null entry into nullopt, so callers can tell "never set" from a stored text.
std::optional<QString> storedString(QSettings& store, SettingsKey key)
{
    const QVariant value = store.value(key.rawValue());
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

} // namespace completion_sound_rows_detail

using completion_sound_rows_detail::keys;
using completion_sound_rows_detail::storedString;

// ------------------------------------------------------------ SoundChoice

QString SoundChoice::id() const
{
    switch (m_kind) {
    case Kind::system:
        // The prefix keeps system sounds apart from the two fixed ids: a sound whose raw value is
        // "custom" gets "system.custom", not "custom".
        return QStringLiteral("system.") + m_sound.rawValue();
    case Kind::custom:
        return QStringLiteral("custom");
    case Kind::chooseCustom:
        return QStringLiteral("chooseCustom");
    }
    return {};
}

QList<SoundChoice> SoundChoice::systemChoices()
{
    QList<SoundChoice> choices;
    for (CompletionSound sound : CompletionSound::availableSounds())
        choices << systemSound(sound);
    return choices;
}

// The sound counts only for system choices. Two custom choices hash alike whatever sound they
// carry, which fits them having the same id.
size_t qHash(const SoundChoice& choice, size_t seed)
{
    const size_t kind = qHash(static_cast<int>(choice.kind()), seed);
    if (choice.kind() != SoundChoice::Kind::system)
        return kind;
    return qHashMulti(seed, kind, choice.sound().rawValue());
}

// ------------------------------------------------------------ model

SoundSettingsViewModel::SoundSettingsViewModel(AppSettingsService& settings, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_playOnImport(settings.playSoundOnImportCompletion()),
      m_playOnExport(settings.playSoundOnExportCompletion()),
      m_customImportName(storedString(settings.defaults(), SettingsKey::customImportSoundName)),
      m_customExportName(storedString(settings.defaults(), SettingsKey::customExportSoundName))
{
}

bool SoundSettingsViewModel::playSound(Channel channel) const
{
    return channel == Channel::exportDone ? m_playOnExport : m_playOnImport;
}

// Updates the cached flag and the store before announcing the change. By the time the row's
// refresh() runs, its switch already agrees with the flag, so it isn't set again and no loop
// starts.
void SoundSettingsViewModel::setPlaySound(Channel channel, bool on)
{
    (channel == Channel::exportDone ? m_playOnExport : m_playOnImport) = on;
    m_settings.defaults().setValue(keys(channel).playSound.rawValue(), on);
    emit changed();
}

// Comes from the cache filled at construction and renewed by chooseCustomSound(), not from the
// store.
std::optional<QString> SoundSettingsViewModel::customName(Channel channel) const
{
    return channel == Channel::exportDone ? m_customExportName : m_customImportName;
}

// Falls through three steps. The custom sound needs both its flag and a stored name; next comes
// the stored system sound, if its raw value is still a known one; last is the channel's fallback.
// With the flag set but no name and no system sound stored, the import channel gives bottle and
// the export channel gives frog.
SoundChoice SoundSettingsViewModel::currentChoice(Channel channel) const
{
    QSettings& store = m_settings.defaults();
    const auto k = keys(channel);
    if (store.value(k.usesCustom.rawValue(), false).toBool() && storedString(store, k.customName))
        return SoundChoice::custom();
    if (const auto raw = storedString(store, k.systemSound))
        if (const auto sound = CompletionSound::fromRawValue(*raw))
            return SoundChoice::systemSound(*sound);
    return SoundChoice::systemSound(k.fallback);
}

// preview() loads the sound by channel, not by the choice passed in, so the store has to be
// written before it is called. Picking a system sound clears the custom flag but leaves the custom
// name, so the custom entry stays on offer and can be selected again without a new file.
void SoundSettingsViewModel::select(const SoundChoice& choice, Channel channel)
{
    QSettings& store = m_settings.defaults();
    const auto k = keys(channel);
    switch (choice.kind()) {
    case SoundChoice::Kind::chooseCustom:
        chooseCustomSound(channel);
        break;
    case SoundChoice::Kind::custom:
        store.setValue(k.usesCustom.rawValue(), true);
        preview(channel);
        break;
    case SoundChoice::Kind::system:
        store.setValue(k.systemSound.rawValue(), choice.sound().rawValue());
        store.setValue(k.usesCustom.rawValue(), false);
        preview(channel);
        break;
    }
    // The dropdown reads the store again, also after a cancelled panel.
    emit changed();
}

// The custom entry appears only once a name is known. The entry that opens the file panel is
// present in either case and comes last.
QList<SoundChoice> SoundSettingsViewModel::customOptions(Channel channel) const
{
    QList<SoundChoice> options;
    if (customName(channel))
        options << SoundChoice::custom();
    options << SoundChoice::chooseCustom();
    return options;
}

QString SoundSettingsViewModel::displayName(const SoundChoice& choice, Channel channel) const
{
    switch (choice.kind()) {
    case SoundChoice::Kind::system:
        return choice.sound().rawValue();
    case SoundChoice::Kind::custom:
        // The generic word stands in when no name is cached for the channel.
        return customName(channel).value_or(tr_text("settings.sound.custom.generic", "Custom"));
    case SoundChoice::Kind::chooseCustom:
        return tr_text("settings.sound.custom.choose.item", "Choose Custom Sound…");
    }
    return {};
}

// Plays whatever the settings now give for the channel, whether or not the channel's switch is on.
// If no sound can be loaded, it returns quietly and previewStarted is not emitted.
void SoundSettingsViewModel::preview(Channel channel)
{
    auto sound = m_settings.loadCompletionSound(channel);
    if (!sound)
        return;
    emit previewStarted(channel, sound->filePath());
    // The player keeps the sound until it ends (and drops it when it cannot start).
    m_settings.soundPlayer().play(sound);
}

// Uses the panel function in m_filePanel when one is set, otherwise the built-in dialog without a
// parent. Cancelling, an empty path or a file the settings service turns down leaves the cached
// name as it was and plays nothing. It does not emit changed() itself; select() does so after it
// returns.
void SoundSettingsViewModel::chooseCustomSound(Channel channel)
{
    const auto chosen = m_filePanel ? m_filePanel() : runSoundPanel(nullptr);
    if (!chosen || chosen->isEmpty())
        return;
    if (!m_settings.setCustomCompletionSound(QUrl::fromLocalFile(*chosen), channel == Channel::exportDone))
        return;
    // The name is read back from the store rather than taken from the chosen path, so the cache
    // and currentChoice() go by the same entry.
    const auto name = storedString(m_settings.defaults(), keys(channel).customName);
    (channel == Channel::exportDone ? m_customExportName : m_customImportName) = name;
    preview(channel);
}

std::optional<QString> SoundSettingsViewModel::runSoundPanel(QWidget* parent)
{
    QFileDialog panel(parent, tr_text("settings.sound.custom.choose.title", "Custom Sound",
                                      "Title of the panel that chooses a custom completion sound"));
    FileChooserMessage::show(&panel, tr_text("settings.sound.custom.choose.message",
                                             "Choose a sound file to play when Tolvane finishes. It's copied into "
                                             "Tolvane, so it keeps working even if you move or delete the original."));
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setLabelText(QFileDialog::Accept, tr_text("settings.sound.custom.choose.prompt", "Choose"));
    // The filter is built from the MIME types known to the system instead of a fixed list. Types
    // can share a pattern, hence the removal of duplicates. The dialog reads the patterns from the
    // brackets, separated by spaces, as in "Audio files (*.wav *.mp3)".
    QStringList patterns;
    for (const QMimeType& type : QMimeDatabase().allMimeTypes())
        if (type.name().startsWith(QLatin1String("audio/")))
            patterns << type.globPatterns();
    patterns.removeDuplicates();
    panel.setNameFilter(tr_text("settings.sound.custom.choose.filter", "Audio files") + QStringLiteral(" (")
                        + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    // exec() blocks until the dialog is closed. Cancelling and accepting without a file give the
    // same nullopt.
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return panel.selectedFiles().first();
}

// ------------------------------------------------------------ row

QString CompletionSoundRow::title(Channel channel)
{
    return channel == Channel::exportDone ? tr_text("settings.sound.export.label", "After Export")
                                          : tr_text("settings.sound.import.label", "After Import");
}

CompletionSoundRow::CompletionSoundRow(SoundSettingsViewModel& model, Channel channel, AppearancePrefs* appearance,
                                       QWidget* parent)
    : SettingsBlockWithToggle(title(channel), {}, LineLimitedLabel::Truncation::tail, nullptr, parent),
      m_model(model),
      m_channel(channel)
{
    const QString name = channel == Channel::exportDone ? QStringLiteral("export") : QStringLiteral("import");
    setObjectName(QStringLiteral("settings.row.sound.") + name);
    const QString rowTitle = title(channel);

    auto* controls = new QWidget(this);
    auto* line = new QHBoxLayout(controls);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    controls->setMinimumHeight(28);

    // The binding holds no value of its own: reading asks the model, and choosing an entry goes to
    // select(). The dropdown therefore shows what the store holds, even after the file panel was
    // cancelled.
    auto* dropdown = new MinimalistDropdownWithDivider<SoundChoice>(
        Binding<SoundChoice> {[this] { return m_model.currentChoice(m_channel); },
                              [this](const SoundChoice& choice) {
                                  // The zero timer runs on the next pass of the event loop. Using
                                  // the row as its context drops the call if the row is destroyed
                                  // first, and the choice is captured by value because the
                                  // reference may not outlive this handler.
                                  if (choice.kind() == SoundChoice::Kind::chooseCustom) {
                                      // The panel runs after the menu has closed.
                                      QTimer::singleShot(0, this,
                                                         [this, choice] { m_model.select(choice, m_channel); });
                                      return;
                                  }
                                  m_model.select(choice, m_channel);
                              }},
        SoundChoice::systemChoices(), m_model.customOptions(channel),
        [this](const SoundChoice& choice) { return m_model.displayName(choice, m_channel); },
        tr_text("settings.sound.a11y.format", "%@ completion sound").replace(QStringLiteral("%@"), rowTitle),
        tr_text("settings.sound.a11y.hint",
                "Changes the sound Tolvane plays when it finishes, or lets you choose your own file."),
        controls);
    dropdown->setObjectName(QStringLiteral("settings.sound.") + name + QStringLiteral(".choice"));
    dropdown->setMinimumWidth(175);
    if (appearance)
        dropdown->setAppearance(appearance);
    m_dropdown = dropdown;
    line->addWidget(dropdown, 0, Qt::AlignRight | Qt::AlignVCenter);

    m_preview = new QToolButton(controls);
    m_preview->setObjectName(QStringLiteral("settings.sound.") + name + QStringLiteral(".preview"));
    m_preview->setAutoRaise(true);
    m_preview->setFocusPolicy(Qt::StrongFocus);
    m_preview->setFixedSize(28, 28);
    m_preview->setIconSize(QSize(15, 15));
    m_preview->setIcon(
        QIcon::fromTheme(QStringLiteral("media-playback-start"), style()->standardIcon(QStyle::SP_MediaPlay)));
    // The placeholder is filled with the row's title, so the two rows sound different to a screen
    // reader: "Preview After Export sound" and "Preview After Import sound".
    m_preview->setAccessibleName(
        tr_text("settings.sound.preview.format", "Preview %@ sound").replace(QStringLiteral("%@"), rowTitle));
    m_preview->setToolTip(m_preview->accessibleName());
    line->addWidget(m_preview);
    line->addSpacing(8);

    m_toggle = SettingsLayout::makeSwitch(rowTitle, {}, controls);
    m_toggle->setObjectName(QStringLiteral("settings.sound.") + name + QStringLiteral(".enabled"));
    // Set before the toggled signal is connected, so showing the saved state does not write it
    // back to the store.
    m_toggle->setChecked(m_model.playSound(channel));
    line->addWidget(m_toggle);

    connect(m_preview, &QToolButton::clicked, this, [this] { m_model.preview(m_channel); });
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) { m_model.setPlaySound(m_channel, on); });
    connect(&m_model, &SoundSettingsViewModel::changed, this, &CompletionSoundRow::refresh);
    setControl(controls);
    // Gives the dropdown and the preview button their first visibility; without it they would show
    // even when the sound is off.
    refresh();
}

// Runs after each changed(). The options are set again because choosing a first custom file adds
// an entry to the list. The cast relies on the constructor having stored exactly this dropdown
// type in m_dropdown, so the two must be changed together.
void CompletionSoundRow::refresh()
{
    const bool on = m_model.playSound(m_channel);
    if (m_toggle->isChecked() != on)
        m_toggle->setChecked(on);
    static_cast<MinimalistDropdownWithDivider<SoundChoice>*>(m_dropdown)
        ->setOptions(SoundChoice::systemChoices(), m_model.customOptions(m_channel));
    // Only the choice and its preview disappear when the sound is off; the switch stays so that it
    // can be turned on again.
    m_dropdown->setVisible(on);
    m_preview->setVisible(on);
}
