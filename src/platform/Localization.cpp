#include "platform/Localization.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMutex>

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace {
QMutex& tableMutex()
{
    static QMutex m;
    return m;
}

thread_local bool englishOnly = false;

// With TOLVANE_RECORD_TEXT_KEYS set to a folder, every key looked up is
// written once to "<folder>/keys-<pid>.txt" (key, tab, English text), so a
// test run can show keys that the source scan cannot see.
void recordKey(const QString& key, const QString& englishDefault)
{
    static const QByteArray folder = qgetenv("TOLVANE_RECORD_TEXT_KEYS");
    if (folder.isEmpty())
        return;
    static QSet<QString> seen;
    static FILE* out = std::fopen(
        (folder + "/keys-" + QByteArray::number(static_cast<qint64>(QCoreApplication::applicationPid())) + ".txt")
            .constData(),
        "a");
    if (!out || seen.contains(key))
        return;
    seen.insert(key);
    QString english = englishDefault;
    english.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    std::fprintf(out, "%s\t%s\n", key.toUtf8().constData(), english.toUtf8().constData());
    std::fflush(out);
}

// ICU's plural rules of one language, made once and kept.
const icu::PluralRules* rulesFor(const QString& languageCode)
{
    static QMutex lock;
    static std::map<QString, std::unique_ptr<icu::PluralRules>> rules;
    QMutexLocker guard(&lock);
    auto it = rules.find(languageCode);
    if (it != rules.end())
        return it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(languageCode.toStdString(), status);
    std::unique_ptr<icu::PluralRules> made;
    if (U_SUCCESS(status))
        made.reset(icu::PluralRules::forLocale(locale, status));
    if (U_FAILURE(status))
        made.reset();
    return rules.emplace(languageCode, std::move(made)).first->second.get();
}

QString pluralKey(const QString& key, const QString& category)
{
    return key + QLatin1Char('#') + category;
}
} // namespace

Localization& Localization::shared()
{
    static Localization* instance = new Localization();
    return *instance;
}

QString Localization::text(const char* key, const char* englishDefault, const char*)
{
    return shared().lookup(QString::fromUtf8(key), QString::fromUtf8(englishDefault));
}

QString Localization::text(const QString& key, const QString& englishDefault, const QString&)
{
    return shared().lookup(key, englishDefault);
}

QString Localization::plural(const char* key, qint64 count, const char* englishOne, const char* englishOther,
                             const char*)
{
    return shared().lookupPlural(QString::fromUtf8(key), count, QString::fromUtf8(englishOne),
                                 QString::fromUtf8(englishOther));
}

QString Localization::number(qint64 value)
{
    return QLocale().toString(value);
}

QString Localization::decimal(double value, int decimals)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

QString Localization::quoted(const QString& text)
{
    // The language's marks, whatever the system's regional format.
    return QLocale(shared().language()).quoteString(text);
}

QString Localization::pluralCategory(const QString& languageCode, qint64 count)
{
    const icu::PluralRules* rules = rulesFor(languageCode);
    if (!rules)
        return count == 1 ? QStringLiteral("one") : QStringLiteral("other");
    const icu::UnicodeString category =
        rules->select(static_cast<int32_t>(std::clamp<qint64>(count, INT32_MIN, INT32_MAX)));
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(category.getBuffer()), category.length());
}

QStringList Localization::pluralCategories(const QString& languageCode)
{
    const icu::PluralRules* rules = rulesFor(languageCode);
    if (!rules)
        return {QStringLiteral("one"), QStringLiteral("other")};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> keywords(rules->getKeywords(status));
    QStringList out;
    while (U_SUCCESS(status) && keywords) {
        const icu::UnicodeString* word = keywords->snext(status);
        if (!word)
            break;
        out << QString::fromUtf16(reinterpret_cast<const char16_t*>(word->getBuffer()), word->length());
    }
    return out;
}

Localization::EnglishScope::EnglishScope() : m_before(englishOnly)
{
    englishOnly = true;
}

Localization::EnglishScope::~EnglishScope()
{
    englishOnly = m_before;
}

const QHash<QString, QString>* Localization::activeTable() const
{
    if (englishOnly)
        return nullptr;
    auto table = m_tables.constFind(m_language);
    if (table != m_tables.constEnd())
        return &*table;
    // English is the built-in default; other languages are read on first use.
    // A language without a file is looked for again at the next lookup.
    if (m_language == QLatin1String("en"))
        return nullptr;
    if (!m_folder)
        m_folder = shippedTableFolder();
    if (m_folder->isEmpty())
        return nullptr;
    QHash<QString, QString> read;
    if (!readTable(*m_folder + QLatin1Char('/') + m_language + QStringLiteral(".json"), read)) {
        // A bare language code takes the table of its written form: "zh" (a
        // system language zh-Hans-CN) reads "zh-Hans".
        if (m_language.contains(QLatin1Char('-')))
            return nullptr;
        if (!m_folderTables)
            m_folderTables = QDir(*m_folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        const QString prefix = m_language + QLatin1Char('-');
        const auto variant = std::find_if(m_folderTables->cbegin(), m_folderTables->cend(),
                                          [&](const QString& name) { return name.startsWith(prefix); });
        if (variant == m_folderTables->cend() || !readTable(*m_folder + QLatin1Char('/') + *variant, read))
            return nullptr;
    }
    m_fromFiles.insert(m_language);
    return &*m_tables.insert(m_language, std::move(read));
}

void Localization::preload() const
{
    QMutexLocker lock(&tableMutex());
    activeTable();
}

QString Localization::lookup(const QString& key, const QString& englishDefault) const
{
    QMutexLocker lock(&tableMutex());
    recordKey(key, englishDefault);
    if (const auto* table = activeTable()) {
        auto it = table->constFind(key);
        if (it != table->constEnd() && !it->isEmpty())
            return *it;
    }
    return englishDefault;
}

QString Localization::lookupPlural(const QString& key, qint64 count, const QString& englishOne,
                                   const QString& englishOther) const
{
    QMutexLocker lock(&tableMutex());
    recordKey(key, englishOther);
    if (const auto* table = activeTable()) {
        auto it = table->constFind(pluralKey(key, pluralCategory(m_language, count)));
        if (it == table->constEnd() || it->isEmpty())
            it = table->constFind(pluralKey(key, QStringLiteral("other")));
        if (it != table->constEnd() && !it->isEmpty())
            return *it;
    }
    return pluralCategory(QStringLiteral("en"), count) == QLatin1String("one") ? englishOne : englishOther;
}

namespace {

// Qt's translation of the chosen language, with the misspellings some of its
// tables ship set right (the Japanese table names the Backspace key
// "Backspae", which every menu showing that key then reads), and the names of
// the keys the menus show that some of its tables leave in English (German,
// Russian and Japanese read "Return", Japanese and Korean "Space" and
// "Backspace") taken from this application's own tables.
class ToolkitTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override
    {
        struct Correction {
            const char* context;
            const char* misspelt;
            const char* right;
        };
        static constexpr Correction corrections[] = {{"QShortcut", "Backspae", "Backspace"}};
        QString text = QTranslator::translate(context, sourceText, disambiguation, n);
        for (const Correction& c : corrections)
            if (qstrcmp(context, c.context) == 0 && text == QLatin1String(c.misspelt))
                text = QString::fromLatin1(c.right);
        if (qstrcmp(context, "QShortcut") == 0 && (text.isEmpty() || text == QLatin1String(sourceText))) {
            if (qstrcmp(sourceText, "Return") == 0)
                return Localization::text("menu.keyName.return", "Return", "The Return key's name in a menu");
            if (qstrcmp(sourceText, "Space") == 0)
                return Localization::text("menu.keyName.space", "Space", "The Space bar's name in a menu");
            if (qstrcmp(sourceText, "Backspace") == 0)
                return Localization::text("menu.keyName.backspace", "Backspace", "The Backspace key's name in a menu");
        }
        return text;
    }
    // Installed even where the system has no Qt translation of the language:
    // the key names above still come from the application's tables.
    bool isEmpty() const override { return false; }
};

} // namespace

// Qt's own texts (standard dialog buttons, the file dialog, a text field's
// context menu, key names in menus) come from Qt's translation of the chosen
// language, when the system has it installed.
void Localization::installToolkitTexts(const QString& code)
{
    if (!QCoreApplication::instance())
        return;
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (code == QLatin1String("en"))
        return;
    auto* translator = new ToolkitTranslator;
    // Without Qt's table of the language the key names still come from ours.
    (void)translator->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

QString Localization::language() const
{
    QMutexLocker lock(&tableMutex());
    return m_language;
}

void Localization::setLanguage(const QString& languageCode)
{
    const QString code = languageCode.isEmpty() ? QStringLiteral("en") : languageCode;
    {
        QMutexLocker lock(&tableMutex());
        if (code == m_language)
            return;
        m_language = code;
        m_folderTables.reset();
    }
    // Numbers, sizes and dates follow the chosen language; English keeps the
    // system's own regional formats.
    QLocale::setDefault(code == QLatin1String("en") ? QLocale::system() : QLocale(code));
    installToolkitTexts(code);
    emit languageChanged(code);
}

void Localization::registerTable(const QString& languageCode, const QHash<QString, QString>& table)
{
    QMutexLocker lock(&tableMutex());
    m_tables[languageCode] = table;
    m_fromFiles.remove(languageCode);
}

bool Localization::readTable(const QString& path, QHash<QString, QString>& table, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        if (error)
            *error = parseError.errorString();
        return false;
    }
    const QJsonObject obj = doc.object();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (it.value().isString()) {
            table.insert(it.key(), it.value().toString());
        } else if (it.value().isObject()) {
            const QJsonObject forms = it.value().toObject();
            for (auto form = forms.begin(); form != forms.end(); ++form)
                if (form.value().isString())
                    table.insert(pluralKey(it.key(), form.key()), form.value().toString());
        }
    }
    return true;
}

QStringList Localization::loadTables(const QString& folder)
{
    QStringList loaded;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QHash<QString, QString> table;
        if (!readTable(dir.filePath(name), table))
            continue;
        const QString lang = name.chopped(5);
        {
            QMutexLocker lock(&tableMutex());
            // A table registered in the meantime (or already read) stays.
            if (m_tables.contains(lang))
                continue;
            m_tables.insert(lang, std::move(table));
            m_fromFiles.insert(lang);
        }
        loaded << lang;
    }
    return loaded;
}

QStringList Localization::availableLanguages() const
{
    QMutexLocker lock(&tableMutex());
    QStringList langs{QStringLiteral("en")};
    for (auto it = m_tables.constBegin(); it != m_tables.constEnd(); ++it)
        if (!langs.contains(it.key()))
            langs << it.key();
    return langs;
}

QString Localization::shippedTableFolder()
{
    if (!QCoreApplication::instance())
        return {};
    const QString appDir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {appDir + QStringLiteral("/translations"), QDir::cleanPath(appDir + QStringLiteral("/../translations")),
          QDir::cleanPath(appDir + QStringLiteral("/../share/tolvane/translations"))})
        if (QFileInfo(candidate).isDir())
            return candidate;
    return {};
}

void Localization::setTableFolder(const QString& folder)
{
    QMutexLocker lock(&tableMutex());
    m_folder = folder;
    m_folderTables.reset();
    for (const QString& lang : std::as_const(m_fromFiles))
        m_tables.remove(lang);
    m_fromFiles.clear();
}

void Localization::forgetTables()
{
    QMutexLocker lock(&tableMutex());
    m_folder.reset();
    m_folderTables.reset();
    m_tables.clear();
    m_fromFiles.clear();
}
