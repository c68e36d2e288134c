#pragma once

#include <QList>
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <QWidget>

class QGraphicsOpacityEffect;

// One symbol of a cheat sheet: what its chip shows, what a click inserts,
// what it does, and the field it belongs to.
struct RegexToken {
    enum class Target { find, replace };

    QString label;
    QString insert;
    // The help's text key and English text.
    const char* helpKey = nullptr;
    const char* helpEnglish = nullptr;
    Target target = Target::find;

    friend bool operator==(const RegexToken&, const RegexToken&) = default;

    // The help in the interface language now.
    QString help() const;

    // The 21 pattern symbols and the 6 replacement symbols, made once.
    static const QList<RegexToken>& findTokens();
    static const QList<RegexToken>& replaceTokens();
};

// A chip: the symbol in a small fixed-pitch font; reports the pointer entering it.
class RegexChip : public QPushButton {
    Q_OBJECT
public:
    static constexpr int minimumHeight = 28;

    RegexChip(RegexToken token, QWidget* parent = nullptr);
    const RegexToken& token() const { return m_token; }

signals:
    void hovered(const RegexToken& token);

protected:
    void enterEvent(QEnterEvent* event) override;

private:
    // The help and the accessible texts, in the interface language now.
    void retranslate();

    RegexToken m_token;
};

// A grid of chips: as many columns as fit at 44 px or more each, 4 px apart,
// sharing the width; rows 4 px apart. Dimmed and inert while regular
// expressions are off. Reports the pointer leaving the sheet as a whole.
class RegexCheatSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumColumnWidth = 44;
    static constexpr int gap = 4;

    explicit RegexCheatSheet(const QList<RegexToken>& tokens, QWidget* parent = nullptr);

    const QList<RegexChip*>& chips() const { return m_chips; }
    RegexChip* chip(const QString& label) const;
    RegexToken::Target column() const { return m_column; }
    int columnCount() const { return columnsFor(width()); }
    static int columnsFor(int width);

    // Full opacity and clickable while on; 0.4 and disabled while off.
    void setRegexEnabled(bool on);
    double opacity() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void chipHovered(const RegexToken& token);
    void chipClicked(const RegexToken& token);
    void sheetLeft(RegexToken::Target column);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void layoutChips();

    QList<RegexChip*> m_chips;
    RegexToken::Target m_column = RegexToken::Target::find;
    QGraphicsOpacityEffect* m_dim = nullptr;
};

// The info button of the regex options row: "info.circle" in a 28 x 28 frame.
class RegexInfoButton : public QToolButton {
    Q_OBJECT
public:
    explicit RegexInfoButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(28, 28); }
    void retranslate();
};

// The texts of the regular-expression info popover.
struct RegexInfoTexts {
    static QString title();
    static QString body();
};
