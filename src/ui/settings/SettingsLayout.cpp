/*
 * Builds the widgets that settings pages are assembled from. A label keeps its full text apart
 * from the text it shows, and both its height and its shown text come from one fitting step, so
 * they agree for a given width. A row puts texts at the left and takes one control, either at
 * construction or later. Rows then go into a box and the box into a titled section; each step
 * reparents what it is given, so the Qt parent chain owns the result. The free functions keep no
 * state between calls.
 */
#include "ui/settings/SettingsLayout.h"

#include "ui/components/Symbols.h"

#include <QAccessible>
#include <QFrame>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QTextLayout>
#include <QVBoxLayout>

// ------------------------------------------------------------ LineLimitedLabel

LineLimitedLabel::LineLimitedLabel(QString text, int maxLines, Truncation truncation, QWidget* parent)
    : QLabel(parent), m_fullText(std::move(text)), m_maxLines(std::max(1, maxLines)), m_truncation(truncation)
{
    // The whole text is shown until the first resize supplies a real width to fit to.
    setWordWrap(true);
    setText(m_fullText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // setSizePolicy replaces the entire policy, so the height-for-width flag has to be set on the
    // new one.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineLimitedLabel::setFullText(const QString& text)
{
    m_fullText = text;
    // Before the label has a width there is nothing to fit to, so the text goes in uncut and
    // resizeEvent shortens it later.
    setText(width() > 0 ? fittedText(width()) : text);
    updateGeometry();
}

// Lays the text out line by line at the given width without touching the label, so heightForWidth
// can ask about widths the label does not have yet. Always starts from m_fullText, so text cut at
// a narrow width comes back when the label widens.
QString LineLimitedLabel::fittedText(int width) const
{
    if (width <= 0 || m_fullText.isEmpty())
        return m_fullText;
    QTextLayout layout(m_fullText, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    int lastStart = 0;
    bool overflows = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // A valid line beyond the limit proves overflow. With a limit of 4, the fifth line stops
        // the loop while lastStart still points at the start of the fourth.
        if (lines == m_maxLines) {
            overflows = true;
            break;
        }
        lastStart = line.textStart();
        ++lines;
    }
    layout.endLayout();
    if (!overflows)
        return m_fullText;
    const QFontMetrics metrics(font());
    switch (m_truncation) {
    case Truncation::tail:
        // Lines before the last allowed one stay untouched; everything from lastStart on is joined
        // into a single line and elided to one width.
        return m_fullText.left(lastStart)
            + metrics.elidedText(m_fullText.mid(lastStart).simplified(), Qt::ElideRight, width);
    case Truncation::head:
        // The budget is one long line as wide as all allowed lines together: 2 lines at 300 px
        // give 600 px, which the label then wraps.
        return metrics.elidedText(m_fullText, Qt::ElideLeft, width * m_maxLines);
    case Truncation::middle:
        return metrics.elidedText(m_fullText, Qt::ElideMiddle, width * m_maxLines);
    }
    return m_fullText;
}

int LineLimitedLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int inner = width - m.left() - m.right();
    // Measures the fitted text, not the one on show, since layouts ask before they resize. The
    // height of 100000 only keeps the rectangle from limiting the result.
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, inner, 100000), Qt::TextWordWrap, fittedText(inner));
    return bounds.height() + m.top() + m.bottom();
}

void LineLimitedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    const QString fitted = fittedText(contentsRect().width());
    // Setting a text invalidates the layout, so an unchanged one is not set again; otherwise each
    // resize could prompt another.
    if (fitted != text())
        setText(fitted);
}

// ------------------------------------------------------------ SettingsBlockWithToggle

SettingsBlockWithToggle::SettingsBlockWithToggle(const QString& title, const QString& subtitle,
                                                 LineLimitedLabel::Truncation subtitleTruncation, QWidget* control,
                                                 QWidget* parent)
    : QWidget(parent)
{
    // Kept as a member because setControl appends to this layout after the constructor has
    // finished.
    auto* row = m_row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    m_texts = new QWidget(this);
    m_texts->setObjectName(QStringLiteral("settings.row.texts"));
    auto* texts = new QVBoxLayout(m_texts);
    texts->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(title, m_texts);
    m_title->setObjectName(QStringLiteral("settings.row.title"));
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    // With an empty subtitle no label is made and m_subtitle stays null, so callers of
    // subtitleLabel() must check it.
    if (!subtitle.isEmpty()) {
        m_subtitle = new LineLimitedLabel(subtitle, 4, subtitleTruncation, m_texts);
        m_subtitle->setObjectName(QStringLiteral("settings.row.subtitle"));
        m_subtitle->setFont(SettingsLayout::subheadlineFont(font()));
        texts->addWidget(m_subtitle);
    }
    // One element for screen readers.
    m_texts->setAccessibleName(accessibleText(title, subtitle));
    m_title->setAccessibleName(accessibleText(title, subtitle));
    m_texts->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(m_texts, 1);
    row->addSpacing(16);
    // Comes last so that the control lands to the right of the texts and the spacer. A null
    // control leaves the place open for a later setControl call.
    setControl(control);
}

void SettingsBlockWithToggle::setControl(QWidget* control)
{
    // The first control stays for the life of the row. A later one is ignored and not reparented,
    // so it remains with its caller.
    if (!control || m_control)
        return;
    m_control = control;
    control->setParent(this);
    m_row->addWidget(control, 0, Qt::AlignVCenter | Qt::AlignRight);
}

QString SettingsBlockWithToggle::accessibleText(const QString& title, const QString& subtitle)
{
    return subtitle.isEmpty() ? title : title + QStringLiteral(", ") + subtitle;
}

// ------------------------------------------------------------ blocks

QMargins SettingsLayout::rowInsets(int index, int count)
{
    // Must be tested first: a single row is also index 0 and would otherwise get the bottom inset
    // of 5 instead of 10. Margins are in the order left, top, right, bottom.
    if (count <= 1)
        return {8, 10, 8, 10};
    if (index == 0)
        return {8, 10, 8, 5};
    if (index == count - 1)
        return {8, 5, 8, 10};
    return {8, 5, 8, 5};
}

// The rows must not be null. Each is moved into an inset widget of its own, so the box deletes
// them along with itself.
QWidget* SettingsLayout::groupBox(const QList<QWidget*>& rows, QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("settings.groupBox"));
    box->setFrameShape(QFrame::StyledPanel);
    box->setFrameShadow(QFrame::Plain);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < rows.size(); ++i) {
        // The divider goes before every row but the first, so 3 rows give 2 dividers and an empty
        // list gives a bare frame.
        if (i > 0) {
            auto* holder = new QWidget(box);
            auto* line = new QFrame(holder);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            line->setForegroundRole(QPalette::Mid);
            auto* pad = new QHBoxLayout(holder);
            pad->setContentsMargins(8, 0, 8, 0);
            pad->addWidget(line);
            column->addWidget(holder);
        }
        auto* inset = new QWidget(box);
        auto* insetLayout = new QVBoxLayout(inset);
        insetLayout->setContentsMargins(rowInsets(i, rows.size()));
        rows[i]->setParent(inset);
        insetLayout->addWidget(rows[i]);
        column->addWidget(inset);
    }
    return box;
}

QWidget* SettingsLayout::section(const QString& heading, QWidget* box, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("settings.section"));
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = new QLabel(heading, holder);
    title->setObjectName(QStringLiteral("settings.section.heading"));
    title->setFont(headlineFont(title->font()));
    title->setContentsMargins(4, 0, 4, 0);
    title->setAccessibleName(heading);
    title->setAccessibleDescription(QStringLiteral("heading"));
    column->addWidget(title);
    // The box must not be null; from here on the section owns it.
    box->setParent(holder);
    column->addWidget(box);
    return holder;
}

QCheckBox* SettingsLayout::makeSwitch(const QString& accessibleName, const QString& hint, QWidget* parent)
{
    auto* toggle = new QCheckBox(parent);
    // The check box has no text of its own, so this name is what a screen reader can announce.
    toggle->setAccessibleName(accessibleName);
    toggle->setAccessibleDescription(hint);
    toggle->setToolTip(hint);
    toggle->setFocusPolicy(Qt::StrongFocus);
    return toggle;
}

QLabel* SettingsLayout::makeCaption(const QString& text, QWidget* parent)
{
    auto* caption = new QLabel(text, parent);
    caption->setWordWrap(true);
    caption->setFont(calloutFont(caption->font()));
    QPalette palette = caption->palette();
    // The colour is worked out once, from the palette the caption has at creation.
    palette.setColor(QPalette::WindowText, Symbols::secondary(palette));
    caption->setPalette(palette);
    return caption;
}

QString SettingsLayout::keepingMnemonic(const QString& text, const QString& previous)
{
    const qsizetype marker = previous.indexOf(QLatin1Char('&'));
    // Returns the text unmarked when the old one has no marker or ends in it, and leaves a text
    // that already has its own marker alone.
    if (marker < 0 || marker + 1 >= previous.size() || text.contains(QLatin1Char('&')))
        return text;
    const qsizetype at = text.indexOf(previous.at(marker + 1), 0, Qt::CaseInsensitive);
    if (at < 0)
        return text;
    // The first match counts, in either case: "Sa&ve" then "Remove" finds the v at index 4 and
    // gives "Remo&ve".
    return text.left(at) + QLatin1Char('&') + text.mid(at);
}

QFont SettingsLayout::headlineFont(const QFont& body)
{
    QFont font = body;
    font.setBold(true);
    return font;
}

QFont SettingsLayout::subheadlineFont(const QFont& body)
{
    QFont font = body;
    // A font sized in pixels reports a point size of -1 and is returned at its own size. Otherwise
    // 13 pt becomes 11 pt.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    return font;
}

QFont SettingsLayout::calloutFont(const QFont& body)
{
    QFont font = body;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 12.0 / 13.0);
    return font;
}
