#pragma once

// The bottom row of the lookup sheet: what of the selected result is to be
// applied (cover, metadata with its fields button, chapters), Cancel and
// Apply; and the confirmation asked before chapters that only uncertainly
// fit the book's audio are switched on. The bar decides nothing about the
// lookup itself: it shows the state it is given and reports the user's
// choices; the rules below say what it shows.

#include "lookup/ChapterMatchingService.h"
#include "lookup/LookupRecords.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QSettings;

namespace LookupApplyRules {

// "3 of 5": the offered fields that are enabled, of all offered fields.
struct FieldCount {
    int enabled = 0;
    int total = 0;
};
FieldCount fieldCount(const QList<LookupFieldDiff>& diffs, const QSet<LookupMetadataField>& enabled);
QString fieldCountLabel(FieldCount count);

// "Split into chapters" or "Chapter names".
QString chaptersLabel(const ChapterMatchResult& match, bool hasChapterTimings);
// The chapters checkbox (and chapter previews) may be used.
bool chaptersEnabled(const ChapterMatchResult& match, bool hasChapterTimings);
// The result's stated running time is within a minute of the book's length.
bool releaseRuntimeMatchesBook(const std::optional<LookupRelease>& release, int bookDurationMinutes);

struct UncertainWarning {
    // What the found list is beside the book, when the card says more than
    // that the counts differ.
    enum class Fit { countsDiffer, entriesWithoutAudio, oneChapter };
    bool warn = false;
    bool sameLength = false;
    Fit fit = Fit::countsDiffer;
    bool operator==(const UncertainWarning&) const = default;
};
UncertainWarning uncertainChaptersWarning(const ChapterMatchResult& match, bool hasChapterTimings,
                                          bool runtimeMatchesBook);

// Apply is enabled only when a result is selected and applying it would
// apply something (the lookup gives a result for the current choices).
bool applyEnabled(bool hasSelection, bool resultAvailable);

// The confirmation's title: the card's.
QString warningTitle(bool sameLength, UncertainWarning::Fit fit = UncertainWarning::Fit::countsDiffer);

} // namespace LookupApplyRules

// What the bar shows; the sheet fills it from the lookup at every change.
struct LookupApplyBarState {
    bool hasSelection = false;
    bool hasCover = false;
    bool applyCoverArt = true;
    bool applyMetadata = true;
    bool applyChapterNames = true;
    ChapterMatchResult chapterMatch;
    bool hasChapterTimings = false;
    LookupApplyRules::FieldCount fields;
    bool resultAvailable = false;
};

class LookupApplyBar : public QWidget {
    Q_OBJECT
public:
    explicit LookupApplyBar(QWidget* parent = nullptr);

    void setState(const LookupApplyBarState& state);
    const LookupApplyBarState& state() const { return m_state; }

    QCheckBox* coverCheckbox() const { return m_cover; }
    QCheckBox* metadataCheckbox() const { return m_metadata; }
    QPushButton* fieldsButton() const { return m_fields; }
    QCheckBox* chaptersCheckbox() const { return m_chapters; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* applyButton() const { return m_apply; }

signals:
    void coverToggled(bool on);
    void metadataToggled(bool on);
    // The user switched the chapters checkbox; the value is not applied yet.
    void chaptersRequested(bool on);
    void fieldsClicked();
    void cancelClicked();
    void applyClicked();

private:
    void retranslate();

    LookupApplyBarState m_state;
    QLabel* m_label = nullptr;
    QCheckBox* m_cover = nullptr;
    QCheckBox* m_metadata = nullptr;
    QPushButton* m_fields = nullptr;
    QCheckBox* m_chapters = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_apply = nullptr;
};

// The chapters checkbox's write rule and its confirmation. Switching off
// writes at once; switching on an uncertain fit asks first (one event-loop
// turn later, window-modal on `parent`) unless the question was suppressed.
// "Don't show this again" is stored only with "I understand": a refusal is
// never remembered as "always go ahead".
class UncertainChaptersConfirmation : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<LookupApplyRules::UncertainWarning()> warning;
        std::function<void(bool)> setApplyChapterNames;
        std::function<void(bool)> setAlertActive; // may be empty
        std::function<QSettings&()> settings;
    };

    UncertainChaptersConfirmation(QWidget* parent, Hooks hooks);
    // An alert still open when its sheet goes (the editor closed under it) clears the alert flag.
    ~UncertainChaptersConfirmation() override;

    // The rule for a change of the checkbox to `value`.
    void setApplyChapterNames(bool value);
    // The confirmation now open, if any.
    QMessageBox* openAlert() const { return m_alert; }

private:
    void present(LookupApplyRules::UncertainWarning warning);

    QPointer<QWidget> m_parent;
    Hooks m_hooks;
    QPointer<QMessageBox> m_alert;
};
