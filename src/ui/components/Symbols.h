#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>

class QPainter;
class QWidget;
class QPalette;
class QRectF;

// Colours and symbols shared by the controls.
namespace Symbols {

// The hierarchical text colours of a palette: primary is the window text,
// secondary and tertiary are the same colour at lower opacity.
QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, double opacity);

// The contrast of `text` drawn over `background` (text's alpha blended in),
// from 1 (none) to 21 (black on white), as readability guidelines count it.
double contrastRatio(const QColor& text, const QColor& background);
// `text` made as opaque as it needs to be to read at `ratio` or more over
// `background`, and where even opaque it is too faint, moved towards white
// (over a dark background) or black: a dimmed text stays dimmed, only
// readable.
QColor readableOn(QColor text, const QColor& background, double ratio = 4.5);
// The palette's placeholder colour for a field, readable over its base
// (4.5:1 or more as drawn).
QColor placeholder(const QPalette& palette);
// Keeps the placeholder of `field` (a line edit) in placeholder(), as the
// field's palette changes (a dark desktop theme, a style sheet).
void keepPlaceholderReadable(QWidget* field);

// A copy of `palette` with every colour set explicitly, for a window of its
// own (a popup) that should look like the widget it belongs to: a window
// does not take its colours from its parent.
QPalette windowPalette(const QPalette& palette);

// The system's green and yellow, in the light or the dark variant.
QColor systemGreen(bool dark);
QColor systemYellow(bool dark);

// The drawn symbols of the project, as SVG text with "currentColor" strokes
// and fills.
enum class Symbol {
    InfoCircle,
    WarningTriangleFill,
    ChevronUpDown,
    TextMagnifyingGlass,
    // The release notes' section and media symbols.
    Sparkles,
    LeafFill,
    Ant,
    ArrowsCircle,
    MinusCircle,
    LockShield,
    Gauge,
    CircleFill,
    CameraViewfinder,
    PlayRectangleFill,
    WifiSlash,
};
QString svgSource(Symbol symbol);

// The desktop theme's icon `themeName` when the theme has one, else the
// project's own drawing of `symbol` in `color`, sharp at every size.
QIcon icon(Symbol symbol, const QString& themeName, const QColor& color);
// Draws the project's own `symbol` in `color` into `target`.
void paint(QPainter& painter, Symbol symbol, const QRectF& target, const QColor& color);

} // namespace Symbols
