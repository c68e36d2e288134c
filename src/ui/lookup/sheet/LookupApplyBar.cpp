/*
 * Turns a chapter match and the user's choices into the labels, enabled states and warnings of a
 * row of checkboxes and buttons, and asks for consent before an uncertain chapter list is switched
 * on. The rule functions keep no state and work from their arguments; `setState` feeds them the
 * stored `LookupApplyBarState` and writes the answers into the widgets. Clicks travel outward as
 * signals, and new values come back through `setState`. The confirmation reaches its surroundings
 * through hooks: it either writes the choice directly or opens a dialog whose `finished` handler
 * does so.
 */
#include "ui/lookup/sheet/LookupApplyBar.h"

#include "model/SuppressibleAlert.h"
#include "platform/Localization.h"
#include "ui/SuppressibleAlertDialog.h"
#include "ui/components/LinkButtonKeys.h"
#include "ui/components/Symbols.h"
#include "ui/lookup/detail/ChapterMatchVerdict.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>


namespace LookupApplyRules {

using Kind = ChapterMatchResult::Kind;

// Walks the offered diffs, not the enabled set, so an enabled field that has no diff is not
// counted. Three diffs and a set holding two of their fields plus one unrelated field give 2 of 3.
FieldCount fieldCount(const QList<LookupFieldDiff>& diffs, const QSet<LookupMetadataField>& enabled)
{
    FieldCount count;
    count.total = int(diffs.size());
    for (const LookupFieldDiff& d : diffs)
        if (enabled.contains(d.field))
            ++count.enabled;
    return count;
}

// Both placeholders are replaced by their full text rather than by position, so a translation may
// put the total before the enabled count.
QString fieldCountLabel(FieldCount count)
{
    return Localization::text("metadata.lookup.fields.button.count", "%1$d of %2$d",
                              "Link button label showing enabled fields out of total. %1$d is enabled count, "
                              "%2$d is total")
        .replace(QStringLiteral("%1$d"), QString::number(count.enabled))
        .replace(QStringLiteral("%2$d"), QString::number(count.total));
}

// `canSplitFile` and `canRemap` read as a split whatever `hasChapterTimings` says; a count
// mismatch does so only with timings that apply. `unreadableChapters` plays no part here, so the
// split label can stand on a checkbox that `chaptersEnabled` turns off.
QString chaptersLabel(const ChapterMatchResult& match, bool hasChapterTimings)
{
    const bool split = match.kind == Kind::canSplitFile || match.kind == Kind::canRemap
        || (match.kind == Kind::countMismatch && hasChapterTimings && match.timesApplicable());
    return split ? Localization::text("metadata.lookup.apply.split", "Split into chapters",
                                      "Apply split-into-chapters checkbox")
                 : Localization::text("metadata.lookup.apply.chapters", "Chapter names", "Apply chapter names checkbox");
}

bool chaptersEnabled(const ChapterMatchResult& match, bool hasChapterTimings)
{
    // A list missing chapters lines up with nothing of the book's.
    if (match.unreadableChapters > 0)
        return false;
    // There is no `default`, which lets a compiler warn when a new `Kind` is not handled; the
    // `return false` after the switch keeps the checkbox off for a value outside the cases.
    switch (match.kind) {
    case Kind::exactMatch:
    case Kind::weakMatch:
    case Kind::canSplitFile:
    case Kind::canRemap:
    case Kind::durationMismatch: return true;
    // With differing counts, names cannot be paired one to one, so the list is usable only through
    // its times.
    case Kind::countMismatch: return hasChapterTimings && match.timesApplicable();
    case Kind::noTracks: return false;
    }
    return false;
}

// A missing release is handed on as a missing running time, so both cases get the same answer from
// the banner's rule.
bool releaseRuntimeMatchesBook(const std::optional<LookupRelease>& release, int bookDurationMinutes)
{
    return ChapterMatchBannerLogic::releaseRuntimeMatchesBook(release ? release->runtimeMinutes : std::nullopt,
                                                              bookDurationMinutes);
}

// Warns for just the count mismatch that `chaptersEnabled` lets through on its timings; every
// other match returns the default, with `warn` false.
UncertainWarning uncertainChaptersWarning(const ChapterMatchResult& match, bool hasChapterTimings,
                                          bool runtimeMatchesBook)
{
    if (match.kind != Kind::countMismatch || !hasChapterTimings || !match.timesApplicable())
        return {};
    using Fit = UncertainWarning::Fit;
    // The order matters: entries without audio win over the single-chapter case. One track against
    // 12 chapters gives `oneChapter`, but with any dropped chapter it gives `entriesWithoutAudio`.
    const Fit fit = !match.droppedChapters.isEmpty()                  ? Fit::entriesWithoutAudio
                    : match.trackCount == 1 && match.chapterCount >= 2 ? Fit::oneChapter
                                                                       : Fit::countsDiffer;
    // The same length is claimed only when the match itself also knows the book's duration.
    return {true, runtimeMatchesBook && match.bookDurationMin.has_value(), fit};
}

bool applyEnabled(bool hasSelection, bool resultAvailable)
{
    return hasSelection && resultAvailable;
}

// `sameLength` decides the title only for `countsDiffer`; the other two fits return before it is
// looked at.
QString warningTitle(bool sameLength, UncertainWarning::Fit fit)
{
    if (fit == UncertainWarning::Fit::entriesWithoutAudio)
        return Localization::text("metadata.lookup.banner.list.dropped", "Listed chapters without audio",
                                  "Banner title: the found list holds as many chapters as the book, but some of them "
                                  "hold no audio of their own, so fewer remain");
    if (fit == UncertainWarning::Fit::oneChapter)
        return Localization::text("metadata.lookup.banner.single.chapter", "One chapter for the whole book",
                                  "Banner title: the found list has a single chapter for a book of several");
    return sameLength
        ? Localization::text("metadata.lookup.banner.length.match", "Same length, different chapters",
                             "Banner title: total length matches the book but the chapter count differs — likely "
                             "the same audio chaptered differently")
        : Localization::text("metadata.lookup.banner.edition.mismatch", "Different edition",
                             "Banner title: chapter count and duration both differ — likely another edition of the "
                             "book");
}

} // namespace LookupApplyRules

// ------------------------------------------------------------ bar

LookupApplyBar::LookupApplyBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("metadata.lookup.applyBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("lookup.label.apply"));
    QPalette secondary = m_label->palette();
    secondary.setColor(QPalette::WindowText, Symbols::secondary(secondary));
    m_label->setPalette(secondary);
    m_cover = new QCheckBox(this);
    m_cover->setObjectName(QStringLiteral("lookup.toggle.cover"));
    m_metadata = new QCheckBox(this);
    m_metadata->setObjectName(QStringLiteral("lookup.toggle.metadata"));
    m_fields = new QPushButton(this);
    m_fields->setObjectName(QStringLiteral("lookup.button.fields"));
    m_fields->setFlat(true);
    m_fields->setCursor(Qt::PointingHandCursor);
    // In a dialog, an auto-default button takes over the Enter key when it gets focus. Turning
    // this off here and on Cancel leaves Enter to Apply, the default button.
    m_fields->setAutoDefault(false);
    LinkButtonKeys::install(m_fields);
    QPalette link = m_fields->palette();
    link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
    m_fields->setPalette(link);
    m_chapters = new QCheckBox(this);
    m_chapters->setObjectName(QStringLiteral("lookup.toggle.chapters"));
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("lookup.button.cancel"));
    m_cancel->setAutoDefault(false);
    m_apply = new QPushButton(this);
    m_apply->setObjectName(QStringLiteral("lookup.button.apply"));
    m_apply->setDefault(true);

    // A nested row, so the fields button sits 6 pixels from its checkbox while the other items
    // stay 14 apart. It is made without a parent because `addLayout` takes ownership.
    auto* metadataPair = new QHBoxLayout;
    metadataPair->setSpacing(6);
    metadataPair->addWidget(m_metadata, 0, Qt::AlignVCenter);
    metadataPair->addWidget(m_fields, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addWidget(m_cover, 0, Qt::AlignVCenter);
    row->addLayout(metadataPair);
    row->addWidget(m_chapters, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    row->addWidget(m_apply, 0, Qt::AlignVCenter);

    // The checkboxes report clicks; their shown value follows the state only.
    connect(m_cover, &QCheckBox::clicked, this, &LookupApplyBar::coverToggled);
    // `clicked` is used rather than `toggled` because `setChecked` emits only the latter;
    // `setState` can therefore update the boxes without reporting a user choice.
    connect(m_metadata, &QCheckBox::clicked, this, &LookupApplyBar::metadataToggled);
    // Qt has already flipped the box when this runs. With the state off, a click gives `on` =
    // true, the box goes back to unchecked, and true is sent as a request that may still be
    // refused.
    connect(m_chapters, &QCheckBox::clicked, this, [this](bool on) {
        // Until the lookup says otherwise, the checkbox shows the current choice.
        m_chapters->setChecked(m_state.applyChapterNames);
        emit chaptersRequested(on);
    });
    connect(m_fields, &QPushButton::clicked, this, &LookupApplyBar::fieldsClicked);
    connect(m_cancel, &QPushButton::clicked, this, &LookupApplyBar::cancelClicked);
    connect(m_apply, &QPushButton::clicked, this, [this] {
        if (m_apply->isEnabled())
            emit applyClicked();
    });
    // `retranslate` covers the fixed texts only. The field count and the chapters label depend on
    // the state, so `setState` has to build them again.
    connect(&Localization::shared(), &Localization::languageChanged, this, [this] {
        retranslate();
        setState(m_state);
    });
    retranslate();
    setState(m_state);
}

void LookupApplyBar::retranslate()
{
    m_label->setText(Localization::text("metadata.lookup.apply.label", "Apply:", "Label before apply checkboxes"));
    m_cover->setText(Localization::text("metadata.lookup.apply.cover", "Cover", "Apply cover art checkbox"));
    m_metadata->setText(Localization::text("metadata.lookup.apply.metadata", "Metadata", "Apply book metadata checkbox"));
    m_fields->setToolTip(Localization::text("metadata.lookup.fields.button.help", "Choose which metadata fields to apply",
                                            "Tooltip for the metadata fields popover button"));
    m_fields->setAccessibleName(Localization::text("metadata.lookup.fields.button.a11y", "Choose metadata fields",
                                                   "Accessibility label for metadata fields popover button"));
    m_cancel->setText(Localization::text("metadata.lookup.cancel", "Cancel", "Cancel button"));
    m_apply->setText(Localization::text("metadata.lookup.apply", "Apply", "Apply button"));
}

void LookupApplyBar::setState(const LookupApplyBarState& state)
{
    using namespace LookupApplyRules;
    // On a language change `state` refers to `m_state` itself; the copy then changes nothing and
    // the lines below redraw the same values.
    m_state = state;
    // Without a selection only Cancel and Apply stay visible, and Apply is disabled further down.
    for (QWidget* w : std::initializer_list<QWidget*>{m_label, m_cover, m_metadata, m_fields, m_chapters})
        w->setVisible(state.hasSelection);
    m_cover->setChecked(state.applyCoverArt);
    // Checked and enabled are independent: with no cover the box is greyed out but still shows the
    // stored choice.
    m_cover->setEnabled(state.hasCover);
    m_metadata->setChecked(state.applyMetadata);
    // The count, then a small chevron; digits of equal width.
    m_fields->setText(fieldCountLabel(state.fields) + QStringLiteral(" ▾"));
    m_fields->setEnabled(state.applyMetadata);
    m_chapters->setText(chaptersLabel(state.chapterMatch, state.hasChapterTimings));
    m_chapters->setChecked(state.applyChapterNames);
    m_chapters->setEnabled(chaptersEnabled(state.chapterMatch, state.hasChapterTimings));
    m_apply->setEnabled(applyEnabled(state.hasSelection, state.resultAvailable));
}

// ------------------------------------------------------------ confirmation

UncertainChaptersConfirmation::UncertainChaptersConfirmation(QWidget* parent, Hooks hooks)
    : QObject(parent), m_parent(parent), m_hooks(std::move(hooks))
{
}

// Destroying this object drops its `finished` connection, so an open dialog could no longer clear
// the flag. After a normal close `m_alert` is already null and the flag is not cleared twice.
UncertainChaptersConfirmation::~UncertainChaptersConfirmation()
{
    if (m_alert && m_hooks.setAlertActive)
        m_hooks.setAlertActive(false);
}

void UncertainChaptersConfirmation::setApplyChapterNames(bool value)
{
    if (!value) {
        m_hooks.setApplyChapterNames(false);
        return;
    }
    // Read once: the same copy decides whether to ask and later gives the dialog its title.
    const LookupApplyRules::UncertainWarning w = m_hooks.warning();
    const SuppressibleAlert alert(SuppressibleAlert::applyUncertainLookupChapters);
    // The settings are consulted only when there is something to warn about. A suppressed question
    // falls through and writes true at once.
    if (w.warn && !alert.isSuppressed(m_hooks.settings())) {
        // Asked one turn later, after this change has been handled; the choice stays off until then.
        QTimer::singleShot(0, this, [this, w] { present(w); });
        return;
    }
    m_hooks.setApplyChapterNames(true);
}

void UncertainChaptersConfirmation::present(LookupApplyRules::UncertainWarning warning)
{
    // Two requests can be queued before the first dialog opens; the second then ends here, so one
    // dialog is shown.
    if (m_alert)
        return;
    if (m_hooks.setAlertActive)
        m_hooks.setAlertActive(true);
    auto* box = new QMessageBox(m_parent);
    box->setObjectName(QStringLiteral("metadata.lookup.uncertainChapters"));
    // The dialog deletes itself after closing, but only once control returns to the event loop, so
    // the `finished` handler can still read its buttons and checkbox.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    // Both buttons start without text; `label` fills them in, now and after a language change.
    QPushButton* understand = box->addButton(QString(), QMessageBox::AcceptRole);
    understand->setObjectName(QStringLiteral("lookup.warning.understand"));
    QPushButton* cancel = box->addButton(QString(), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("lookup.warning.cancel"));
    box->setDefaultButton(understand);
    box->setEscapeButton(cancel);
    QCheckBox* checkbox = addSuppressionCheckbox(*box);
    checkbox->setObjectName(QStringLiteral("alert.dontshow"));
    // Captures plain pointers to the dialog and its children. The language connection uses `box`
    // as its context, so it ends together with them.
    auto label = [box, understand, cancel, checkbox, warning] {
        box->setText(LookupApplyRules::warningTitle(warning.sameLength, warning.fit));
        box->setInformativeText(Localization::text(
            "metadata.lookup.apply.warning.body",
            "Tolvane can't guarantee that the chapter starts from this online edition line up with your audio. "
            "Preview the chapters by ear and make sure they sound right before applying.",
            "Body of the warning shown when applying looked-up chapters on an uncertain match"));
        understand->setText(Localization::text("metadata.lookup.apply.warning.understand", "I understand",
                                               "Confirm button on the uncertain-chapter-apply warning"));
        cancel->setText(Localization::text("metadata.lookup.cancel", "Cancel", "Cancel button"));
        checkbox->setText(SuppressibleAlert::checkboxTitle());
    };
    label();
    // Re-labelled while open when the language changes.
    connect(&Localization::shared(), &Localization::languageChanged, box, label);
    connect(box, &QMessageBox::finished, this, [this, box, understand, checkbox] {
        // Cleared by hand because the dialog still exists at this point; otherwise a new request
        // arriving before its deletion would be turned away by `present`.
        m_alert = nullptr;
        if (m_hooks.setAlertActive)
            m_hooks.setAlertActive(false);
        const bool confirmed = box->clickedButton() == understand;
        SuppressibleAlert(SuppressibleAlert::applyUncertainLookupChapters)
            .recordClose(m_hooks.settings(), checkbox->isChecked(), confirmed);
        // A refusal writes nothing, so the choice keeps the value it had before the question.
        if (confirmed)
            m_hooks.setApplyChapterNames(true);
    });
    m_alert = box;
    // `open` returns at once, so the answer is handled only in the `finished` handler above.
    box->open();
}
