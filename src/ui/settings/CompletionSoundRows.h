#pragma once

// The "After Import" and "After Export" rows of the General tab: a switch that
// turns the channel's sound on or off and, while on, a dropdown of the shipped
// sounds and the user's own copied file, and a button that plays the current
// sound. Both rows share one SoundSettingsViewModel.

#include "model/SettingsKey.h"
#include "platform/CompletionSoundPlayer.h"
#include "ui/settings/SettingsLayout.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AppSettingsService;
class AppearancePrefs;
class MinimalistDropdownBase;
class QToolButton;

// One entry of a sound dropdown.
class SoundChoice {
public:
    enum class Kind { system, custom, chooseCustom };

    static SoundChoice systemSound(CompletionSound sound) { return SoundChoice(Kind::system, sound); }
    static SoundChoice custom() { return SoundChoice(Kind::custom, CompletionSound::basso); }
    static SoundChoice chooseCustom() { return SoundChoice(Kind::chooseCustom, CompletionSound::basso); }

    Kind kind() const { return m_kind; }
    CompletionSound sound() const { return m_sound; }
    // "system.Basso", "custom" or "chooseCustom".
    QString id() const;

    bool operator==(const SoundChoice& other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::system || m_sound == other.m_sound);
    }

    // A `system` choice for every available shipped sound, in order.
    static QList<SoundChoice> systemChoices();

private:
    SoundChoice(Kind kind, CompletionSound sound) : m_kind(kind), m_sound(sound) { }

    Kind m_kind;
    CompletionSound m_sound;
};

size_t qHash(const SoundChoice& choice, size_t seed = 0);

class SoundSettingsViewModel : public QObject {
    Q_OBJECT
public:
    using Channel = CompletionSoundPlayer::Channel;
    // Returns the chosen file, none when cancelled.
    using FilePanel = std::function<std::optional<QString>()>;

    explicit SoundSettingsViewModel(AppSettingsService& settings, QObject* parent = nullptr);

    bool playSoundOnImportCompletion() const { return m_playOnImport; }
    bool playSoundOnExportCompletion() const { return m_playOnExport; }
    bool playSound(Channel channel) const;
    // Written through to the store at once.
    void setPlaySound(Channel channel, bool on);

    std::optional<QString> customName(Channel channel) const;

    // The choice the store holds now.
    SoundChoice currentChoice(Channel channel) const;
    // Applies a choice: the panel for `chooseCustom`, else stores it and plays it.
    void select(const SoundChoice& choice, Channel channel);
    // `custom` when the channel has a custom sound, then "Choose Custom Sound…".
    QList<SoundChoice> customOptions(Channel channel) const;
    QString displayName(const SoundChoice& choice, Channel channel) const;
    // Plays the channel's current sound once; a new sound each time, so two
    // previews overlap.
    void preview(Channel channel);
    // The file panel, then the copy into the application's data.
    void chooseCustomSound(Channel channel);

    void setFilePanel(FilePanel panel) { m_filePanel = std::move(panel); }
    // The default panel: one audio file.
    static std::optional<QString> runSoundPanel(QWidget* parent);

signals:
    // Something the rows show changed (also after a cancelled panel).
    void changed();
    // A preview's sound was loaded and handed to the player; `filePath` is its file.
    void previewStarted(Channel channel, const QString& filePath);

private:
    AppSettingsService& m_settings;
    bool m_playOnImport = true;
    bool m_playOnExport = true;
    std::optional<QString> m_customImportName;
    std::optional<QString> m_customExportName;
    FilePanel m_filePanel;
};

// One channel's row.
class CompletionSoundRow : public SettingsBlockWithToggle {
    Q_OBJECT
public:
    using Channel = CompletionSoundPlayer::Channel;

    CompletionSoundRow(SoundSettingsViewModel& model, Channel channel, AppearancePrefs* appearance = nullptr,
                       QWidget* parent = nullptr);

    MinimalistDropdownBase* dropdown() const { return m_dropdown; }
    QToolButton* previewButton() const { return m_preview; }
    QCheckBox* toggle() const { return m_toggle; }

    static QString title(Channel channel);

private:
    void refresh();

    SoundSettingsViewModel& m_model;
    Channel m_channel;
    MinimalistDropdownBase* m_dropdown = nullptr;
    QToolButton* m_preview = nullptr;
    QCheckBox* m_toggle = nullptr;
};

// "After Import".
class ImportSoundRow : public CompletionSoundRow {
    Q_OBJECT
public:
    explicit ImportSoundRow(SoundSettingsViewModel& model, AppearancePrefs* appearance = nullptr,
                            QWidget* parent = nullptr)
        : CompletionSoundRow(model, Channel::importDone, appearance, parent)
    {
    }
};

// "After Export".
class ExportSoundRow : public CompletionSoundRow {
    Q_OBJECT
public:
    explicit ExportSoundRow(SoundSettingsViewModel& model, AppearancePrefs* appearance = nullptr,
                            QWidget* parent = nullptr)
        : CompletionSoundRow(model, Channel::exportDone, appearance, parent)
    {
    }
};
