#pragma once

// The building blocks of the settings tabs: the titled row with its control
// at the right (SettingsBlockWithToggle), group boxes with dividers between
// their rows, titled sections, captions and the small switch.

#include <QCheckBox>
#include <QLabel>
#include <QList>
#include <QWidget>

// A wrapping label that shows at most `maxLines` lines and cuts the rest with
// an ellipsis (at the end, the start or the middle of the text).
class LineLimitedLabel : public QLabel {
    Q_OBJECT
public:
    enum class Truncation { head, middle, tail };

    LineLimitedLabel(QString text, int maxLines, Truncation truncation, QWidget* parent = nullptr);

    QString fullText() const { return m_fullText; }
    void setFullText(const QString& text);
    // The text shown at `width`: whole when it fits `maxLines` lines.
    QString fittedText(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_fullText;
    int m_maxLines;
    Truncation m_truncation;
};

// The row layout: the title (and the subtitle when not empty) at the left, a
// spacer of at least 16 px, the row's control at the right. The texts form one
// accessible element: the title, or "title, subtitle".
class SettingsBlockWithToggle : public QWidget {
    Q_OBJECT
public:
    SettingsBlockWithToggle(const QString& title, const QString& subtitle,
                            LineLimitedLabel::Truncation subtitleTruncation, QWidget* control,
                            QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    LineLimitedLabel* subtitleLabel() const { return m_subtitle; }
    QWidget* textColumn() const { return m_texts; }
    QWidget* control() const { return m_control; }
    // Places the row's control (for rows whose control needs the row first).
    void setControl(QWidget* control);

    static QString accessibleText(const QString& title, const QString& subtitle);

private:
    QLabel* m_title = nullptr;
    LineLimitedLabel* m_subtitle = nullptr;
    QWidget* m_texts = nullptr;
    QWidget* m_control = nullptr;
    class QHBoxLayout* m_row = nullptr;
};

namespace SettingsLayout {

// Insets of a row in a group box (first, middle, last; a single row 10/8/10/8).
QMargins rowInsets(int index, int count);
// A box around `rows`, a divider (padded 8 at the sides) between each two.
QWidget* groupBox(const QList<QWidget*>& rows, QWidget* parent = nullptr);
// A heading above a group box.
QWidget* section(const QString& heading, QWidget* box, QWidget* parent = nullptr);

// A switch without visible text (a check box; its label is empty), with the
// accessible name and hint given.
QCheckBox* makeSwitch(const QString& accessibleName, const QString& hint, QWidget* parent = nullptr);
// The secondary, wrapping caption under a title.
QLabel* makeCaption(const QString& text, QWidget* parent = nullptr);

// `text` carrying the mnemonic letter of `previous` ("&Choose…" then
// "Change…" gives "&Change…"); `text` as it is when the letter is not in it.
QString keepingMnemonic(const QString& text, const QString& previous);

// The fonts of the tabs.
QFont headlineFont(const QFont& body);
QFont subheadlineFont(const QFont& body);
QFont calloutFont(const QFont& body);

} // namespace SettingsLayout
