/*
 * Keeps the interface language: reads the saved choice at construction, falls back to the system's
 * language, and passes each change to the text lookup and to listeners. Two settings keys carry
 * the state: one holds the code in use, the other marks it as the user's own choice and is absent
 * while the system is followed. loadSavedLanguage and setLanguage both end up in
 * setActiveLanguageCode, directly or through followSystem. The active code is also kept in a
 * mutex-guarded static that can be read without an instance, while languageDidChange tells open
 * windows and alerts to renew their text.
 */
#include "app/LocalizationManager.h"

#include "platform/BackgroundWrittenSettings.h"
#include "platform/Localization.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThreadPool>

#include <mutex>

namespace localization_manager_detail {

std::mutex& codeLock()
{
    static std::mutex lock;
    return lock;
}

// Returns a reference to the shared value, so the caller must hold codeLock for as long as it uses
// it.
std::optional<QString>& codeValue()
{
    static std::optional<QString> value;
    return value;
}

void logLine(const QString& message)
{
    Log::info(QStringLiteral("Localization"), message);
}

// Owned by an alert: its connection to the language change ends with it.
class LocalizationObserverHolder : public QObject {
public:
    using QObject::QObject;
};

// The holder class has no Q_OBJECT, so an alert's earlier holder is found by this object name, not
// by type.
constexpr const char* holderName = "tv.localizationObserverHolder";

} // namespace localization_manager_detail

LocalizationManager& LocalizationManager::shared()
{
    static LocalizationManager* instance = new LocalizationManager(std::make_shared<BackgroundWrittenSettings>(), [] {
        // The "C" and "POSIX" locales name no language.
        QStringList languages = QLocale::system().uiLanguages();
        // If nothing is left, baseSystemCode falls back to English.
        languages.removeIf([](const QString& l) { return l == QLatin1String("C") || l == QLatin1String("POSIX"); });
        return languages;
    });
    return *instance;
}

LocalizationManager::LocalizationManager(std::shared_ptr<QSettings> store, std::function<QStringList()> systemLanguages,
                                         QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_systemLanguages(std::move(systemLanguages))
{
    loadSavedLanguage();
}

const QStringList& LocalizationManager::resourceLanguages()
{
    static const QStringList codes{
        QStringLiteral("en"), QStringLiteral("uk"), QStringLiteral("ru"), QStringLiteral("de"),
        QStringLiteral("fr"), QStringLiteral("pt"), QStringLiteral("es"), QStringLiteral("it"),
        QStringLiteral("ja"), QStringLiteral("zh-Hans"), QStringLiteral("ko"), QStringLiteral("tr")};
    return codes;
}

std::optional<QString> LocalizationManager::activeLanguageCode()
{
    std::lock_guard guard(localization_manager_detail::codeLock());
    return localization_manager_detail::codeValue();
}

void LocalizationManager::setActiveLanguageCode(const QString& code)
{
    {
        // The block ends the lock before setLanguage below: std::mutex is not recursive, so a
        // listener that called activeLanguageCode from there could otherwise deadlock.
        std::lock_guard guard(localization_manager_detail::codeLock());
        localization_manager_detail::codeValue() = code;
    }
    // The text lookup of the whole program reads this table choice.
    Localization::shared().setLanguage(code);
}

std::optional<QString> LocalizationManager::userSelectedLanguage() const
{
    const QVariant selected = m_store->value(QLatin1String(userSelectedLanguageKey));
    // Both keys must hold strings; the marker's own text is not looked at, and the code comes from
    // the other key.
    if (!selected.isValid() || selected.typeId() != QMetaType::QString)
        return std::nullopt;
    const QVariant code = m_store->value(QLatin1String(appLanguageKey));
    if (!code.isValid() || code.typeId() != QMetaType::QString)
        return std::nullopt;
    return code.toString();
}

QStringList LocalizationManager::originalSystemLanguages()
{
    // The application's choice never changes the system's list here, so the
    // system's own list is the original one; it is read once per run.
    if (!m_originalSystemLanguages)
        m_originalSystemLanguages = m_systemLanguages ? m_systemLanguages() : QStringList{};
    return *m_originalSystemLanguages;
}

QString LocalizationManager::baseSystemCode()
{
    const QStringList languages = originalSystemLanguages();
    if (languages.isEmpty())
        return QStringLiteral("en");
    // Keeps the primary subtag alone: a first language of pt-BR gives pt.
    return languages.first().split(QLatin1Char('-')).first();
}

void LocalizationManager::followSystem(bool fromSetLanguage)
{
    const QString base = baseSystemCode();
    emit aboutToChange();
    m_currentLocale = QLocale::system();
    m_languageCode.reset();
    // Written (and synced to disk) only when it changes: every start that
    // follows the system would otherwise rewrite the preferences file.
    if (m_store->value(QLatin1String(appLanguageKey)) != QVariant(base)
        || m_store->contains(QLatin1String(userSelectedLanguageKey))) {
        // On a first start with de-AT the code key is missing, so de is written; the next start
        // finds de and no marker and leaves the file alone.
        m_store->setValue(QLatin1String(appLanguageKey), base);
        m_store->remove(QLatin1String(userSelectedLanguageKey));
        m_store->sync();
    }
    setActiveLanguageCode(base);
    localization_manager_detail::logLine(
        (fromSetLanguage ? QStringLiteral("Set language to system default: ") : QStringLiteral("Loaded system default: "))
        + base);
}

void LocalizationManager::loadSavedLanguage()
{
    const QVariant selected = m_store->value(QLatin1String(userSelectedLanguageKey));
    const QVariant code = m_store->value(QLatin1String(appLanguageKey));
    // A saved code without the marker is not a user's choice: fr alone does not stop a start on a
    // German system from using de. The word system as the code also counts as no choice.
    if (selected.typeId() == QMetaType::QString && code.typeId() == QMetaType::QString
        && code.toString() != QLatin1String("system")) {
        const QString chosen = code.toString();
        emit aboutToChange();
        m_currentLocale = QLocale(chosen);
        m_languageCode = chosen;
        setActiveLanguageCode(chosen);
        localization_manager_detail::logLine(QStringLiteral("Loaded user selected language: ") + chosen);
        return;
    }
    followSystem(false);
}

void LocalizationManager::setLanguage(const std::optional<QString>& code)
{
    if (code) {
        emit aboutToChange();
        m_currentLocale = QLocale(*code);
        m_languageCode = *code;
        m_store->setValue(QLatin1String(appLanguageKey), *code);
        // The second key makes loadSavedLanguage treat the code as the user's choice at the next
        // start.
        m_store->setValue(QLatin1String(userSelectedLanguageKey), *code);
        m_store->sync();
        setActiveLanguageCode(*code);
        localization_manager_detail::logLine(QStringLiteral("Set language to: ") + *code);
    } else {
        followSystem(true);
    }
    // Raised before languageDidChange, so listeners that read updateCounter see the new number;
    // loading at construction does not raise it.
    ++m_updateCounter;
    emit aboutToChange();
    emit languageDidChange();
}

void LocalizationManager::prewarmLanguageTables()
{
    // Repeated calls do nothing: the flag lets the job be queued once per run.
    static std::once_flag once;
    // The active language's table is read ahead, off the main thread; reading
    // all eleven at every start would cost more than a switch later does
    // (a few milliseconds for the one table then chosen).
    std::call_once(once, [] { QThreadPool::globalInstance()->start([] { Localization::shared().preload(); }); });
}

void LocalizationManager::observeLanguageChange(QMessageBox* alert, std::function<void()> reapply)
{
    using localization_manager_detail::LocalizationObserverHolder;
    if (!alert)
        return;
    // A second call for the same alert replaces its observer, so one language change does not run
    // two reapply functions.
    if (auto* old = alert->findChild<QObject*>(QLatin1String(localization_manager_detail::holderName),
                                                Qt::FindDirectChildrenOnly))
        delete old;
    auto* holder = new LocalizationObserverHolder(alert);
    holder->setObjectName(QLatin1String(localization_manager_detail::holderName));
    QPointer<QMessageBox> weak(alert);
    QObject::connect(&shared(), &LocalizationManager::languageDidChange, holder, [weak, reapply] {
        if (!weak)
            return;
        reapply();
        // Translated text differs in length, so the box is fitted again after reapply has run.
        weak->adjustSize();
    });
}
