#pragma once

#include <QFont>
#include <QIcon>
#include <QPushButton>
#include <QString>
#include <QUrl>

#include <optional>

class QLabel;
class QWidget;

// What the About and Third-Party Components windows share: their text
// styles, their small symbols and the opening of their links.
namespace AboutStyle {

// Text styles, sized from the application font as the platform's styles are
// from a 13 px body: caption 10, callout 12, headline bold 13, second caption 11.
QFont caption(const QFont& base);
QFont callout(const QFont& base);
QFont headline(const QFont& base);
QFont caption2(const QFont& base);
// The body font at `pixels` (on a 13 px body), at `weight`.
QFont scaled(const QFont& base, double pixels, QFont::Weight weight = QFont::Normal);

// The height `widget`'s layout needs at `width` (texts wrapped to fit).
int fittingHeight(const QWidget* widget, int width);

// Paints `label`'s text in the palette's secondary text colour.
void makeSecondary(QLabel* label);

// The symbols of the two windows' buttons, by the names the windows use
// ("link", "envelope", "doc.text", "chevron.left.forwardslash.chevron.right",
// "safari"): the desktop theme's icon when it has one, else a drawing of
// the project's own in `color`.
QIcon symbol(const QString& name, const QColor& color);

// Opens `address` in the user's browser or mail program; when nothing
// answers, shows the address in an alert titled `title` over `parent`.
// An address that is not a URL opens nothing.
void open(const QUrl& url, const QString& title, const QString& shownAddress, QWidget* parent);

} // namespace AboutStyle

// A text button drawn as a link: no frame, the palette's link colour,
// underlined while the pointer is over it or it has the keyboard focus.
// Narrower than its text, it wraps onto more lines between words; a word
// wider than the button steps the font down a little (two points at most)
// rather than break, and breaks only when even that is too wide. Links side
// by side step down together, so they keep one size.
class AboutLinkButton : public QPushButton {
    Q_OBJECT
public:
    explicit AboutLinkButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int textFlags(int textWidth, const QFont& font) const;
    // The font at which every word fits `width`, and the words of the links
    // beside it fit theirs.
    QFont fontFor(int width) const;
    QList<AboutLinkButton*> linksBeside() const;
    bool m_hovered = false;
    // The font before any step down.
    std::optional<QFont> m_fullFont;
};
