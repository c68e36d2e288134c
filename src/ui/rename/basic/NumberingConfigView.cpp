/*
 * Edits the start number and the digit padding of a numbering configuration held behind a binding.
 * Typed text is filtered, parsed and checked for range on each change, and an accepted number is
 * written at once; leaving the field settles whatever was not accepted. Each write made here is
 * followed by configEdited. m_shownStart remembers the start number last seen, so refresh() can
 * tell a change by the host from one made in the field.
 */
#include "ui/rename/basic/NumberingConfigView.h"

#include "platform/Localization.h"
#include "ui/rename/basic/FieldBinding.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

void NumberingStartField::focusOutEvent(QFocusEvent* event)
{
    // The base class finishes its own focus handling first, because the slot behind focusLost may
    // replace the text.
    QLineEdit::focusOutEvent(event);
    emit focusLost();
}

// Goes by code point, so a number stored as a surrogate pair is kept whole. From "a1²b" it keeps
// "1²", since the superscript counts as a number too; parseStart() rejects it later.
QString NumberingConfigView::numericCharacters(const QString& text)
{
    QString kept;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t code = text.at(i).isHighSurrogate() && i + 1 < text.size()
                                  ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                  : char32_t(text.at(i).unicode());
        const qsizetype width = code > 0xFFFF ? 2 : 1;
        if (QChar::isNumber(code))
            kept += text.mid(i, width);
        // The loop itself adds one, so a pair moves on by two units in total.
        i += width - 1;
    }
    return kept;
}

// Accepts one leading sign: "+7" gives 7 and "-3" gives -3, while "+" alone and "12a" give
// nothing. The range is left to the callers.
std::optional<qint64> NumberingConfigView::parseStart(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    if (text.at(0) == QLatin1Char('+') || text.at(0) == QLatin1Char('-'))
        i = 1;
    if (i == text.size())
        return std::nullopt;
    // toLongLong() would also accept surrounding spaces, so the digits are checked one by one
    // beforehand.
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text.at(j) < QLatin1Char('0') || text.at(j) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Also catches a row of digits too long for 64 bits.
    if (!ok)
        return std::nullopt;
    return value;
}

NumberingConfigView::NumberingConfigView(Binding<NumberingConfig> config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config))
{
    setObjectName(QStringLiteral("format.numbering"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto* startRow = new QHBoxLayout;
    startRow->setSpacing(8);
    m_startLabel = new QLabel(this);
    m_field = new NumberingStartField(this);
    m_field->setObjectName(QStringLiteral("format.numbering.startField"));
    m_field->setFixedWidth(50);
    m_field->setAlignment(Qt::AlignCenter);
    m_startLabel->setBuddy(m_field);
    startRow->addWidget(m_startLabel);
    startRow->addWidget(m_field);
    startRow->addStretch(1);
    stack->addLayout(startRow);

    auto* paddingRow = new QHBoxLayout;
    paddingRow->setSpacing(8);
    m_paddingLabel = new QLabel(this);
    const Binding<NumberingConfig::Padding> padding = fieldBinding(m_config, &NumberingConfig::padding);
    // Reading uses the plain padding binding. Writing is wrapped so that configEdited follows once
    // the new padding is stored, and listeners read the new value.
    m_picker = new PaddingPicker(
        Binding<NumberingConfig::Padding>{padding.get,
                                          [this, padding](const NumberingConfig::Padding& value) {
                                              padding.set(value);
                                              emit configEdited();
                                          }},
        QList<NumberingConfig::Padding>(NumberingConfig::allPaddings().begin(), NumberingConfig::allPaddings().end()),
        [](const NumberingConfig::Padding& padding) { return NumberingConfig::localizedLabel(padding); }, std::nullopt,
        this);
    m_picker->setObjectName(QStringLiteral("format.numbering.paddingPicker"));
    m_paddingLabel->setBuddy(m_picker);
    paddingRow->addWidget(m_paddingLabel);
    paddingRow->addWidget(m_picker);
    paddingRow->addStretch(1);
    stack->addLayout(paddingRow);

    connect(m_field, &QLineEdit::textChanged, this, &NumberingConfigView::textChanged);
    connect(m_field, &NumberingStartField::focusLost, this, &NumberingConfigView::focusLost);
    // Giving up the focus leads to focusLost(), so Return and leaving the field settle the entry
    // in the same way.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { m_field->clearFocus(); });
    connect(&Localization::shared(), &Localization::languageChanged, this, &NumberingConfigView::retranslate);

    // When shown: the field holds the start number.
    m_shownStart = m_config.get().startNumber;
    // textChanged() is already connected and runs here, but a start number from 0 to 9999 equals
    // the configured one and is not written again.
    m_field->setText(QString::number(m_shownStart));
    retranslate();
}

void NumberingConfigView::refresh()
{
    const qint64 start = m_config.get().startNumber;
    // Compares with the number last seen, not with the text. A change of the padding alone
    // therefore leaves a field that shows "007" as it is.
    if (start != m_shownStart) {
        m_shownStart = start;
        if (!m_field->hasFocus())
            m_field->setText(QString::number(start));
    }
    m_picker->refresh();
}

void NumberingConfigView::writeStart(qint64 value)
{
    fieldBinding(m_config, &NumberingConfig::startNumber).set(value);
    // Set before the signal, so a refresh() it causes sees no new start number and leaves the
    // user's text alone.
    m_shownStart = value;
    emit configEdited();
}

void NumberingConfigView::textChanged(const QString& text)
{
    const QString kept = numericCharacters(text);
    if (kept != text) {
        m_field->setText(kept); // runs this again with the kept text
        return;
    }
    // An empty field is allowed while typing; the configuration keeps its last number until
    // focusLost() puts it back.
    if (kept.isEmpty())
        return;
    const auto value = parseStart(kept);
    // Typing 12000 writes 1, 12, 120 and 1200 on the way. The last digit exceeds 9999 and is not
    // applied, so on leaving, the field returns to 1200.
    if (!value || *value < 0 || *value > largestStart)
        return;
    if (*value != m_config.get().startNumber)
        writeStart(*value);
}

// An empty or rejected entry is replaced by the configured number. An accepted one stays as typed
// and is written only if it differs.
void NumberingConfigView::focusLost()
{
    const qint64 current = m_config.get().startNumber;
    if (m_field->text().isEmpty()) {
        m_field->setText(QString::number(current));
        return;
    }
    const auto value = parseStart(m_field->text());
    if (value && *value >= 0 && *value <= largestStart) {
        if (*value != current)
            writeStart(*value);
        return;
    }
    m_field->setText(QString::number(current));
}

// Resets the field as well, so an entry that was not yet accepted is lost when the language
// changes.
void NumberingConfigView::retranslate()
{
    const QString start = Localization::text("format.numbering.start", "Start numbering from:");
    m_startLabel->setText(start);
    m_field->setAccessibleName(start);
    const QString padding = Localization::text("format.numbering.padding.label", "Digits in chapter number:");
    m_paddingLabel->setText(padding);
    m_picker->setAccessibilityLabel(padding);
    // Rebuilt in the new language: the field shows the start number again.
    m_shownStart = m_config.get().startNumber;
    m_field->setText(QString::number(m_shownStart));
    m_picker->refresh();
}
