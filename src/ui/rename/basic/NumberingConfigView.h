#pragma once

#include "titles/ChapterFormatTemplate.h"
#include "ui/rename/basic/MinimalistPicker.h"

#include <QLineEdit>
#include <QWidget>

#include <optional>

class QLabel;

// The start field of the numbering settings: reports the loss of the focus.
class NumberingStartField : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void focusLost();

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

// "Start numbering from:" and "Digits in chapter number:". The start field
// keeps only numeric characters, applies every ASCII number from 0 to 9999
// while the user types, and on leaving shows the accepted number or, after a
// rejected entry, the configuration's start number. The padding is chosen
// with the picker. The style is never touched.
class NumberingConfigView : public QWidget {
    Q_OBJECT
public:
    using PaddingPicker = MinimalistPicker<NumberingConfig::Padding>;
    static constexpr qint64 largestStart = 9999;

    explicit NumberingConfigView(Binding<NumberingConfig> config, QWidget* parent = nullptr);

    // Reads the configuration again: a changed start number shows in the
    // field unless the field has the focus.
    void refresh();

    NumberingStartField* startField() const { return m_field; }
    PaddingPicker* paddingPicker() const { return m_picker; }

    // The characters of `text` that are numbers (of any script), in order.
    static QString numericCharacters(const QString& text);
    // A base-10 number of ASCII digits, or nothing.
    static std::optional<qint64> parseStart(const QString& text);

signals:
    // The configuration was written (a start number or a padding).
    void configEdited();

private:
    void textChanged(const QString& text);
    void focusLost();
    void writeStart(qint64 value);
    void retranslate();

    Binding<NumberingConfig> m_config;
    QLabel* m_startLabel = nullptr;
    QLabel* m_paddingLabel = nullptr;
    NumberingStartField* m_field = nullptr;
    PaddingPicker* m_picker = nullptr;
    qint64 m_shownStart = 0;
};
