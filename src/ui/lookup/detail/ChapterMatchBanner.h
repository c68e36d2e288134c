#pragma once

// The chapter-match card at the top of the chapters section: a semibold
// verdict title, the lines behind it (numbers in semibold, a divider before
// the closing advice), an optional tip with a lightbulb, and at its trailing
// edge the verdict's symbol in green or orange over the match-help button.
// It draws a ChapterMatchVerdict and decides nothing itself; with no chapters
// found it hides.

#include "ui/lookup/detail/ChapterMatchVerdict.h"
#include "ui/lookup/detail/LookupSymbols.h"

#include <QWidget>

class LookupHelpButton;
class LookupSymbolView;
class QLabel;
class QVBoxLayout;

// Paints the detail pane's card chrome (rounded corners of 10 px on the
// control background, a 1 px separator border just inside the edge) behind a
// widget's children.
class LookupCard : public QWidget {
    Q_OBJECT
public:
    explicit LookupCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ChapterMatchBanner : public LookupCard {
    Q_OBJECT
public:
    static constexpr int minimumBannerHeight = 48 + 24;

    explicit ChapterMatchBanner(QWidget* parent = nullptr);

    void setVerdict(const ChapterMatchVerdict& verdict);
    const ChapterMatchVerdict& verdict() const { return m_verdict; }

    // The tint's colour in this palette (green or orange).
    static QColor tintColor(BannerTint tint, const QPalette& palette);
    static LookupSymbol symbolFor(BannerSymbol symbol);

    QLabel* titleLabel() const { return m_title; }
    // The line labels, in order (the tip's label last when there is one).
    QList<QLabel*> lineLabels() const { return m_lineLabels; }
    // The dividers drawn between lines.
    int dividerCount() const { return m_dividerCount; }
    LookupSymbolView* symbolView() const { return m_symbol; }
    LookupHelpButton* matchHelpButton() const { return m_help; }
    QWidget* textColumn() const { return m_textColumn; }

    // Never shorter than its wrapped text at its width (and 72 points at least).
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    ChapterMatchVerdict m_verdict;
    bool m_hasVerdict = false;
    QWidget* m_textColumn;
    QVBoxLayout* m_textLayout;
    QLabel* m_title;
    QList<QWidget*> m_rows;
    QList<QLabel*> m_lineLabels;
    int m_dividerCount = 0;
    LookupSymbolView* m_symbol;
    LookupHelpButton* m_help;
};
