/*
 * Turns the model's split settings into header texts, a parts estimate and pickers, and turns the
 * user's choices back into settings. The SplitOptions functions compute from their arguments
 * alone, while SplitSection holds the widgets and keeps no split state of its own. A choice
 * travels from the switch or a picker through write, which updates the model and then calls
 * refresh, so the widgets show what the model holds afterwards. A change made to the model
 * elsewhere appears only once refresh is called, since nothing here subscribes to the model.
 */
#include "ui/export/settings/SplitSection.h"

#include "export/settings/ExportSourceFitting.h"
#include "platform/Localization.h"
#include "ui/components/HelpButtons.h"
#include "ui/components/Symbols.h"
#include "ui/export/ExportViewModel.h"
#include "ui/export/settings/ToggleSwitch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>
#include <type_traits>
#include <utility>

namespace SplitOptions {

// Works in whole seconds and cuts rather than rounds: 5430 s gives 1 h 30 m, and 3599 s stays in
// the minutes-only form as 59 m.
QString bookLengthText(double seconds)
{
    const std::int64_t s = std::int64_t(seconds); // towards zero
    QString text;
    if (s < 3600) {
        text = tr_text("export.custom.split.duration.m", "%d m", "Duration format minutes only")
                   .replace(QStringLiteral("%d"), QString::number(s / 60));
    } else {
        text = tr_text("export.custom.split.duration.hm", "%d h %d m", "Duration format hours and minutes");
        // Each replacement takes the first %d still left, so hours must go in before minutes, and
        // a translation has to keep that order too.
        text.replace(text.indexOf(QStringLiteral("%d")), 2, QString::number(s / 3600));
        text.replace(text.indexOf(QStringLiteral("%d")), 2, QString::number((s % 3600) / 60));
    }
    // Only these literal unit spellings get the narrow spaces; a translation that writes its units
    // differently passes through unchanged.
    text.replace(QStringLiteral(" h "), QStringLiteral("\u202Fh\u202F"));
    text.replace(QStringLiteral(" m"), QStringLiteral("\u202Fm"));
    return text;
}

// Divides the book's length by the length of one part and rounds up, so 10 h at 3 h per part gives
// 4. There is no estimate while splitting is off, without a source summary, or under the iPod
// quick setup, for which refresh also hides the controls.
std::optional<std::int64_t> partsEstimate(const ExportSettings& settings, const std::optional<ZedudizokSourceInfo>& info,
                                          ExportSettings::Preset quickSetup)
{
    if (settings.splitMode == SplitMode::off || !info || quickSetup == ExportSettings::Preset::iPodCompatibility)
        return std::nullopt;
    const double segment = settings.splitSegmentDuration();
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // lengths, before the division.
    if (!(segment > 0))
        return std::nullopt;
    std::int64_t parts = std::max<std::int64_t>(1, std::int64_t(std::ceil(info->totalDuration / segment)));
    // With breaks only at chapters there can't be more parts than chapters: 4 computed parts of a
    // 3-chapter book become 3. A chapter count of 0 sets no cap.
    if (settings.snapToChapters && info->chapterCount >= 1)
        parts = std::min(parts, info->chapterCount);
    if (parts < 2)
        return std::nullopt;
    return parts;
}

// A limit as long as the book would leave it in one piece, so the comparison is strict. Without a
// summary the length counts as 0, which no positive candidate is below, and the fallback applies.
// The result is never empty, which turnedOn relies on when it takes the last entry.
QList<std::int64_t> durationOptions(const std::optional<ZedudizokSourceInfo>& info)
{
    const double totalHours = info ? info->totalDuration / 3600.0 : 0;
    QList<std::int64_t> out;
    for (std::int64_t hours : ExportSourceFitting::splitHourChoices())
        if (double(hours) < totalHours)
            out << hours;
    return out.isEmpty() ? QList<std::int64_t>{1} : out;
}

// Megabytes are decimal here. A 36000 s book at 128 kbps is estimated at 36000 * 128 * 1000 / 8 /
// 1000000 = 576 MB; with a 300 MB source the bound is 576, so 500 would be offered and 576 would
// not. A missing bit rate counts as 128. Like durationOptions, it never returns an empty list.
QList<std::int64_t> sizeOptions(const ExportSettings& settings, const std::optional<ZedudizokSourceInfo>& info)
{
    QList<std::int64_t> out;
    if (info) {
        const double kbps = double(settings.cbrBitrateKbps.value_or(128));
        const double estimatedMB = info->totalDuration * kbps * 1000.0 * 0.125 / 1000000.0;
        const double sourceMB = double(info->totalSize) / 1000000.0;
        // The larger size wins, so a low bit rate doesn't remove limits that the source size still
        // allows. The fraction is cut off before the comparison.
        const std::int64_t bound = std::int64_t(std::max(estimatedMB, sourceMB));
        for (std::int64_t mb : ExportSourceFitting::splitSizeChoices())
            if (mb < bound)
                out << mb;
    }
    return out.isEmpty() ? QList<std::int64_t>{250} : out;
}

// The unit changes at 1000, not 1024, to match the decimal megabytes of sizeOptions.
QString sizeLabel(std::int64_t megabytes)
{
    if (megabytes < 1000)
        return tr_text("export.custom.split.size.mb", "%d MB", "Split size in MB")
            .replace(QStringLiteral("%d"), QString::number(megabytes));
    return tr_text("export.custom.split.size.gb", "%.1f GB", "Split size in GB")
        .replace(QStringLiteral("%.1f"), Localization::decimal(double(megabytes) / 1000.0, 1));
}

// Every mode other than byDuration reads as file size, off included; the picker offers only the
// two real modes.
QString modeLabel(SplitMode mode)
{
    if (mode == SplitMode::byDuration)
        return tr_text("export.custom.split.mode.duration", "Duration", "Split by duration");
    return tr_text("export.custom.split.mode.size", "File Size", "Split by file size");
}

// Works on its own copy of the settings and returns it. Stored limits may come from a longer book:
// if 2000 MB was stored and the options end at 500, the result is 500. Size and hours are both
// filled in whichever mode is chosen, so changing the mode later finds a limit that fits this
// book.
ExportSettings turnedOn(ExportSettings settings, const std::optional<CustomPresetPersistence::SplitSettings>& stored,
                        const std::optional<ZedudizokSourceInfo>& info)
{
    const QList<std::int64_t> sizes = sizeOptions(settings, info);
    const QList<std::int64_t> hours = durationOptions(info);
    if (stored) {
        // A stored mode of off would leave the switch without effect, so it becomes bySize.
        settings.splitMode = stored->mode == SplitMode::off ? SplitMode::bySize : stored->mode;
        settings.splitSizeMB = sizes.contains(stored->megabytes) ? stored->megabytes : sizes.last();
        settings.splitHours = hours.contains(stored->hours) ? stored->hours : hours.last();
    } else {
        settings.splitMode = SplitMode::bySize;
        settings.splitSizeMB = sizes.last();
        settings.splitHours = hours.last();
    }
    settings.snapToChapters = true;
    return settings;
}

} // namespace SplitOptions

namespace {

QString splitHelp()
{
    return tr_text("export.help.split",
                   "**Split into Parts**\n"
                   "Split long zedudizoks into multiple M4B files by target duration or file size. Most players treat "
                   "split parts as a single book.\n"
                   "\n"
                   "Part breaks automatically align with chapter boundaries so chapters are never cut mid-sentence. "
                   "Each part includes proper Disc tags (1/3, 2/3, 3/3) for correct playback order.",
                   "Split into parts help text");
}

QString splitModeHelp()
{
    return tr_text("export.help.splitmode",
                   "**Split By**\n"
                   "**Duration** \u2014 set the maximum hours per part.\n"
                   "**File Size** \u2014 set the maximum megabytes per part. Tolvane estimates the duration from your "
                   "bitrate settings, so actual file sizes may vary slightly.\n"
                   "\n"
                   "Part breaks are aligned to chapter boundaries when possible.",
                   "Split mode help text");
}

} // namespace

// Builds the header and the controls row once; later changes only alter texts, options and
// visibility. The duration and size pickers start with empty option lists, which the closing
// refresh fills from the model.
SplitSection::SplitSection(ExportViewModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("export.split.section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 3, 6, 3);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    m_title = new QLabel(tr_text("export.custom.split.label", "Split into Parts", "Split into parts label"), this);
    m_length = new QLabel(this);
    m_length->setObjectName(QStringLiteral("export.split.length"));
    m_estimate = new QLabel(this);
    m_estimate->setObjectName(QStringLiteral("export.split.estimate"));
    for (QLabel* secondary : {m_length, m_estimate}) {
        QPalette p = secondary->palette();
        p.setColor(QPalette::WindowText, Symbols::secondary(palette()));
        secondary->setPalette(p);
    }
    header->addWidget(m_title);
    header->addWidget(m_length);
    header->addWidget(m_estimate);
    header->addStretch(1);
    m_switch = new ToggleSwitch(this);
    m_switch->setObjectName(QStringLiteral("export.split.switch"));
    m_switch->setAccessibleName(
        tr_text("export.custom.split.toggle.a11y", "Split into parts", "Toggle switch for enabling split functionality"));
    // Listens to clicked rather than toggled: clicked comes from the user only, so the setChecked
    // call in refresh doesn't come back here as a new choice.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) { setSplitOn(on); });
    header->addWidget(m_switch);
    auto* info = new InfoHelpButton(splitHelp(), this);
    info->setObjectName(QStringLiteral("export.split.info"));
    info->setAccessibilityLabel(tr_text("export.custom.split.info.a11y", "Split into parts information",
                                        "Split info button accessibility label"));
    header->addWidget(info);
    column->addLayout(header);

    // One parent widget for the whole row, so refresh can hide or show all of it with a single
    // call.
    m_controls = new QWidget(this);
    m_controls->setObjectName(QStringLiteral("export.split.controls"));
    auto* controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->addWidget(new QLabel(tr_text("export.custom.split.mode.label", "Split By", "Split mode label"), m_controls));
    controls->addStretch(1);

    // Makes the reading half of a picker's binding for any settings field. The value is fetched
    // from the model at each call, and a default value stands in once the model is gone.
    auto field = [this](auto member) {
        using V = std::decay_t<decltype(std::declval<ExportSettings>().*member)>;
        return [this, member]() -> V { return m_model ? V(m_model->settings().*member) : V{}; };
    };
    // The writing half of each picker passes true to write, so a picked mode or limit is
    // remembered, unlike the values set by the switch.
    m_mode = new InlineMenuPicker<SplitMode>(
        Binding<SplitMode>{field(&ExportSettings::splitMode),
                           [this](const SplitMode& mode) { write([mode](ExportSettings& s) { s.splitMode = mode; }, true); }},
        {SplitMode::byDuration, SplitMode::bySize}, SplitOptions::modeLabel,
        tr_text("export.custom.split.mode.a11y", "Split mode", "Accessibility label for split mode picker"), m_controls);
    m_mode->setObjectName(QStringLiteral("export.split.mode"));
    m_duration = new InlineMenuPicker<std::int64_t>(
        Binding<std::int64_t>{field(&ExportSettings::splitHours),
                              [this](const std::int64_t& h) { write([h](ExportSettings& s) { s.splitHours = h; }, true); }},
        {}, [](const std::int64_t& h) {
            return Localization::number(h) + QLatin1Char(' ')
                + Localization::text("duration.unit.hour.short", "h", "Hour unit (short)");
        },
        tr_text("export.custom.split.duration.a11y", "Split duration", "Accessibility label for split duration picker"),
        m_controls);
    m_duration->setObjectName(QStringLiteral("export.split.duration"));
    m_size = new InlineMenuPicker<std::int64_t>(
        Binding<std::int64_t>{field(&ExportSettings::splitSizeMB),
                              [this](const std::int64_t& mb) { write([mb](ExportSettings& s) { s.splitSizeMB = mb; }, true); }},
        {}, SplitOptions::sizeLabel,
        tr_text("export.custom.split.size.a11y", "Split file size", "Accessibility label for split size picker"),
        m_controls);
    m_size->setObjectName(QStringLiteral("export.split.size"));
    controls->addWidget(m_mode);
    controls->addWidget(m_duration);
    controls->addWidget(m_size);
    auto* modeInfo = new InfoHelpButton(splitModeHelp(), m_controls);
    modeInfo->setObjectName(QStringLiteral("export.split.mode.info"));
    modeInfo->setAccessibilityLabel(tr_text("export.custom.split.mode.info.a11y", "Split mode information",
                                            "Split mode info button accessibility label"));
    controls->addWidget(modeInfo);
    column->addWidget(m_controls);
    refresh();
}

// The one path by which this section changes settings: copy, change, hand back, then refresh. A
// change to one field can alter the options and estimate of the others, which is why everything is
// read again. Does nothing once the model has been destroyed.
void SplitSection::write(const std::function<void(ExportSettings&)>& change, bool save)
{
    if (!m_model)
        return;
    ExportSettings s = m_model->settings();
    change(s);
    m_model->setSettings(s);
    // Saving receives no values, so the model must already hold the new settings.
    if (save)
        m_model->saveSplitSettings();
    refresh();
}

// Turning on restores the stored choice, fitted to this book, instead of the limits left in the
// current settings. Turning off changes the mode alone and leaves the limits and chapter snapping
// as they are.
void SplitSection::setSplitOn(bool on)
{
    if (!m_model)
        return;
    if (on) {
        const auto stored = CustomPresetPersistence::loadSplitSettings(m_model->preferences());
        // The whole target is computed before the first write, so the steps below can't influence
        // each other's values through the model.
        const ExportSettings target = SplitOptions::turnedOn(m_model->settings(), stored, m_model->cachedSourceInfo());
        // Mode, size, hours, snap: each its own write, none stored.
        write([&target](ExportSettings& s) { s.splitMode = target.splitMode; }, false);
        write([&target](ExportSettings& s) { s.splitSizeMB = target.splitSizeMB; }, false);
        write([&target](ExportSettings& s) { s.splitHours = target.splitHours; }, false);
        write([](ExportSettings& s) { s.snapToChapters = true; }, false);
    } else {
        write([](ExportSettings& s) { s.splitMode = SplitMode::off; }, false);
    }
}

// Brings every widget in line with the model. It writes nothing back, so it can run after each
// write without starting another.
void SplitSection::refresh()
{
    if (!m_model)
        return;
    const ExportSettings& s = m_model->settings();
    const std::optional<ZedudizokSourceInfo>& info = m_model->cachedSourceInfo();
    const bool on = s.splitMode != SplitMode::off;

    // The length needs a source summary; with splitting on but no summary the label is hidden, and
    // its old text is left alone.
    m_length->setVisible(on && info);
    if (on && info)
        m_length->setText(QStringLiteral("\u2022 ") + SplitOptions::bookLengthText(info->totalDuration));
    // partsEstimate decides visibility as well: no value hides the label, so a book that would
    // stay in one part shows no count.
    const std::optional<std::int64_t> parts = SplitOptions::partsEstimate(s, info, m_model->customTabQuickSetup());
    m_estimate->setVisible(parts.has_value());
    if (parts)
        m_estimate->setText(Localization::plural("export.custom.split.parts.estimate", *parts, "\u2248 %d part",
                                                 "\u2248 %d parts", "Estimated number of parts")
                                .replace(QStringLiteral("%d"), Localization::number(*parts)));

    m_switch->setChecked(on);
    m_switch->setAccessibleDescription(on ? tr_text("export.custom.split.on.a11y", "Enabled", "Split toggle enabled state")
                                          : tr_text("export.custom.split.off.a11y", "Disabled", "Split toggle disabled state"));

    // The iPod quick setup hides the row even while the split mode is on.
    m_controls->setVisible(on && m_model->customTabQuickSetup() != ExportSettings::Preset::iPodCompatibility);
    // The options depend on the book and, for sizes, on the bit rate, so they are rebuilt each
    // time.
    m_duration->setOptions(SplitOptions::durationOptions(info));
    m_size->setOptions(SplitOptions::sizeOptions(s, info));
    m_mode->refresh();
    // Exactly one limit picker is left unhidden. While splitting is off that is the size picker,
    // but the hidden row keeps it out of sight.
    m_duration->setVisible(s.splitMode == SplitMode::byDuration);
    m_size->setVisible(s.splitMode != SplitMode::byDuration);
}
