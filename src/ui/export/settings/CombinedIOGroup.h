#pragma once

// The source-to-output panel of the Custom tab: a "Source" and an "Output"
// row, each a coloured symbol, a title and one line of values (format, then
// bit rate, sample rate, channels and size). The values stand on one line
// while they fit the width the title leaves, else on two right-aligned lines
// (format above details); each row decides on its own. A pure view over ten
// ready-made texts.

#include <QColor>
#include <QFrame>
#include <QLabel>

#include <optional>
#include <utility>

// The coloured symbol at the start of a row ("square.3.layers.3d" or "book").
class IconBox : public QWidget {
public:
    using Palette = std::optional<std::pair<QColor, QColor>>;
    IconBox(const QString& systemName, Palette palette, QWidget* parent = nullptr);

    QString systemName() const { return m_systemName; }
    QSize sizeHint() const override { return QSize(20, 18); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_systemName;
    Palette m_palette;
};

// The value column: one line when it fits the width, else two.
class IOValueColumn : public QLabel {
public:
    explicit IOValueColumn(QWidget* parent = nullptr);

    void setValues(const QString& format, const QString& details);
    QString format() const { return m_format; }
    QString details() const { return m_details; }
    // The one-line text: format, separator, details.
    QString oneLineText() const;
    bool isTwoLines() const { return m_twoLines; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void choose();

    QString m_format;
    QString m_details;
    bool m_twoLines = false;
};

class CombinedIOGroup : public QFrame {
public:
    struct Texts {
        QString inputFormat;
        QString inputBitrate;
        QString inputSampleRate;
        QString inputChannels;
        QString inputSize;
        QString outputFormat;
        QString outputBitrate;
        QString outputSampleRate;
        QString outputChannels;
        QString outputSize;
        bool operator==(const Texts&) const = default;
    };

    // No-break space, bullet, space: a line breaks only after a bullet.
    static QString separator() { return QStringLiteral("\u00A0\u2022 "); }
    static QString joinDetails(const QStringList& parts) { return parts.join(separator()); }

    explicit CombinedIOGroup(QWidget* parent = nullptr);

    void setTexts(const Texts& texts);
    const Texts& texts() const { return m_texts; }
    IOValueColumn* sourceValues() const { return m_sourceValues; }
    IOValueColumn* outputValues() const { return m_outputValues; }

    // An icon box and a title, 6 px apart.
    static QWidget* rowLabel(const QString& systemName, IconBox::Palette palette, const QString& title,
                             QWidget* parent);
    // Two plain texts, the first above the second.
    static QWidget* valueTexts(const QString& first, const QString& second, QWidget* parent);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyValueStyle();

    Texts m_texts;
    IOValueColumn* m_sourceValues;
    IOValueColumn* m_outputValues;
};
