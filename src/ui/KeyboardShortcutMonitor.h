#pragma once
// Watches every key press of the application's windows before menus and views
// see it: Shift with the comma or period key ("<" and ">" on a US layout) steps
// the playback speed down or up through fixed steps and remembers the new
// speed under "PlaybackRate". Keys typed into a text field or text view, and
// every other key, pass on unchanged. Main thread only.

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>

class PlayerService;
class PlayerStore;
class QKeyEvent;
class QSettings;

class KeyboardShortcutMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr std::array<float, 5> speedSteps{1.0f, 1.25f, 1.5f, 1.75f, 2.0f};

    // `playerStore` gives the application's player store, when there is one;
    // `settings` is where the speed is remembered (none: the application's
    // preferences).
    KeyboardShortcutMonitor(std::shared_ptr<PlayerService> playerService, std::function<PlayerStore*()> playerStore,
                            QSettings* settings = nullptr, QObject* parent = nullptr);
    ~KeyboardShortcutMonitor() override;

    // Installs the application-wide key filter; called once.
    void startMonitoring();
    bool isMonitoring() const { return m_monitoring; }

    // The next step above `rate` (2.0 at the top) and the last step below it
    // (1.0 at the bottom).
    static float speedUpFrom(float rate);
    static float speedDownFrom(float rate);

    // One step faster or slower, applied through the player service and stored.
    void speedUp();
    void speedDown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class SpeedKey { none, down, up };
    static SpeedKey speedKeyOf(const QKeyEvent& event);
    static bool focusIsTextInput();
    void step(float (*next)(float));

    std::shared_ptr<PlayerService> m_playerService;
    std::function<PlayerStore*()> m_playerStore;
    QSettings* m_settings;
    bool m_monitoring = false;
};
