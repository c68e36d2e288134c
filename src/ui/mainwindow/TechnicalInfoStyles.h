#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class AppearancePrefs;
class QPainter;
class QPalette;
class QVariantAnimation;

// The text colour of a technical summary line: slightly dimmed while the
// summary is still being gathered.
namespace TechInfoForeground {
QColor color(const QPalette& palette, bool dark, bool isDimmed);
}

// A soft light band that sweeps across a line of text again and again while
// it is active (the values are still loading). Light and shade fall only on
// the drawn glyphs. Under Reduce Motion the band stands still at its start.
class Shimmer : public QObject {
    Q_OBJECT
public:
    static constexpr double startPhase = -1.0;
    static constexpr double endPhase = 1.2;
    static constexpr int sweepMilliseconds = 1250;

    // `host` is repainted as the band moves.
    explicit Shimmer(QWidget* host, AppearancePrefs* appearance = nullptr);

    bool isActive() const { return m_active; }
    void setActive(bool active);
    double phase() const { return m_phase; }
    bool isAnimating() const;

    // Lays the bands over `content` (the line as drawn, transparent around
    // the glyphs) and returns the result.
    QImage apply(const QImage& content, bool dark) const;

    // Starts the sweep again from its start (the band layer was shown).
    void restart();

private:
    QPointer<QWidget> m_host;
    QPointer<AppearancePrefs> m_appearance;
    bool m_active = false;
    double m_phase = startPhase;
    QVariantAnimation* m_sweep = nullptr;
};

// A line of text in the subheadline font, with a colour of its own and a
// shimmer. Where it is narrower than its text, the text goes on on a further
// line after one of its " • " separators; only a part wider than the line is
// truncated at its tail.
class ShimmerTextLine : public QWidget {
    Q_OBJECT
public:
    explicit ShimmerTextLine(QWidget* parent = nullptr, AppearancePrefs* appearance = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    // The colour the text is drawn in (the foreground style).
    virtual QColor textColor() const;
    double textOpacity() const { return m_opacity; }
    Shimmer* shimmer() const { return m_shimmer; }
    void setShimmerActive(bool active);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The text as it is drawn at `width`, line by line.
    QStringList linesAt(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool dark() const;
    void setTextOpacity(double opacity);
    // Whether assistive technology skips the line.
    virtual bool hiddenFromAccessibility() const { return false; }

    QPointer<AppearancePrefs> m_appearance;

private:
    QString m_text;
    double m_opacity = 1.0;
    Shimmer* m_shimmer = nullptr;
};

// A summary line of the book header: TechInfoForeground's colour, dimmed and
// shimmering while the summary loads.
class TechInfoLine : public ShimmerTextLine {
    Q_OBJECT
public:
    explicit TechInfoLine(QWidget* parent = nullptr, AppearancePrefs* appearance = nullptr);

    bool isDimmed() const { return m_dimmed; }
    // Dimmed and shimmering go together in the header.
    void setLoading(bool loading);
    QColor textColor() const override;

private:
    bool m_dimmed = false;
};

// A grey placeholder line ("Duration • Chapters • File Size") that can carry
// the shimmer; hidden from assistive technology while it shimmers.
class ShimmeringPlaceholder : public ShimmerTextLine {
    Q_OBJECT
public:
    explicit ShimmeringPlaceholder(QWidget* parent = nullptr, AppearancePrefs* appearance = nullptr);

    void setActive(bool active);
    bool isActive() const;
    // Whether assistive technology reads the line.
    bool isAccessible() const;
    QColor textColor() const override;
    // The placeholder names the facts to come in a few words: it keeps them
    // whole, where a line of facts may elide.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void changeEvent(QEvent* event) override;
    bool hiddenFromAccessibility() const override { return isActive(); }
};
