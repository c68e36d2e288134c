/*
 * Shows a title above a row of buttons, one per format variable, that can be clicked or dragged
 * into the template. A click hands the variable to the callback; moving far enough with the button
 * held starts a drag carrying the variable's stored form under the private type that
 * TemplateBuilderTextView accepts. Labels and widths are fixed when a button is made, so a new
 * numbering configuration or language replaces the whole row. All buttons share one optional drag
 * runner, which takes the place of QDrag when set.
 */
#include "ui/rename/basic/VariablesPaletteView.h"

#include "platform/Localization.h"
#include "ui/components/Symbols.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Returned by reference so that setDragRunner can assign to the single instance, which is created
// on first use.
DraggableVariableButton::DragRunner& paletteDragRunner()
{
    static DraggableVariableButton::DragRunner runner;
    return runner;
}

// Draws both the button and its drag picture. It uses the application font, the same one the
// constructor measures with; a different font here would no longer fit the fixed width.
void paintPaletteButton(QPainter& painter, const QRectF& bounds, const QString& label, const QColor& fill)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(bounds, 8, 8);
    painter.fillPath(path, fill);
    const QFont font = QApplication::font();
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(label), metrics.height());
    const QRectF textRect(bounds.x() + (bounds.width() - size.width()) / 2,
                          bounds.y() + (bounds.height() - size.height()) / 2, size.width(), size.height());
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, label);
}

QColor paletteButtonFill(const QPalette& palette, bool highlighted)
{
    if (highlighted)
        return QColor(142, 142, 147); // the system grey
    // The tertiary label colour, made opaque enough to carry white text.
    const bool dark = palette.color(QPalette::Window).lightnessF() < 0.5;
    return dark ? QColor(110, 110, 115) : QColor(150, 150, 155);
}

} // namespace

DraggableVariableButton::DraggableVariableButton(FormatVariable variable,
                                                 std::function<void(const FormatVariable&)> onAddVariable,
                                                 QWidget* parent)
    : QAbstractButton(parent), m_variable(std::move(variable)), m_onAddVariable(std::move(onAddVariable))
{
    const QString label = m_variable.localizedName();
    setObjectName(QStringLiteral("format.palette.") + m_variable.caseName());
    const QFontMetricsF metrics(QApplication::font());
    // Leaves 8 on each side of the label and rounds up: a label 83.4 wide gives 99.4 and so a
    // width of 100.
    m_size = QSize(int(std::ceil(metrics.horizontalAdvance(label) + 16)), buttonHeight);
    setFixedSize(m_size);
    // The text it paints, so whoever reads its text finds it.
    setText(label);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(label);
    setAccessibleDescription(
        Localization::text("format.palette.button.help", "Click to insert at cursor", "Accessibility help for palette button"));
    // Space and the keyboard click insert like a mouse click.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onAddVariable)
            m_onAddVariable(m_variable);
    });
}

void DraggableVariableButton::setDragRunner(DragRunner runner)
{
    // Applies to every button at once; an empty runner brings QDrag back.
    paletteDragRunner() = std::move(runner);
}

void DraggableVariableButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Kept in window coordinates, which startDrag converts back for the hot spot. A new press
    // overwrites the point and the drag flag, so a drag whose release did not reach the button
    // leaves nothing behind.
    m_mouseDownPoint = event->scenePosition();
    m_isDragging = false;
    setDown(true);
    update();
    event->accept();
}

void DraggableVariableButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_mouseDownPoint || m_isDragging)
        return;
    const QPointF delta = event->scenePosition() - *m_mouseDownPoint;
    // The straight distance counts, so 3 across and 4 down is 5. A distance equal to the threshold
    // is still a click.
    if (std::hypot(delta.x(), delta.y()) <= dragThreshold)
        return;
    // Set before startDrag(), because exec() runs an event loop of its own and a further move must
    // not start a second drag.
    m_isDragging = true;
    setDown(false);
    update();
    startDrag();
}

void DraggableVariableButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    setDown(false);
    update();
    // Decided before the state is cleared. The callback comes last, as it may lead to the row
    // being replaced, and no member is touched after it.
    const bool click = !m_isDragging && m_mouseDownPoint.has_value();
    m_mouseDownPoint.reset();
    m_isDragging = false;
    if (click && m_onAddVariable)
        m_onAddVariable(m_variable);
}

QImage DraggableVariableButton::dragImage() const
{
    const qreal ratio = devicePixelRatioF();
    // The image has device pixels but is painted in logical units: at ratio 2, a button 100 wide
    // gets 200 columns and is still drawn as 100.
    QImage image(m_size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, which would show outside the rounded corners.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintPaletteButton(painter, QRectF(QPointF(0, 0), QSizeF(m_size)), m_variable.localizedName(),
                       paletteButtonFill(palette(), false));
    return image;
}

void DraggableVariableButton::startDrag()
{
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(FormatVariable::pasteboardType), m_variable.pasteboardData());
    if (paletteDragRunner()) {
        paletteDragRunner()(this, data);
        // The runner may use the data during the call only. On the other path setMimeData() gives
        // it to the QDrag, which Qt deletes after the drag.
        delete data;
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(QPixmap::fromImage(dragImage()));
    if (m_mouseDownPoint)
        drag->setHotSpot(mapFromGlobal(window()->mapToGlobal(m_mouseDownPoint->toPoint())));
    drag->exec(Qt::CopyAction);
}

void DraggableVariableButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintPaletteButton(painter, QRectF(rect()), m_variable.localizedName(), paletteButtonFill(palette(), isDown()));
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The pen is 1.5 wide and centred on its path, so an inset of 0.75 keeps the whole ring
        // inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    }
}

VariableButtonsView::VariableButtonsView(const QList<FormatVariable>& variables,
                                         std::function<void(const FormatVariable&)> onAddVariable, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("format.palette.row"));
    for (const FormatVariable& variable : variables)
        m_buttons << new DraggableVariableButton(variable, onAddVariable, this);
    // The row never wraps: its window is at least as wide as its buttons.
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

// Each button adds its width and a gap of 8, and the gap after the last is taken off: widths 60
// and 80 give 68 + 88 - 8 = 148. An empty row gives 0 instead of -8.
QSize VariableButtonsView::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const DraggableVariableButton* button : m_buttons) {
        width += button->width() + 8;
        height = qMax(height, button->height());
    }
    return QSize(qMax(0, width - 8), height);
}

void VariableButtonsView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    int x = 0;
    for (DraggableVariableButton* button : m_buttons) {
        // Buttons are placed by hand, aligned to the bottom edge. The gap must match the one in
        // sizeHint(), or the row would not fit its own hint.
        button->move(x, height() - button->height());
        x += button->width() + 8;
    }
}

// The list order is the order on screen. The last two variables contain the configuration, which
// is why a change of it needs new buttons.
QList<FormatVariable> VariablesPaletteView::paletteVariables(const NumberingConfig& config)
{
    return {FormatVariable::bookTitle(), FormatVariable::chapterName(), FormatVariable::chapterNumber(config),
            FormatVariable::chapterCount(config)};
}

VariablesPaletteView::VariablesPaletteView(Binding<NumberingConfig> numberingConfig,
                                           std::function<void(const FormatVariable&)> onAddVariable, QWidget* parent)
    : QWidget(parent), m_numberingConfig(std::move(numberingConfig)), m_onAddVariable(std::move(onAddVariable))
{
    setObjectName(QStringLiteral("format.palette"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    m_title = new QLabel(this);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);
    stack->addWidget(m_title);
    m_rowHolder = new QWidget(this);
    m_rowHolder->setFixedHeight(rowHeight);
    auto* holderLayout = new QHBoxLayout(m_rowHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_rowHolder);

    connect(&Localization::shared(), &Localization::languageChanged, this, &VariablesPaletteView::retranslate);
    // Also builds the first row, so the title and the row holder with its layout must exist by
    // now.
    retranslate();
}

void VariablesPaletteView::refresh()
{
    // The identity joins the configuration's hash and the language. While it is unchanged the
    // buttons stay, so a press or drag in progress is not cut off by a refresh.
    const QString identity = QString::number(m_numberingConfig.get().hashValue()) + QLatin1Char('-')
                             + Localization::shared().language();
    if (identity != m_rowIdentity)
        rebuildRow();
}

void VariablesPaletteView::rebuildRow()
{
    // Must be composed exactly as in refresh(); otherwise each refresh would see a difference and
    // rebuild the row.
    m_rowIdentity = QString::number(m_numberingConfig.get().hashValue()) + QLatin1Char('-')
                    + Localization::shared().language();
    if (m_row) {
        // The old row may be delivering the click that led here.
        m_row->hide();
        // Detached at once, so the holder does not lay out the old row beside the new one while
        // its deletion waits for the event loop.
        m_row->setParent(nullptr);
        m_row->deleteLater();
    }
    m_row = new VariableButtonsView(paletteVariables(m_numberingConfig.get()), m_onAddVariable, m_rowHolder);
    m_rowHolder->layout()->addWidget(m_row);
    m_row->show();
}

void VariablesPaletteView::retranslate()
{
    m_title->setText(Localization::text("format.variables.title", "Elements", "Variables palette title"));
    // Rebuilt without comparing identities, because the buttons took their labels, widths and
    // accessible texts when they were made.
    rebuildRow();
}
