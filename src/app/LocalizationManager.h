#pragma once

#include <QLocale>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;

// The interface language: follows the system unless the user picks one inside
// the application. The choice is stored in the preferences, applied to the
// text lookup at once (no restart) and announced with languageDidChange().
class LocalizationManager : public QObject {
    Q_OBJECT
public:
    // The one manager of the process, over the application's preferences.
    static LocalizationManager& shared();

    // A manager over `store`; `systemLanguages` gives the system's preferred
    // languages ("de-DE", ...). Runs the start-up sequence (loadSavedLanguage).
    LocalizationManager(std::shared_ptr<QSettings> store, std::function<QStringList()> systemLanguages,
                        QObject* parent = nullptr);

    QLocale currentLocale() const { return m_currentLocale; }
    std::optional<QString> languageCode() const { return m_languageCode; }
    qint64 updateCounter() const { return m_updateCounter; }

    // A code selects that language; none returns to the system language.
    void setLanguage(const std::optional<QString>& code);
    void loadSavedLanguage();

    // "AppLanguage" when a string is stored under "UserSelectedLanguage".
    std::optional<QString> userSelectedLanguage() const;
    // The system's language list as it was before the application changed it.
    QStringList originalSystemLanguages();
    // First piece of the first original system language ("de-AT" -> "de"); "en" when none.
    QString baseSystemCode();

    // The code the text lookup uses, readable from any thread.
    static std::optional<QString> activeLanguageCode();
    // Languages the application carries texts for.
    static const QStringList& resourceLanguages();
    // Loads the language tables in the background (built-in tables and the
    // "translations" folder beside the executable); returns at once.
    static void prewarmLanguageTables();

    // Makes an open alert set its texts again (through `reapply`) when the
    // language changes; a second call on the same alert replaces the first.
    static void observeLanguageChange(QMessageBox* alert, std::function<void()> reapply);

    static constexpr const char* userSelectedLanguageKey = "UserSelectedLanguage";
    static constexpr const char* appLanguageKey = "AppLanguage";

signals:
    void aboutToChange();
    // Posted after every setLanguage, also when the code did not change.
    void languageDidChange();

private:
    static void setActiveLanguageCode(const QString& code);
    void followSystem(bool fromSetLanguage);

    std::shared_ptr<QSettings> m_store;
    std::function<QStringList()> m_systemLanguages;
    std::optional<QStringList> m_originalSystemLanguages;
    QLocale m_currentLocale = QLocale::system();
    std::optional<QString> m_languageCode;
    qint64 m_updateCounter = 0;
};
