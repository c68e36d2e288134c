#pragma once
// The build-queue slot at the trailing end of the books column's bottom bar:
// what it shows (derived from the queue's state each time) and the button
// that shows it.

#include "ui/library/columns/LibraryGlyphs.h"
#include "ui/library/columns/LibraryQueueFeed.h"

#include <QAbstractButton>
#include <QString>

struct LibraryQueueSlotLook {
    enum class State { hidden, building, paused, singleExport, finished, idle };
    enum class GlyphColor { secondary, orange };

    State state = State::hidden;
    // building and single export: the ring and its fraction.
    bool showsRing = false;
    double ringProgress = 0;
    // paused, finished, idle.
    std::optional<LibraryGlyphs::Glyph> glyph;
    GlyphColor glyphColor = GlyphColor::secondary;
    int glyphSize = 12;
    QString text;
    QString tooltip;
    QString accessibleValue;

    static LibraryQueueSlotLook of(const LibraryQueueSnapshot& queue);
    // The progress of the first running job; 0 when none runs.
    static double currentJobFraction(const LibraryQueueSnapshot& queue);
    // A click raises the export window (not the Build Queue window).
    static bool clickShowsExportWindow(const LibraryQueueSnapshot& queue);
};

class LibraryQueueSlotButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LibraryQueueSlotButton(QWidget* parent = nullptr);

    void setLook(const LibraryQueueSlotLook& look);
    const LibraryQueueSlotLook& look() const { return m_look; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;
    LibraryQueueSlotLook m_look;
};
