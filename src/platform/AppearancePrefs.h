#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QPalette;

// The appearance settings the controls follow: Reduce Motion (animated marks
// and indicators show a still state and run no timer) and increased contrast.
// Reduce Motion is an application preference, seeded once at start from the
// animation setting of the desktop's settings files where they hold one;
// increased contrast and differentiate-without-colour are off (nothing reads
// them from the desktop; the README says so). Tests make instances of their
// own with the values they need and hand them to the controls.
class AppearancePrefs : public QObject {
    Q_OBJECT
public:
    explicit AppearancePrefs(bool reduceMotion = false, bool increasedContrast = false, QObject* parent = nullptr);

    // The application's instance, seeded once from the desktop.
    static AppearancePrefs& shared();

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);
    bool increasedContrast() const { return m_increasedContrast; }
    void setIncreasedContrast(bool on);
    // A state shown by colour alone gets a second mark (off: the desktop reports no such setting).
    bool differentiateWithoutColor() const { return m_differentiateWithoutColor; }
    void setDifferentiateWithoutColor(bool on);

    // Dark appearance: a palette whose window colour is darker than mid-grey.
    static bool isDark(const QPalette& palette);

    // Whether the desktop asks for fewer animations, read from the settings
    // files under `configHome` (GTK's "gtk-enable-animations", KDE's
    // "AnimationDurationFactor"); none when neither says.
    static std::optional<bool> desktopReducesMotion(const QString& configHome);

signals:
    void reduceMotionChanged(bool on);
    void increasedContrastChanged(bool on);
    void differentiateWithoutColorChanged(bool on);

private:
    bool m_reduceMotion = false;
    bool m_increasedContrast = false;
    bool m_differentiateWithoutColor = false;
};
