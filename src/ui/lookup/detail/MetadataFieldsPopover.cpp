/*
 * Fills a popover with one checkbox row per field difference and writes each click straight into
 * the choice object. That object's changed signal runs rebuild, which makes new rows when the
 * differences have changed and otherwise just calls refreshStates to set the ticks again. A click
 * thus travels from the row to its box, on to setEnabledFields, and back through changed. The
 * enabled set is read from the choice whenever it is needed; m_diffs is kept only to know what the
 * present rows show. The choice is held weakly, so once it is gone the clicks change nothing.
 */
#include "ui/lookup/detail/MetadataFieldsPopover.h"

#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/LinkButtonKeys.h"
#include "ui/components/Symbols.h"
#include "ui/lookup/detail/ClampedText.h"
#include "ui/lookup/detail/LookupFonts.h"
#include "ui/lookup/detail/LookupSymbols.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

// Counts and announces an assignment even when the set equals the old one, so listeners must cope
// with changed arriving without a real change.
void LookupFieldChoiceValues::setEnabledFields(const QSet<LookupMetadataField>& fields)
{
    m_enabled = fields;
    ++m_assignments;
    emit changed();
}

// Leaves the enabled set alone: a field keeps its on or off state while it is not listed.
void LookupFieldChoiceValues::setFieldDiffs(const QList<LookupFieldDiff>& diffs)
{
    m_diffs = diffs;
    emit changed();
}

namespace MetadataFieldsText {

// Steps through the text by grapheme boundaries, so the cut cannot split a surrogate pair or part
// a letter from its combining mark.
QString shownValue(const QString& value)
{
    QString text = value;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Count user-perceived characters.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype cut = -1;
    // The finder returns -1 once it is past the end, so an empty text skips the loop and comes
    // back as it is.
    while (finder.toNextBoundary() >= 0) {
        ++count;
        // The end of the 200th character is only remembered here; the cut waits until a 201st is
        // found. A text of exactly 200 therefore comes back whole, and one of 201 becomes 200 plus
        // the ellipsis.
        if (count == 200)
            cut = finder.position();
        if (count > 200)
            return text.left(cut) + QChar(0x2026);
    }
    return text;
}

bool allListedEnabled(const QList<LookupFieldDiff>& diffs, const QSet<LookupMetadataField>& enabled)
{
    // all_of is true for an empty list, which would offer "Deselect All" with nothing to deselect.
    if (diffs.isEmpty())
        return false;
    return std::all_of(diffs.begin(), diffs.end(), [&](const LookupFieldDiff& d) { return enabled.contains(d.field); });
}

} // namespace MetadataFieldsText

namespace {

// A row whose whole rectangle flips its field.
class FieldsPopoverRow : public QWidget {
public:
    FieldsPopoverRow(QCheckBox* box, QWidget* parent) : QWidget(parent), m_box(box) { }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            // Clicking the box, rather than setting the model here, makes it emit toggled, so a
            // press on the row and one on the box take the same path to the choice.
            m_box->click();
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }

private:
    QCheckBox* m_box;
};

QWidget* fieldsValueLine(LookupSymbol symbol, const QColor& tint, const QString& prefix, const QString& value, QWidget* parent)
{
    auto* line = new QWidget(parent);
    // Covers the icon and the text too: a press on them lands on the row below, which flips the
    // field.
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->setMinimumHeight(18);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    QWidget* iconBox = lookupSymbolColumn(symbol, 11, tint, 13, 1, Qt::AlignLeft, line);
    h->addWidget(iconBox, 0, Qt::AlignTop);
    auto* text = new ClampedText(line);
    text->setFont(LookupFonts::sized(line->font(), 12));
    text->setMaxLines(3);
    text->setText(MetadataFieldsText::shownValue(value));
    h->addWidget(text, 1);
    // The symbol and its colour are all that tell old from new on screen, so the spoken name
    // carries the prefix, as in "Before: 1999".
    line->setAccessibleName(prefix + QLatin1Char(' ') + MetadataFieldsText::shownValue(value));
    return line;
}

QPushButton* fieldsLinkButton(QWidget* parent)
{
    auto* b = new QPushButton(parent);
    b->setFlat(true);
    b->setFont(LookupFonts::sized(parent->font(), 12));
    b->setCursor(Qt::PointingHandCursor);
    LinkButtonKeys::install(b);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(link); padding: 0px; }"
                                    "QPushButton:disabled { color: palette(mid); }"));
    return b;
}

QFrame* fieldsDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

// Builds the fixed parts once; rebuild fills only the body of the scroll area. Both the empty note
// and the list exist from the start, and rebuild shows one or the other.
MetadataFieldsPopover::MetadataFieldsPopover(LookupFieldChoice* choice, QWidget* owner)
    : LookupPopover(owner), m_choice(choice)
{
    setObjectName(QStringLiteral("lookup.fields.popover"));
    setMinimumWidth(minWidth);
    setMaximumWidth(maxWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QLabel(Localization::text("metadata.lookup.fields.title", "Metadata to apply",
                                                 "Header of the metadata fields popover"),
                              this);
    header->setObjectName(QStringLiteral("lookup.fields.title"));
    header->setFont(LookupFonts::headline(font()));
    header->setContentsMargins(14, 10, 14, 10);
    column->addWidget(header);
    column->addWidget(fieldsDivider(this));

    m_empty = new QLabel(Localization::text("metadata.lookup.fields.none", "This release has no additional metadata.",
                                            "Shown when the lookup returned no applicable fields"),
                         this);
    m_empty->setObjectName(QStringLiteral("lookup.fields.none"));
    m_empty->setFont(LookupFonts::sized(font(), 12));
    static_cast<QLabel*>(m_empty)->setWordWrap(true);
    m_empty->setContentsMargins(16, 16, 16, 16);
    {
        QPalette pal = m_empty->palette();
        pal.setColor(QPalette::WindowText, Symbols::secondary(palette()));
        m_empty->setPalette(pal);
    }
    column->addWidget(m_empty);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("lookup.fields.list"));
    // Lets the body follow the width of the viewport, which the switched-off horizontal bar relies
    // on: long values wrap instead of running out of reach.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_body = new QWidget(m_scroll);
    m_body->setAutoFillBackground(false);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 4, 0, 4);
    m_bodyLayout->setSpacing(0);
    m_scroll->setWidget(m_body);
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll);
    column->addWidget(fieldsDivider(this));

    auto* footer = new QWidget(this);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(14, 10, 14, 10);
    footerLayout->setSpacing(10);
    m_toggleAll = fieldsLinkButton(footer);
    m_toggleAll->setObjectName(QStringLiteral("lookup.fields.toggleAll"));
    m_reset = fieldsLinkButton(footer);
    m_reset->setObjectName(QStringLiteral("lookup.fields.reset"));
    m_reset->setText(Localization::text("metadata.lookup.fields.reset", "Reset",
                                        "Popover button: reset selection to all fields enabled"));
    footerLayout->addWidget(m_toggleAll);
    footerLayout->addStretch(1);
    footerLayout->addWidget(m_reset);
    column->addWidget(footer);

    connect(m_toggleAll, &QPushButton::clicked, this, &MetadataFieldsPopover::toggleAll);
    connect(m_reset, &QPushButton::clicked, this, &MetadataFieldsPopover::reset);
    // A null choice is allowed and gives a popover with the empty note and a disabled toggle
    // button.
    if (m_choice)
        connect(m_choice, &LookupFieldChoice::changed, this, &MetadataFieldsPopover::rebuild);
    // Must come last, since it uses the body layout, the empty note, the scroll area and the
    // toggle button made above.
    rebuild();
}

// Null for a field that has no row now. The box belongs to its row, so the pointer is good only
// until the rows are next replaced.
QCheckBox* MetadataFieldsPopover::checkBox(LookupMetadataField field) const
{
    return m_boxes.value(field, nullptr);
}

void MetadataFieldsPopover::rebuild()
{
    const QList<LookupFieldDiff> diffs = m_choice ? m_choice->fieldDiffs() : QList<LookupFieldDiff>();
    // This shortcut also protects the box being clicked: its toggled signal leads back here
    // through changed, and replacing the rows at that moment would delete the box while it is
    // still emitting. With no rows the full path runs even for equal lists, so that the first call
    // with an empty list still sets what is visible.
    if (diffs == m_diffs && !m_rows.isEmpty()) {
        refreshStates();
        return;
    }
    m_diffs = diffs;
    for (QWidget* row : std::as_const(m_rows))
        delete row;
    m_rows.clear();
    m_boxes.clear();
    // Deleting a row already takes it out of the layout, so what is left to clear are the
    // dividers. Deleting a layout item does not delete its widget, hence the two deletes.
    while (QLayoutItem* item = m_bodyLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool dark = AppearancePrefs::isDark(palette());
    const QColor orange = LookupSymbols::systemOrange(dark);
    const QColor green = Symbols::systemGreen(dark);
    const QString before =
        Localization::text("metadata.lookup.fields.before.a11y", "Before:",
                           "Accessibility prefix announced before the old metadata value in a diff row");
    const QString after = Localization::text("metadata.lookup.fields.after.a11y", "After:",
                                             "Accessibility prefix announced before the new metadata value in a diff row");
    for (qsizetype i = 0; i < m_diffs.size(); ++i) {
        const LookupFieldDiff& diff = m_diffs[i];
        const QString label = LookupMetadataFields::localizedLabel(diff.field);
        // Made without a parent because the row's constructor needs the box first; it is given to
        // the row further down, which then owns it.
        auto* box = new QCheckBox;
        box->setAccessibleName(label);
        box->setObjectName(QStringLiteral("lookup.fields.check.") + LookupMetadataFields::rawValue(diff.field));
        auto* row = new FieldsPopoverRow(box, m_body);
        row->setObjectName(QStringLiteral("lookup.fields.row.") + LookupMetadataFields::rawValue(diff.field));
        auto* v = new QVBoxLayout(row);
        v->setContentsMargins(14, 6, 14, 6);
        v->setSpacing(4);
        auto* top = new QHBoxLayout;
        auto* name = new QLabel(label, row);
        name->setFont(LookupFonts::caption(font()));
        QPalette np = name->palette();
        np.setColor(QPalette::WindowText, Symbols::secondary(palette()));
        name->setPalette(np);
        top->addWidget(name);
        top->addStretch(1);
        top->addSpacing(8);
        box->setParent(row);
        top->addWidget(box);
        v->addLayout(top);
        // An unchanged field shows its value once, in at most two lines, with the tag beside it.
        // Otherwise the old and the new value each get a line of their own.
        if (diff.isUnchanged()) {
            auto* same = new QWidget(row);
            same->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto* h = new QHBoxLayout(same);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(6);
            auto* value = new ClampedText(same);
            value->setFont(LookupFonts::sized(font(), 12));
            value->setMaxLines(2);
            value->setText(MetadataFieldsText::shownValue(diff.newValue));
            h->addWidget(value, 0);
            auto* tag = new QLabel(Localization::text("metadata.lookup.fields.unchanged", "(unchanged)",
                                                      "Tag shown when a field's current and new values are the same"),
                                   same);
            tag->setObjectName(QStringLiteral("lookup.fields.unchanged"));
            tag->setFont(LookupFonts::sized(font(), 12));
            QPalette tp = tag->palette();
            tp.setColor(QPalette::WindowText, Symbols::secondary(palette()));
            tag->setPalette(tp);
            h->addWidget(tag, 0, Qt::AlignVCenter);
            h->addStretch(1);
            v->addWidget(same);
        } else {
            auto* values = new QVBoxLayout;
            values->setSpacing(3);
            // A field the book has no value for shows just the new value, without an empty
            // "before" line.
            if (!diff.currentValue.isEmpty()) {
                QWidget* old = fieldsValueLine(LookupSymbol::minusCircleFill, orange, before, diff.currentValue, row);
                old->setObjectName(QStringLiteral("lookup.fields.before"));
                values->addWidget(old);
            }
            QWidget* now = fieldsValueLine(LookupSymbol::plusCircleFill, green, after, diff.newValue, row);
            now->setObjectName(QStringLiteral("lookup.fields.after"));
            values->addWidget(now);
            v->addLayout(values);
        }
        // Copied for the handler below, because diff refers into m_diffs, which a later rebuild
        // replaces.
        const LookupMetadataField field = diff.field;
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
            if (!m_choice)
                return;
            // Starts from the full current set and changes one field, so that enabled fields
            // without a row here are not lost.
            QSet<LookupMetadataField> fields = m_choice->enabledFields();
            if (on == fields.contains(field))
                return;
            if (on)
                fields.insert(field);
            else
                fields.remove(field);
            m_choice->setEnabledFields(fields);
        });
        m_bodyLayout->addWidget(row);
        // A new child widget is hidden until it is shown, and a layout leaves hidden widgets out
        // of its size hint. Without this the height measured after the loop would be too small.
        row->show();
        m_rows << row;
        m_boxes.insert(field, box);
        // Dividers stand only between rows: three rows get two.
        if (i + 1 < m_diffs.size()) {
            auto* gap = new QWidget(m_body);
            auto* g = new QHBoxLayout(gap);
            g->setContentsMargins(14, 0, 14, 0);
            g->addWidget(fieldsDivider(gap));
            m_bodyLayout->addWidget(gap);
            gap->show();
        }
    }
    m_empty->setVisible(m_diffs.isEmpty());
    m_scroll->setVisible(!m_diffs.isEmpty());
    m_body->adjustSize();
    // The list is as high as its rows up to the limit, then scrolls: rows of 120 pixels give 120,
    // rows of 900 give 380.
    m_scroll->setFixedHeight(std::min(maxListHeight, m_body->sizeHint().height()));
    // The new boxes start unticked and get their real state here, before the popover is fitted
    // around the new content.
    refreshStates();
    adjustSize();
}

void MetadataFieldsPopover::refreshStates()
{
    const QSet<LookupMetadataField> enabled = m_choice ? m_choice->enabledFields() : QSet<LookupMetadataField>();
    for (auto it = m_boxes.begin(); it != m_boxes.end(); ++it) {
        // Blocks toggled while the tick is set from the model; otherwise showing the state would
        // be taken for a click and run the handler that assigns it.
        const QSignalBlocker block(it.value());
        it.value()->setChecked(enabled.contains(it.key()));
    }
    // toggleAll asks the same function, so the caption and what the button does agree.
    const bool all = MetadataFieldsText::allListedEnabled(m_diffs, enabled);
    m_toggleAll->setText(all ? Localization::text("metadata.lookup.fields.deselect.all", "Deselect All",
                                                  "Popover button: deselect every field")
                             : Localization::text("metadata.lookup.fields.select.all", "Select All",
                                                  "Popover button: select every field"));
    m_toggleAll->setEnabled(!m_diffs.isEmpty());
}

void MetadataFieldsPopover::toggleAll()
{
    if (!m_choice || m_diffs.isEmpty())
        return;
    // Decided once, before the first assignment. Asked again inside the loop, the answer would
    // turn after the first field is removed, and the next ones would be inserted again.
    const bool deselect = MetadataFieldsText::allListedEnabled(m_diffs, m_choice->enabledFields());
    // One assignment per listed field, in list order.
    const QList<LookupFieldDiff> diffs = m_diffs;
    // Walks a copy, since each assignment may send changed and so replace m_diffs during the loop.
    // The set is read afresh on each pass to build on the assignment before. Three listed fields
    // mean three assignments, and enabled fields that are not listed stay enabled.
    for (const LookupFieldDiff& diff : diffs) {
        QSet<LookupMetadataField> fields = m_choice->enabledFields();
        if (deselect)
            fields.remove(diff.field);
        else
            fields.insert(diff.field);
        m_choice->setEnabledFields(fields);
    }
}

// Goes further than "Select All": it enables the whole list of known fields, listed here or not,
// and does so in a single assignment.
void MetadataFieldsPopover::reset()
{
    if (!m_choice)
        return;
    const QList<LookupMetadataField>& all = LookupMetadataFields::allCases();
    m_choice->setEnabledFields(QSet<LookupMetadataField>(all.begin(), all.end()));
}
