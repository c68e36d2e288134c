#pragma once

// One row of the batch rename preview: the chapter's title now on the left
// and, when it changes, an arrow and the new title on the right. Characters
// the rename removes are tinted on the left, inserted ones on the right
// (orange and green; with Differentiate Without Color also struck out and
// underlined). Long titles are shortened in the middle; the full title is in
// the tooltip. The row never computes a diff: it is handed the cached one.

#include "ui/rename/PreviewDiff.h"

#include <QColor>
#include <QWidget>

#include <optional>

class AppearancePrefs;
class QLabel;
class QPainter;

// How one title of a row is drawn: its text, the characters tinted and the colours.
struct PreviewTitleLook {
    QString text;
    QSet<int> tinted; // positions in characters
    QColor base;
    QColor tint;
    bool secondMark = false;
    bool removal = false;
};

// How a whole row is drawn: the title now and, when it changes, the arrow and the new title.
struct PreviewRowLook {
    bool changed = false;
    PreviewTitleLook original;
    PreviewTitleLook transformed;
    QColor arrow;
};

// A one-line title drawn character by character, tinted where asked and
// shortened in the middle when it does not fit.
class PreviewTitleText : public QWidget {
    Q_OBJECT
public:
    explicit PreviewTitleText(QWidget* parent = nullptr);

    // The title as `look` has it: its tinted positions (in characters) drawn
    // in its tint, all others in its base colour.
    void setContent(const PreviewTitleLook& look);

    QString text() const { return m_look.text; }
    const QSet<int>& tinted() const { return m_look.tinted; }
    // The text as drawn at the current width ("…" in the middle when shortened).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Draws `look` into `rect` in the painter's font, shortened in the middle
    // when it does not fit (the preview list draws its rows with it too).
    static void paint(QPainter& painter, const QRect& rect, const PreviewTitleLook& look,
                      const QStringList& characters);
    // `text` as drawn in `width` with `metrics` ("…" in the middle when shortened).
    static QString shown(const QFontMetrics& metrics, const QString& text, const QStringList& characters, int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // How many characters of the beginning and of the end fit beside "…".
    static std::pair<int, int> fitting(const QFontMetrics& metrics, const QString& text,
                                       const QStringList& characters, int width);

    PreviewTitleLook m_look;
    QStringList m_characters;
};

class PreviewRowView : public QWidget {
    Q_OBJECT
public:
    using CharacterDiff = ::CharacterDiff;

    PreviewRowView(const QString& original, const QString& transformed, bool useCharacterDiff,
                   std::optional<CharacterDiff> precomputedDiff, QWidget* parent = nullptr,
                   AppearancePrefs* appearance = nullptr);

    static std::optional<CharacterDiff> computeDiff(const QString& original, const QString& transformed,
                                                    bool regexMode)
    {
        return PreviewDiff::computeDiff(original, transformed, regexMode);
    }
    static QString accessibilityText(const QString& original, const QString& transformed);
    // How a row of these titles is drawn in `palette`.
    static PreviewRowLook look(const QString& original, const QString& transformed, bool useCharacterDiff,
                               const std::optional<CharacterDiff>& diff, const QPalette& palette,
                               bool differentiateWithoutColor);
    // The fonts of the titles: the new title's is of medium weight.
    static QFont titleFont(bool transformed);
    static QFont arrowFont(const QFont& base);
    static QColor removalHighlight(bool dark);
    static QColor insertionHighlight(bool dark);

    bool hasChanged() const;
    PreviewTitleText* originalText() const { return m_originalText; }
    PreviewTitleText* transformedText() const { return m_transformedText; } // none when unchanged
    QLabel* arrow() const { return m_arrow; }                               // none when unchanged

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QString m_original;
    QString m_transformed;
    bool m_useCharacterDiff;
    std::optional<CharacterDiff> m_diff;
    AppearancePrefs* m_appearance;
    PreviewTitleText* m_originalText = nullptr;
    PreviewTitleText* m_transformedText = nullptr;
    QLabel* m_arrow = nullptr;
};
