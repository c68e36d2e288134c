/*
 * Builds the shared pieces of the export screens and keeps their sizes in step with their content.
 * Layout changes travel two ways: the scroll area raises its own minimum width with its content,
 * and the size reporter filters the content's events and passes the measured size to a callback.
 * The source and output box keeps its row data, so it can choose again between one and two lines
 * at every width. Widgets are owned through Qt parents, and the returned pointers are only for
 * use.
 */
#include "ui/export/window/ScreenParts.h"

#include "platform/Localization.h"
#include "ui/components/Symbols.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The content never scrolls sideways: the area is at least as wide as the
// content's smallest width (a row of cards in the widest language), and the
// window around it grows to hold it.
class ContentWideScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // The base hint does not follow the content's minimum width, so the larger of the two is
    // taken. With the bars off and no frame, as makeScrollingContent sets it up, a content minimum
    // of 420 gives at least 420.
    QSize minimumSizeHint() const override
    {
        QSize hint = QScrollArea::minimumSizeHint();
        if (const QWidget* content = widget()) {
            int width = content->minimumSizeHint().width();
            if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
                width += verticalScrollBar()->sizeHint().width();
            hint.setWidth(std::max(hint.width(), width + 2 * frameWidth()));
        }
        return hint;
    }

    // The content's layout changed: so may its smallest width.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // QScrollArea filters its widget's events itself, so this override needs no installation
        // of its own, but it must pass every event on to the base or resizing of the content stops
        // working.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            const int width = widget()->minimumSizeHint().width();
            if (width != m_contentWidth) {
                // Starting from -1, the first layout request always counts as a change. Later ones
                // reach the parent layout only when the width differs, which spares needless
                // passes.
                m_contentWidth = width;
                updateGeometry();
            }
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    int m_contentWidth = -1;
};

} // namespace

namespace ScreenParts {

int percentOf(double fraction)
{
    const double value = fraction * 100.0;
    // A fraction such as 0/0 is NaN and would otherwise reach the cast.
    if (!std::isfinite(value))
        return 0;
    // Casting a double outside the int range is undefined, hence the clamp first: a fraction of
    // 1e10 ends at 2147483647.
    return static_cast<int>(std::trunc(std::clamp(value, -2147483648.0, 2147483647.0)));
}

QString percentText(int percent)
{
    // The localized format is filled by plain replacement, not printf: 45 turns "%d%%" into "45%%"
    // and then "45%". A translation may move the sign but must keep %d.
    return Localization::text("export.progress.percentage", "%d%%", "Progress percentage format")
        .replace(QLatin1String("%d"), QString::number(percent))
        .replace(QLatin1String("%%"), QLatin1String("%"));
}

QString joinedDetails(const QStringList& parts)
{
    return parts.join(QStringLiteral("\u00A0\u2022 "));
}

QPushButton* addHiddenCancelButton(QWidget* screen, std::function<void()> onActivate)
{
    auto* button = new QPushButton(screen);
    button->setObjectName(QStringLiteral("hiddenCancel"));
    // Qt does not fire the shortcut of a hidden widget, so the button is shrunk to nothing instead
    // of being hidden.
    button->setShortcut(QKeySequence(Qt::Key_Escape));
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(0, 0);
    button->setFlat(true);
    button->setAccessibleName(QString());
    button->setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(button, &QPushButton::clicked, screen, [onActivate] {
        if (onActivate)
            onActivate();
    });
    return button;
}

ScrollingContent makeScrollingContent(QWidget* parent, const QString& scrollName, const QString& contentName)
{
    auto* scroll = new ContentWideScrollArea(parent);
    if (!scrollName.isEmpty())
        scroll->setObjectName(scrollName);
    scroll->setFrameShape(QFrame::NoFrame);
    // This relies on the minimum width hint above: if the window were narrower than the content,
    // its side would be cut off with no bar to show it.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // Without scroll bars the area itself is no stop: Tab goes to the
    // controls inside, and the area follows them.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    if (!contentName.isEmpty())
        content->setObjectName(contentName);
    // The scroll area takes ownership of the content here; the caller fills it through the
    // returned pointer.
    scroll->setWidget(content);
    return {scroll, content};
}

} // namespace ScreenParts

// Being a child of the content, the reporter is destroyed with it and needs no separate cleanup.
ContentSizeReporter::ContentSizeReporter(QWidget* content, std::function<void(QSize)> onSizeChange)
    : QObject(content), m_content(content), m_onSizeChange(std::move(onSizeChange))
{
    content->installEventFilter(this);
}

QSize ContentSizeReporter::measured() const
{
    if (!m_content)
        return {};
    const int width = m_content->width();
    int height = m_content->sizeHint().height();
    // When wrapped text makes the height depend on the width, the size hint may assume another
    // width, so the layout is asked for the current one.
    if (QLayout* layout = m_content->layout(); layout && layout->hasHeightForWidth())
        height = layout->totalHeightForWidth(width);
    return {width, height};
}

void ContentSizeReporter::report(bool evenIfUnchanged)
{
    const QSize size = measured();
    if (!evenIfUnchanged && m_last == size)
        return;
    // Stored before the callback runs, so a report made from within it compares against the new
    // size.
    m_last = size;
    if (m_onSizeChange)
        m_onSizeChange(size);
}

bool ContentSizeReporter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content) {
        switch (event->type()) {
        case QEvent::Show:
            // Becoming visible reports at once, even at an unchanged size, which also covers
            // changes skipped while the content was hidden.
            report(true);
            break;
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            // After the layout has settled.
            if (!m_queued) {
                // A burst of resize and layout events shares one queued report. The flag is
                // cleared before reporting, so events caused by the callback can queue another.
                m_queued = true;
                QTimer::singleShot(0, this, [this] {
                    m_queued = false;
                    if (m_content && m_content->isVisible())
                        report(false);
                });
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

SourceOutputBox::SourceOutputBox(const Row& source, const Row& output, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("export.sourceOutput"));
    setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6 + 4, 4 + 4, 6 + 4, 4 + 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const QString names[2] = {QStringLiteral("source"), QStringLiteral("output")};
    for (int i = 0; i < 2; ++i) {
        auto& r = m_rows[i];
        r.heading = new QLabel(i == 0 ? Localization::text("export.progress.source", "Source", "Source label")
                                      : Localization::text("export.progress.output", "Output", "Output label"),
                               this);
        r.heading->setObjectName(QStringLiteral("export.io.%1.heading").arg(names[i]));
        r.values = new QLabel(this);
        r.values->setObjectName(QStringLiteral("export.io.%1.values").arg(names[i]));
        r.values->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        r.values->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont f = r.values->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        r.values->setFont(f);
        r.values->setMinimumWidth(0);
        // The text's width is kept out of the layout. Otherwise a long line would widen the box
        // and always seem to fit.
        r.values->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Rows 0 and 2 hold the values; row 1 is left for the divider.
        const int gridRow = i == 0 ? 0 : 2;
        grid->addWidget(r.heading, gridRow, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(r.values, gridRow, 1);
    }
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    grid->addWidget(divider, 1, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    // Comes last because it writes into the labels created above.
    setRows(source, output);
}

void SourceOutputBox::setRows(const Row& source, const Row& output)
{
    m_rows[0].row = source;
    m_rows[1].row = output;
    layoutValues();
}

// Row 0 is the source and row 1 the output. The answer is the one stored by the latest
// layoutValues, not a new measurement.
bool SourceOutputBox::isTwoLine(int row) const
{
    return row >= 0 && row < 2 && m_rows[row].twoLines;
}

void SourceOutputBox::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    layoutValues();
}

void SourceOutputBox::layoutValues()
{
    for (auto& r : m_rows) {
        const QString details = ScreenParts::joinedDetails(r.row.details);
        const QString oneLine = r.row.format + QStringLiteral("\u00A0\u2022 ") + details;
        const int available = r.values->width() > 0 ? r.values->width() : width() / 2;
        // The one-line form is measured in the label's own reduced font. At 150 pixels, a text of
        // 150 stays on one line and one of 151 is split after the format.
        const bool fits = r.values->fontMetrics().horizontalAdvance(oneLine) <= available;
        const bool twoLines = !fits;
        const QString text = twoLines ? r.row.format + QLatin1Char('\n') + details : oneLine;
        // Setting a label's text can request a new layout, so an unchanged text is left alone
        // during resizing.
        if (r.values->text() != text)
            r.values->setText(text);
        r.twoLines = twoLines;
    }
}
