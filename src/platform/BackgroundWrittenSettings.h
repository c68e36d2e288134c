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
//
// A change still waiting when the process ends is written then: when the
// event loop ends, and again by the application object's end (the stores
// the application keeps for the whole process are never destroyed, so
// QSettings' own write at destruction never comes for them).

#include <QSettings>

class BackgroundWrittenSettings : public QSettings {
public:
    using QSettings::QSettings;
    ~BackgroundWrittenSettings() override;

    // How long after a change its write begins. Reading the settings (from
    // any object on the file) waits while a write runs, so the write comes
    // after the readings that usually follow a change.
    static constexpr int writeDelayMs = 500;

    // A change waits for its write, or the write for its end.
    bool writePending() const { return m_writePending; }

    // Writes, on the calling thread, every change of every store of this
    // kind that is not on the disk yet.
    static void writeAllNow();

protected:
    bool event(QEvent* event) override;

private:
    // Keeps the store on the list `writeAllNow` goes through for as long as
    // it lives (made by every constructor, the inherited ones included).
    struct Listed {
        explicit Listed(BackgroundWrittenSettings* store);
        ~Listed();
        BackgroundWrittenSettings* store;
    };

    void writeAside();

    bool m_writePending = false;
    Listed m_listed {this};
};
