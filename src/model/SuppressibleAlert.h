#pragma once

// Confirmations and notices that offer "Don't show this again". Each has a
// boolean key in the settings store ("suppressAlert_" + name); true means the
// alert is not shown again. Changes are announced through
// SuppressibleAlert::notifier() (the "SuppressibleAlertDidChange" announcement).

#include <QObject>
#include <QSettings>
#include <QString>
#include <vector>

class SuppressibleAlertNotifier : public QObject {
    Q_OBJECT
signals:
    // "SuppressibleAlertDidChange": one or more alerts were switched off or on again.
    void suppressibleAlertDidChange();
};

class SuppressibleAlert {
public:
    enum Value {
        newBook,
        applyExternalChapters,
        removeBookmarks,
        removeTracks,
        joinBookmarks,
        writeMetadata,
        xheaacDetected,
        applyUncertainLookupChapters,
    };

    static constexpr const char* didChangeNotification = "SuppressibleAlertDidChange";

    constexpr SuppressibleAlert(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    static std::vector<SuppressibleAlert> allCases();

    QString name() const;
    QString key() const; // "suppressAlert_" + name
    // A notice informs only; the others are confirmations.
    bool isInformational() const;

    bool isSuppressed(QSettings& store) const;
    // Sets the key and announces the change.
    void suppress(QSettings& store) const;

    // After the alert closed: whether it is to be switched off. A notice with
    // the checkbox on is; a confirmation only when the checkbox is on and the
    // user confirmed (a refusal is never remembered as "always go ahead").
    bool shouldSuppressAfterClose(bool checkboxOn, bool confirmed) const;
    // Applies shouldSuppressAfterClose(); true when the alert was switched off.
    bool recordClose(QSettings& store, bool checkboxOn, bool confirmed) const;

    // Makes every alert show again, then announces it once.
    static void resetAll(QSettings& store);
    // True when at least one alert is switched off.
    static bool anySuppressed(QSettings& store);

    // Title of the shared checkbox ("Don't show this again"), localised.
    static QString checkboxTitle();

    static SuppressibleAlertNotifier& notifier();

private:
    Value m_value;
};
