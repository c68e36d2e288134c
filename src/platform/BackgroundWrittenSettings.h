#pragma once
// The application's settings store, whose file is written beside the GUI
// thread. A QSettings object writes its file on its own thread a turn after
// a change, through a save that waits until the file is on the disk: on a
// disk busy with other work that one wait held the window hundreds of
// milliseconds (a sort order chosen, a book opened, a build started). This
// store hands that write to a thread of its own, a moment later; the object's own write,
// which follows it and clears the object's note of the change, then finds
// the file as it wants it and only reads it back. Values, file and format
// are QSettings' own: another QSettings object on the same file sees a
// change at once, and the file holds it once the write beside has run.

#include <QSettings>

class BackgroundWrittenSettings : public QSettings {
public:
    using QSettings::QSettings;

    // How long after a change its write begins. Reading the settings (from
    // any object on the file) waits while a write runs, so the write comes
    // after the readings that usually follow a change.
    static constexpr int writeDelayMs = 500;

    // A change waits for its write, or the write for its end.
    bool writePending() const { return m_writePending; }

protected:
    bool event(QEvent* event) override;

private:
    void writeAside();

    bool m_writePending = false;
};
