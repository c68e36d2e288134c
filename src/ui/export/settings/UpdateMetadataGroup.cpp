/*
 * Pairs the Update Metadata button with a warning symbol that opens an explanation. The model
 * decides whether the button is enabled and whether the warning shows, and the caller's tooltip
 * function supplies the reason text. Both are read in refresh, which has to be called again when
 * the model changes, as nothing here listens to it. The button's click is passed on as a signal,
 * so the update itself is left to whoever is connected.
 */
#include "ui/export/settings/UpdateMetadataGroup.h"

#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/export/ExportViewModel.h"
#include "ui/export/settings/SettingsPopover.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A plain symbol button: a triangle with an "i", in the secondary colour.
class InfoTriangleButton : public QAbstractButton {
public:
    // QAbstractButton brings click and keyboard handling but no drawing, so the class supplies its
    // own size and painting.
    explicit InfoTriangleButton(QWidget* parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    QSize sizeHint() const override { return QSize(20, 20); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        Symbols::paint(painter, Symbols::Symbol::WarningTriangleFill, r, Symbols::secondary(palette()));
        if (hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            // An inset of 0.75, half the pen width, keeps the focus ring fully inside the widget.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
        }
    }
};

} // namespace

// Creates both buttons before the closing retranslate call, which sets texts on them and then
// refreshes their state.
UpdateMetadataGroup::UpdateMetadataGroup(ExportViewModel* model, std::function<QString()> tooltip, QWidget* parent)
    : QWidget(parent), m_model(model), m_tooltip(std::move(tooltip))
{
    setObjectName(QStringLiteral("export.idle.updateMetadata.group"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("export.idle.updateMetadata"));
    // Keeps the button from becoming a dialog's default, so that Enter pressed elsewhere doesn't
    // start an update.
    m_button->setAutoDefault(false);
    connect(m_button, &QPushButton::clicked, this, &UpdateMetadataGroup::updateRequested);
    row->addWidget(m_button);

    m_warning = new InfoTriangleButton(this);
    m_warning->setObjectName(QStringLiteral("export.idle.updateMetadata.warning"));
    connect(m_warning, &QAbstractButton::clicked, this, &UpdateMetadataGroup::toggleWarningPopover);
    row->addWidget(m_warning);
    retranslate();
}

// Sets the texts that don't depend on state. The rest are translated in refresh, hence the call at
// the end. The popover takes its texts when it is opened, so one already on screen keeps the old
// ones.
void UpdateMetadataGroup::retranslate()
{
    m_button->setText(tr_text("export.idle.update.metadata", "Update Metadata", "Update metadata button"));
    m_button->setAccessibleName(
        tr_text("export.idle.update.metadata.a11y", "Update Metadata", "Update metadata accessibility label"));
    m_warning->setAccessibleName(tr_text("export.idle.update.metadata.warning.a11y", "Update Metadata unavailable",
                                         "Warning icon accessibility label"));
    m_warning->setAccessibleDescription(tr_text("export.idle.update.metadata.warning.a11y.hint",
                                                "Shows details about why metadata update is unavailable",
                                                "Warning button accessibility hint"));
    refresh();
}

void UpdateMetadataGroup::setTooltipSource(std::function<QString()> tooltip)
{
    m_tooltip = std::move(tooltip);
    refresh();
}

// Calling an empty std::function throws, so a missing source gives an empty text instead.
QString UpdateMetadataGroup::tooltipText() const
{
    return m_tooltip ? m_tooltip() : QString();
}

bool UpdateMetadataGroup::isWarningPopoverShown() const
{
    return m_popover && m_popover->isVisible();
}

// The enabled state and the warning come from separate questions to the model, so neither may be
// derived from the other. Without a model the widgets stay as they were.
void UpdateMetadataGroup::refresh()
{
    if (!m_model)
        return;
    const bool possible = m_model->hasChangesSinceLoad();
    m_button->setEnabled(possible);
    if (possible) {
        m_button->setToolTip(tr_text("export.idle.update.metadata.tooltip.enabled",
                                     "Update metadata in the original files without re-encoding",
                                     "Update metadata enabled tooltip"));
        m_button->setAccessibleDescription(tr_text("export.idle.update.metadata.a11y.hint.enabled",
                                                   "Updates metadata in original files without re-encoding",
                                                   "Update metadata enabled accessibility hint"));
    } else {
        // A disabled button explains itself: the same reason serves as tooltip and as accessible
        // description.
        const QString why = tooltipText();
        m_button->setToolTip(why);
        m_button->setAccessibleDescription(why);
    }
    const bool warn = m_model->shouldShowUpdateMetadataWarning();
    m_warning->setVisible(warn);
    m_warning->setToolTip(tooltipText());
}

// Closes a popover that is still open, otherwise builds a new one. Nothing is reused between
// openings, so each shows the current translation.
void UpdateMetadataGroup::toggleWarningPopover()
{
    if (isWarningPopoverShown()) {
        m_popover->close();
        return;
    }
    auto* popover = new SettingsPopover(m_warning, 12, 300);
    popover->setObjectName(QStringLiteral("export.idle.updateMetadata.popover"));
    // Closing destroys the popover, so repeated openings don't pile up as children of the warning
    // button.
    popover->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = tr_text("export.idle.update.metadata.warning.title", "Update Metadata Unavailable",
                                  "Warning popover title");
    const QString reason = tr_text("export.idle.update.metadata.warning.reason",
                                   "Chapters have been added, removed, merged, split, or reordered since import. This "
                                   "changes the audio structure, so the original file can't be updated in place.",
                                   "Warning popover reason");
    const QString hint = tr_text("export.idle.update.metadata.warning.hint",
                                 "Use \"Build...\" to create a new zedudizok file with the updated chapters.",
                                 "Warning popover hint");
    int index = 0;
    for (const QString& text : {title, reason, hint}) {
        auto* label = new QLabel(text, popover);
        label->setWordWrap(true);
        // The popover is 300 wide with margins of 12, which leaves 276 for text. Wrapped labels
        // need this fixed width to work out their height.
        label->setFixedWidth(300 - 24);
        label->setObjectName(QStringLiteral("export.idle.updateMetadata.popover.%1").arg(index++));
        // The title is recognised by its text, not its position.
        if (text == title) {
            QFont f = label->font();
            f.setBold(true);
            label->setFont(f);
        }
        popover->content()->addWidget(label);
    }
    // Joins all three texts so that assistive technology can read the whole message from the
    // popover itself.
    popover->setAccessibleName(QStringList{title, reason, hint}.join(QLatin1Char(' ')));
    m_popover = popover;
    // Shown last, because showBy takes its size from the labels already added.
    popover->showBy(m_warning);
}
