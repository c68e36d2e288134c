#pragma once

// The rows that each bind one stored preference or show one action: what
// happens when files are added and their sort order (Import), the file-name
// pattern and the three workflow switches (Export), the Alt-key file-name
// peek of the chapter outline, and the library rows. Each row reads its value
// once when it is made and writes every change the user makes at once.

#include "model/ExportFilenameFormat.h"
#include "model/SettingsKey.h"
#include "ui/settings/SettingsLayout.h"

#include <QSettings>

#include <functional>

class AppSettingsService;
class AppearancePrefs;
class MinimalistDropdownBase;
class QPushButton;

// "When adding new files": re-sort the whole list or append at the end.
class OnImportBehaviorRow : public SettingsBlockWithToggle {
    Q_OBJECT
public:
    explicit OnImportBehaviorRow(AppSettingsService& settings, AppearancePrefs* appearance = nullptr,
                                 QWidget* parent = nullptr);
    bool resortAll() const { return m_resortAll; }
    MinimalistDropdownBase* dropdown() const { return m_dropdown; }

    static QString title();
    static QString label(bool resortAll);

private:
    AppSettingsService& m_settings;
    bool m_resortAll = true;
    MinimalistDropdownBase* m_dropdown = nullptr;
};

// "Sort by": the track sort mode of new imports.
class SortByRow : public SettingsBlockWithToggle {
    Q_OBJECT
public:
    explicit SortByRow(AppSettingsService& settings, AppearancePrefs* appearance = nullptr, QWidget* parent = nullptr);
    TrackSortMode selectedMode() const { return m_selectedMode; }
    MinimalistDropdownBase* dropdown() const { return m_dropdown; }

    static QString title();
    static QString label(TrackSortMode mode);
    static QList<TrackSortMode> modes();

private:
    AppSettingsService& m_settings;
    TrackSortMode m_selectedMode = TrackSortMode::automatic;
    MinimalistDropdownBase* m_dropdown = nullptr;
};

// "Filename Format": the pattern of built files' names, in five sections.
class ExportFilenameFormatRow : public SettingsBlockWithToggle {
    Q_OBJECT
public:
    explicit ExportFilenameFormatRow(QSettings& store, AppearancePrefs* appearance = nullptr,
                                     QWidget* parent = nullptr);
    ExportFilenameFormat selectedFormat() const { return m_selectedFormat; }
    MinimalistDropdownBase* dropdown() const { return m_dropdown; }

    static QString title();

private:
    QSettings& m_store;
    ExportFilenameFormat m_selectedFormat = ExportFilenameFormat::authorTitle;
    MinimalistDropdownBase* m_dropdown = nullptr;
};

// A titled row with a switch bound to one Boolean key.
class PreferenceSwitchRow : public SettingsBlockWithToggle {
    Q_OBJECT
public:
    struct Texts {
        QString title;
        QString subtitle;
        QString hint;
    };
    PreferenceSwitchRow(QSettings& store, QString key, bool startValue, const Texts& texts, QWidget* parent = nullptr);
    // Starts from the plain Boolean read of `key` (false when absent).
    PreferenceSwitchRow(QSettings& store, SettingsKey key, const Texts& texts, QWidget* parent = nullptr);
    bool isEnabled() const { return m_isEnabled; }
    QCheckBox* toggle() const { return m_toggle; }

private:
    QSettings& m_store;
    QString m_key;
    bool m_isEnabled = false;
    QCheckBox* m_toggle = nullptr;
};

// "Keep Computer Awake During Export" ("preventSystemSleepDuringExport").
class PreventSleepRow : public PreferenceSwitchRow {
    Q_OBJECT
public:
    explicit PreventSleepRow(QSettings& store, QWidget* parent = nullptr);
    static QString title();
};

// "Clear Book After Export" ("clearBookAfterExport").
class ClearAfterExportRow : public PreferenceSwitchRow {
    Q_OBJECT
public:
    explicit ClearAfterExportRow(QSettings& store, QWidget* parent = nullptr);
    static QString title();
};

// "Clear Book After Metadata Update" ("clearBookAfterMetadataUpdate").
class ClearAfterMetadataUpdateRow : public PreferenceSwitchRow {
    Q_OBJECT
public:
    explicit ClearAfterMetadataUpdateRow(QSettings& store, QWidget* parent = nullptr);
    static QString title();
};

// "Show Filenames on Alt Hold" ("filenamePeekEnabled", on when absent).
class FilenamePeekRow : public PreferenceSwitchRow {
    Q_OBJECT
public:
    explicit FilenamePeekRow(AppSettingsService& settings, QWidget* parent = nullptr);
    static QString title();
};

// A switch whose label is a title over a wrapping caption, bound straight to
// one Boolean key (false when absent).
class CaptionedSwitchRow : public QWidget {
    Q_OBJECT
public:
    CaptionedSwitchRow(QSettings& store, QString key, const QString& title, const QString& caption, const QString& hint,
                       QWidget* parent = nullptr);
    QCheckBox* toggle() const { return m_toggle; }

private:
    QSettings& m_store;
    QString m_key;
    QCheckBox* m_toggle = nullptr;
};

// "Start with my last book" ("library.startWithLastBook").
class StartWithLastBookRow : public CaptionedSwitchRow {
    Q_OBJECT
public:
    explicit StartWithLastBookRow(QSettings& store, QWidget* parent = nullptr);
    static QString title();
};

// "Keep my books in a library" ("library.enabled"): switches library mode on
// or off from the next start.
class KeepBooksInLibraryRow : public CaptionedSwitchRow {
    Q_OBJECT
public:
    explicit KeepBooksInLibraryRow(QSettings& store, QWidget* parent = nullptr);
    static QString title();
};

// "Library data" with "Show in File Manager".
class LibraryDataFolderRow : public QWidget {
    Q_OBJECT
public:
    explicit LibraryDataFolderRow(std::function<void()> reveal, QWidget* parent = nullptr);
    QPushButton* revealButton() const { return m_button; }

private:
    QPushButton* m_button = nullptr;
};
