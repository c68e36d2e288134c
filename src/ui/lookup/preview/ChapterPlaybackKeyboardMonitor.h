#pragma once
// Drives the lookup sheet's chapter preview from the keyboard: Space stops
// the chapter that plays, Up and Down play the previous or the next looked-up
// chapter. `start` installs an application-wide event filter that sees every
// key press before the focused control does; it acts only while the active
// window is the lookup sheet ("metadata.lookup.window"), the focus is not in
// a text control and the chapter match allows a preview, and then consumes
// the key. Every other key, and every key when a condition fails, passes on
// unchanged. Modifier keys are not looked at; a held key steps again on each
// repeat.

#include <QObject>
#include <QPointer>

class ChapterPreviewPlayback;
class QKeyEvent;
class QWidget;

class ChapterPlaybackKeyboardMonitor : public QObject {
    Q_OBJECT
public:
    // The object name of the window the keys work in.
    static constexpr const char* lookupWindowName = "metadata.lookup.window";

    explicit ChapterPlaybackKeyboardMonitor(QObject* parent = nullptr);
    ~ChapterPlaybackKeyboardMonitor() override;

    // Listens for the keys of `preview` (held weakly); a second start replaces
    // the first, so at most one filter is ever installed.
    void start(ChapterPreviewPlayback* preview);
    // Stops listening and forgets the preview; harmless when not listening.
    void stop();
    bool isListening() const { return m_listening; }

    // Whether `widget` takes typed text (line and text edits, spin boxes,
    // editable combo boxes), so that the keys must reach it.
    static bool isTextControl(const QWidget* widget);

    // The decision for one key press: true when it was handled (and is to
    // be consumed).
    bool handleKeyPress(QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<ChapterPreviewPlayback> m_preview;
    bool m_listening = false;
};
