/*
 * Translates between language names, ISO 639 codes and display names, and supplies the genre and
 * language lists for the interface language. Two indexes, each built on first use and then only
 * read, carry the lookups: indexes() covers the fixed table in the interface languages,
 * systemNameIndex() covers every language ICU lists and is far slower to build. Lookups try the
 * small index first. displayName and languageCode skip the large one on the main thread, while
 * iso6392Code and resolveISO6392 may build it on any thread. warmUp builds both ahead of use.
 */
#include "import/tags/LanguageCodeMapper.h"

#include "platform/Localization.h"

#include <QCollator>
#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QThread>

#include <unicode/uloc.h>

namespace {

QString currentInterfaceLanguage()
{
    const QString id = Localization::shared().language();
    return id.isEmpty() ? QStringLiteral("en") : id;
}

// ICU locale names use underscores: "zh-Hans" becomes "zh_Hans".
QByteArray icuLocale(const QString& id)
{
    QByteArray out = id.toUtf8();
    out.replace('-', '_');
    return out;
}

// Works on the first code point, not the first QChar: one outside the basic plane takes two units,
// so the rest starts at 2. Title case differs from upper case for letters such as "ǆ", which
// becomes "ǅ".
QString capitalizedFirst(const QString& text)
{
    if (text.isEmpty())
        return text;
    const QList<uint> cps = text.toUcs4();
    const char32_t first = QChar::toTitleCase(char32_t(cps.front()));
    return QString::fromUcs4(&first, 1) + text.mid(QChar::requiresSurrogates(cps.front()) ? 2 : 1);
}

// iso2 is the terminological three-letter code ("deu", not "ger"); languageCode resolves the
// bibliographic ones through QLocale.
struct TableRow {
    const char* iso1;
    const char* iso2;
    const char* english;
};

// The 50 languages, in table order.
constexpr TableRow kRows[] = {
    {"ar", "ara", "Arabic"},     {"zh", "zho", "Chinese"},   {"cs", "ces", "Czech"},      {"da", "dan", "Danish"},
    {"nl", "nld", "Dutch"},      {"en", "eng", "English"},   {"fi", "fin", "Finnish"},    {"fr", "fra", "French"},
    {"de", "deu", "German"},     {"el", "ell", "Greek"},     {"he", "heb", "Hebrew"},     {"hi", "hin", "Hindi"},
    {"hu", "hun", "Hungarian"},  {"it", "ita", "Italian"},   {"ja", "jpn", "Japanese"},   {"ko", "kor", "Korean"},
    {"no", "nor", "Norwegian"},  {"pl", "pol", "Polish"},    {"pt", "por", "Portuguese"}, {"ro", "ron", "Romanian"},
    {"ru", "rus", "Russian"},    {"es", "spa", "Spanish"},   {"sv", "swe", "Swedish"},    {"tr", "tur", "Turkish"},
    {"uk", "ukr", "Ukrainian"},  {"af", "afr", "Afrikaans"}, {"bn", "ben", "Bengali"},    {"bg", "bul", "Bulgarian"},
    {"ca", "cat", "Catalan"},    {"hr", "hrv", "Croatian"},  {"et", "est", "Estonian"},   {"ka", "kat", "Georgian"},
    {"is", "isl", "Icelandic"},  {"id", "ind", "Indonesian"}, {"lv", "lav", "Latvian"},   {"lt", "lit", "Lithuanian"},
    {"ms", "msa", "Malay"},      {"mr", "mar", "Marathi"},   {"fa", "fas", "Persian"},    {"sr", "srp", "Serbian"},
    {"sk", "slk", "Slovak"},     {"sl", "slv", "Slovenian"}, {"sw", "swa", "Swahili"},    {"tl", "tgl", "Tagalog"},
    {"ta", "tam", "Tamil"},      {"th", "tha", "Thai"},      {"ur", "urd", "Urdu"},       {"vi", "vie", "Vietnamese"},
    {"cy", "cym", "Welsh"},      {"zu", "zul", "Zulu"},
};

// The keys match interfaceLanguages(), and "en" must exist as the fallback. The lists are not
// parallel: English has 27 entries, Korean 25, and the order differs, so a position in one list
// does not translate into another.
const QHash<QString, QStringList>& genreTable()
{
    static const QHash<QString, QStringList> table = [] {
        // The names are UTF-8 literals; reading them as Latin-1 would garble "Märchen".
        auto list = [](std::initializer_list<const char*> names) {
            QStringList out;
            for (const char* n : names)
                out.append(QString::fromUtf8(n));
            return out;
        };
        QHash<QString, QStringList> t;
        t.insert("en", list({"Adventure", "Biography", "Business", "Children", "Classic", "Comedy", "Crime", "Drama",
                             "Fairy Tale", "Fantasy", "Fiction", "Historical Fiction", "History", "Horror", "Memoir",
                             "Mystery", "Non-Fiction", "Philosophy", "Poetry", "Psychology", "Religion", "Romance",
                             "Science", "Science Fiction", "Self-Help", "Thriller", "Young Adult"}));
        t.insert("de", list({"Abenteuer", "Biografie", "Business", "Drama", "Fantasy", "Historischer Roman", "Horror",
                             "Humor", "Kinder", "Klassiker", "Krimi", "Lyrik", "Memoir", "Mystery", "Märchen",
                             "Philosophie", "Psychologie", "Religion", "Romanze", "Sachbuch", "Science-Fiction",
                             "Selbsthilfe", "Thriller", "Belletristik", "Geschichte", "Wissenschaft",
                             "Junge Erwachsene"}));
        t.insert("es", list({"Aventura", "Biografía", "Negocios", "Infantil", "Clásico", "Comedia", "Crimen", "Drama",
                             "Cuento de hadas", "Fantasía", "Ficción", "Ficción histórica", "Historia", "Terror",
                             "Memorias", "Misterio", "No ficción", "Filosofía", "Poesía", "Psicología", "Religión",
                             "Romance", "Ciencia", "Ciencia ficción", "Autoayuda", "Suspense", "Juvenil"}));
        t.insert("fr", list({"Aventure", "Biographie", "Affaires", "Jeunesse", "Classique", "Comédie", "Policier",
                             "Drame", "Conte de fées", "Fantasy", "Fiction", "Roman historique", "Histoire",
                             "Horreur", "Mémoires", "Mystère", "Non-fiction", "Philosophie", "Poésie", "Psychologie",
                             "Religion", "Romance", "Science", "Science-fiction", "Développement personnel",
                             "Thriller", "Jeunes adultes"}));
        t.insert("it", list({"Avventura", "Biografia", "Economia", "Per ragazzi", "Classico", "Commedia", "Giallo",
                             "Dramma", "Fiaba", "Fantasy", "Narrativa", "Romanzo storico", "Storia", "Horror",
                             "Memorie", "Mistero", "Saggistica", "Filosofia", "Poesia", "Psicologia", "Religione",
                             "Rosa", "Scienza", "Fantascienza", "Auto-aiuto", "Thriller", "Young Adult"}));
        t.insert("ja", list({"冒険", "伝記", "ビジネス", "児童書", "古典", "コメディ", "犯罪", "ドラマ", "童話",
                             "ファンタジー", "フィクション", "歴史小説", "歴史", "ホラー", "回想録", "ミステリー",
                             "ノンフィクション", "哲学", "詩", "心理学", "宗教", "ロマンス", "科学", "SF", "自己啓発",
                             "スリラー", "ヤングアダルト"}));
        t.insert("ko", list({"모험", "전기", "비즈니스", "아동", "고전", "코미디", "범죄", "드라마", "동화", "판타지",
                             "소설", "역사 소설", "역사", "공포", "회고록", "미스터리", "논픽션", "철학", "시",
                             "심리학", "종교", "로맨스", "과학", "SF", "자기계발"}));
        t.insert("pt", list({"Aventura", "Biografia", "Negócios", "Infantil", "Clássico", "Comédia", "Crime", "Drama",
                             "Conto de fadas", "Fantasia", "Ficção", "Ficção histórica", "História", "Terror",
                             "Memórias", "Mistério", "Não ficção", "Filosofia", "Poesia", "Psicologia", "Religião",
                             "Romance", "Ciência", "Ficção científica", "Autoajuda", "Suspense", "Thriller",
                             "Jovem adulto"}));
        t.insert("ru", list({"Приключения", "Биография", "Бизнес", "Детская литература", "Классика", "Комедия",
                             "Криминал", "Драма", "Сказка", "Фэнтези", "Художественная литература",
                             "Исторический роман", "История", "Ужасы", "Мемуары", "Детектив", "Мистика",
                             "Нон-фикшн", "Философия", "Поэзия", "Психология", "Религия", "Любовный роман", "Наука",
                             "Научная фантастика", "Саморазвитие", "Триллер", "Подростковая литература"}));
        t.insert("tr", list({"Macera", "Biyografi", "İş Dünyası", "Çocuk", "Klasik", "Komedi", "Suç", "Dram", "Masal",
                             "Fantastik", "Kurgu", "Tarihi Kurgu", "Tarih", "Korku", "Anı", "Gizem", "Kurgu Dışı",
                             "Felsefe", "Şiir", "Psikoloji", "Din", "Romantik", "Bilim", "Bilim Kurgu",
                             "Kişisel Gelişim", "Gerilim", "Genç Yetişkin"}));
        t.insert("uk", list({"Пригоди", "Біографія", "Бізнес", "Дитяча література", "Класика", "Комедія", "Кримінал",
                             "Драма", "Казка", "Фентезі", "Художня література", "Історичний роман", "Історія",
                             "Жахи", "Мемуари", "Детектив", "Містика", "Нон-фікшн", "Філософія", "Поезія",
                             "Психологія", "Релігія", "Любовний роман", "Наука", "Наукова фантастика",
                             "Саморозвиток", "Трилер", "Підліткова література"}));
        t.insert("zh-Hans", list({"冒险", "传记", "商业", "儿童", "经典", "喜剧", "犯罪", "剧情", "童话", "奇幻", "小说",
                                  "历史小说", "历史", "恐怖", "回忆录", "悬疑", "推理", "非虚构", "哲学", "诗歌",
                                  "心理学", "宗教", "爱情", "科学", "科幻", "自我提升", "惊悚", "青少年"}));
        return t;
    }();
    return table;
}

// Both hashes store positions in `entries`, so its order must not change once they are filled.
struct Indexes {
    QList<LanguageCodeMapper::Entry> entries;
    QHash<QString, int> nameIndex;  // lower-cased name -> entry
    QHash<QString, int> codeIndex;  // iso1 / iso2 -> entry
    QHash<QString, QStringList> languageLists;
};

// Built once, by the first caller; other threads wait for it. The builder may use only functions
// that do not come back here: a call to table() or localizedName() inside it would re-enter a
// static that is still being initialised.
const Indexes& indexes()
{
    static const Indexes idx = [] {
        Indexes x;
        const QStringList& locales = LanguageCodeMapper::interfaceLanguages();
        for (const TableRow& row : kRows) {
            LanguageCodeMapper::Entry e;
            e.iso1 = QString::fromLatin1(row.iso1);
            e.iso2 = QString::fromLatin1(row.iso2);
            // The English name is added unconditionally, so an entry has a name even when ICU
            // supplies none. German gathers "German", "Deutsch", "Allemand" and so on.
            e.names.insert(QString::fromLatin1(row.english));
            for (const QString& locale : locales)
                if (const auto name = LanguageCodeMapper::platformLanguageName(e.iso1, locale))
                    e.names.insert(capitalizedFirst(*name));
            x.entries.append(e);
        }
        for (int i = 0; i < x.entries.size(); ++i) {
            // Keys are lower case, so lookups must lower their input too. insert replaces, so a
            // name shared by two rows leads to the later row.
            for (const QString& n : x.entries.at(i).names)
                x.nameIndex.insert(n.toLower(), i);
            // Both codes lead to the same entry: "de" and "deu" give position 8.
            x.codeIndex.insert(x.entries.at(i).iso1, i);
            x.codeIndex.insert(x.entries.at(i).iso2, i);
        }
        // Each interface language lists the table's languages by its own names, in its own order.
        for (const QString& locale : locales) {
            QStringList codes;
            for (const TableRow& row : kRows)
                codes.append(QString::fromLatin1(row.iso1));
            // Three lists differ from the table: Korean has "be" in place of "vi" and stays at 50
            // codes, Russian and Turkish gain one each. The Korean swap needs "vi" in kRows, as
            // indexOf would otherwise give -1 for replace.
            if (locale == u"ko")
                codes.replace(codes.indexOf(QStringLiteral("vi")), QStringLiteral("be"));
            else if (locale == u"ru")
                codes.append(QStringLiteral("az"));
            else if (locale == u"tr")
                codes.append(QStringLiteral("hy"));
            QStringList names;
            for (const QString& code : codes) {
                // A code ICU cannot name in this locale is left out, so a list can be shorter than
                // its codes.
                const auto name = LanguageCodeMapper::platformLanguageName(code, locale);
                if (name)
                    names.append(capitalizedFirst(*name));
            }
            // Sorting by code unit would put Spanish "Árabe" after "Zulú"; the collator follows
            // the locale's alphabet.
            QCollator collator{QLocale(locale)};
            std::sort(names.begin(), names.end(), collator);
            x.languageLists.insert(locale, names);
        }
        return x;
    }();
    return idx;
}

// Maps lower-cased names to ICU language codes. The cost is one ICU call for each pairing of a
// language with 12 or 13 locales, all paid by the first caller.
const QHash<QString, QString>& systemNameIndex()
{
    static const QHash<QString, QString> index = [] {
        QHash<QString, QString> out;
        QStringList locales = LanguageCodeMapper::interfaceLanguages();
        // Only the language part is compared: "pt_BR" gives "pt", which is already covered, while
        // "sv_SE" gives "sv" and adds the system locale as a thirteenth.
        const QString systemCode = QLocale::system().name().section(u'_', 0, 0);
        const QString code = systemCode.isEmpty() ? QStringLiteral("en") : systemCode;
        if (!locales.contains(code))
            locales.append(QLocale::system().name());
        QStringList codes;
        // ICU ends this array with a null pointer.
        for (const char* const* p = uloc_getISOLanguages(); *p; ++p)
            codes.append(QString::fromLatin1(*p));
        for (const QString& c : codes) {
            for (const QString& locale : locales) {
                const auto name = LanguageCodeMapper::platformLanguageName(c, locale);
                if (!name)
                    continue;
                const QString lower = name->toLower();
                // Here the first entry wins, unlike in nameIndex: a name shared by two languages
                // stays with the one ICU lists earlier.
                if (lower.isEmpty() || out.contains(lower))
                    continue;
                out.insert(lower, c);
            }
        }
        return out;
    }();
    return index;
}

// Without an application object the answer is false, so the large index may then be built on
// whichever thread asks.
bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

// An interface language without its own list gets the English one.
QStringList localizedGenreList()
{
    const auto& table = genreTable();
    const auto it = table.constFind(currentInterfaceLanguage());
    if (it != table.constEnd())
        return *it;
    return table.value(QStringLiteral("en"));
}

// The first call builds indexes(); after that it is a plain lookup.
QStringList localizedLanguageList()
{
    const auto& lists = indexes().languageLists;
    const auto it = lists.constFind(currentInterfaceLanguage());
    if (it != lists.constEnd())
        return *it;
    return lists.value(QStringLiteral("en"));
}

// These ids key the lists and are also passed to ICU and QLocale. A new id gets its language names
// by itself, but needs its own genreTable() entry or the genres stay English.
const QStringList& LanguageCodeMapper::interfaceLanguages()
{
    static const QStringList ids = {"en", "de", "es", "fr", "it", "ja", "ko", "pt", "ru", "tr", "uk", "zh-Hans"};
    return ids;
}

// The reference points into the static index and stays valid for the life of the program.
const QList<LanguageCodeMapper::Entry>& LanguageCodeMapper::table()
{
    return indexes().entries;
}

// Two- and three-letter codes of languages outside the table. They extend code lookups only and
// add nothing to the names or the language lists.
const QList<QPair<QString, QString>>& LanguageCodeMapper::extraCodePairs()
{
    static const QList<QPair<QString, QString>> pairs = [] {
        static const char* raw[][2] = {
            {"am", "amh"}, {"az", "aze"}, {"be", "bel"}, {"bs", "bos"}, {"eu", "eus"}, {"ga", "gle"},
            {"gl", "glg"}, {"gu", "guj"}, {"ha", "hau"}, {"hy", "hye"}, {"ig", "ibo"}, {"kk", "kaz"},
            {"km", "khm"}, {"kn", "kan"}, {"ku", "kur"}, {"ky", "kir"}, {"lb", "ltz"}, {"lo", "lao"},
            {"mk", "mkd"}, {"ml", "mal"}, {"mn", "mon"}, {"mt", "mlt"}, {"my", "mya"}, {"nb", "nob"},
            {"ne", "nep"}, {"nn", "nno"}, {"pa", "pan"}, {"ps", "pus"}, {"si", "sin"}, {"so", "som"},
            {"sq", "sqi"}, {"te", "tel"}, {"tg", "tgk"}, {"tk", "tuk"}, {"uz", "uzb"}, {"yo", "yor"},
        };
        QList<QPair<QString, QString>> out;
        for (const auto& p : raw)
            out.append({QString::fromLatin1(p[0]), QString::fromLatin1(p[1])});
        return out;
    }();
    return pairs;
}

// Asks ICU for the name of `code` as written in `localeId`, in ICU's own letter case: French gives
// "allemand". Callers that show the name capitalise it.
std::optional<QString> LanguageCodeMapper::platformLanguageName(const QString& code, const QString& localeId)
{
    if (code.isEmpty())
        return std::nullopt;
    // Both byte arrays must outlive the ICU call, which reads through their pointers.
    const QByteArray c = code.toLatin1();
    const QByteArray l = icuLocale(localeId);
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    // A name that does not fit the buffer sets a failure status and gives nothing. The returned
    // length is used below, so no terminator is needed.
    const int32_t n = uloc_getDisplayLanguage(c.constData(), l.constData(), buffer, 255, &status);
    // U_USING_DEFAULT_WARNING does not count as a failure for U_FAILURE, so it is tested
    // separately: ICU fell back to default data instead of finding a name in this locale.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || n <= 0)
        return std::nullopt;
    const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), n);
    // ICU answers an unknown code with the code itself.
    if (name.compare(code, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return name;
}

// Goes from the name to ICU's code and from there to three letters, by the table or else the extra
// pairs: "Albanian" gives "sq", then "sqi". A language in neither gives nothing, as with "Latin"
// ("la"). The argument must be a name, since codes are not looked up.
std::optional<QString> LanguageCodeMapper::iso6392Code(const QString& name)
{
    const auto& index = systemNameIndex();
    const auto it = index.constFind(name.toLower());
    if (it == index.constEnd())
        return std::nullopt;
    const auto& codes = indexes().codeIndex;
    if (const auto c = codes.constFind(*it); c != codes.constEnd())
        return indexes().entries.at(*c).iso2;
    for (const auto& [iso1, iso2] : extraCodePairs())
        if (iso1 == *it)
            return iso2;
    return std::nullopt;
}

// Names from the table are answered by the small index, so the slow one is touched only after a
// miss.
std::optional<QString> LanguageCodeMapper::resolveISO6392(const QString& name)
{
    const auto& idx = indexes();
    if (const auto it = idx.nameIndex.constFind(name.toLower()); it != idx.nameIndex.constEnd())
        return idx.entries.at(*it).iso2;
    return iso6392Code(name);
}

std::optional<QString> LanguageCodeMapper::localizedName(const QString& code)
{
    const QString locale = currentInterfaceLanguage();
    const QString lower = code.toLower();
    const auto& idx = indexes();
    if (const auto it = idx.codeIndex.constFind(lower); it != idx.codeIndex.constEnd()) {
        const Entry& e = idx.entries.at(*it);
        // ICU is asked with iso1 whichever code came in, so "de" and "deu" give the same name.
        if (const auto name = platformLanguageName(e.iso1, locale); name && !name->isEmpty())
            return capitalizedFirst(*name);
        // The fallback when ICU has no name takes the first purely ASCII one. The table's English
        // names are all ASCII, so there is one to find.
        for (const QString& n : e.names) {
            if (std::all_of(n.begin(), n.end(), [](QChar c) { return c.unicode() < 0x80; }))
                return n;
        }
        return std::nullopt;
    }
    // Codes outside the table go straight to ICU, lower-cased; an unknown one gives nothing.
    if (const auto name = platformLanguageName(lower, locale); name && !name->isEmpty())
        return capitalizedFirst(*name);
    return std::nullopt;
}

// Accepts a name or a code and returns the value unchanged when nothing matches. With an English
// interface "Deutsch" and "deu" both become "German". The input is not trimmed. A name known only
// to the large index is translated on a worker thread but comes back as written on the main
// thread.
QString LanguageCodeMapper::displayName(const QString& value)
{
    const auto& idx = indexes();
    if (const auto it = idx.nameIndex.constFind(value.toLower()); it != idx.nameIndex.constEnd())
        if (const auto name = localizedName(idx.entries.at(*it).iso1))
            return *name;
    if (const auto name = localizedName(value))
        return *name;
    // The platform-name index is costly to build: never from the main thread.
    if (!onMainThread()) {
        const auto& index = systemNameIndex();
        if (const auto it = index.constFind(value.toLower()); it != index.constEnd())
            if (const auto name = localizedName(*it))
                return *name;
    }
    return value;
}

// Gives the two-letter code where one exists and otherwise a three-letter one. Names are tried
// before codes, and surrounding blanks are ignored. On the main thread a name found only in the
// large index gives nothing.
std::optional<QString> LanguageCodeMapper::languageCode(const QString& value)
{
    const QString lower = value.trimmed().toLower();
    if (lower.isEmpty())
        return std::nullopt;
    const auto& idx = indexes();
    if (const auto it = idx.nameIndex.constFind(lower); it != idx.nameIndex.constEnd())
        return idx.entries.at(*it).iso1;
    // Tries the table, then the extra pairs, then QLocale. It expects lower-case input: the letter
    // test further down rejects capitals as well as tags such as "en-us".
    const auto fromCode = [&idx](const QString& code) -> std::optional<QString> {
        if (const auto it = idx.codeIndex.constFind(code); it != idx.codeIndex.constEnd())
            return idx.entries.at(*it).iso1;
        for (const auto& [iso1, iso2] : extraCodePairs())
            if (code == iso1 || code == iso2)
                return iso1;
        // The bibliographic codes ("ger", "fre", "dut") and the rest of ISO 639.
        if (code.size() < 2 || code.size() > 3
            || !std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'a' && c <= u'z'; }))
            return std::nullopt;
        const QLocale::Language language = QLocale::codeToLanguage(code);
        if (language == QLocale::AnyLanguage || language == QLocale::C)
            return std::nullopt;
        // "ger" is German to QLocale and gives "de". Hawaiian has no two-letter code, so "haw"
        // stays "haw".
        const QString iso1 = QLocale::languageToCode(language, QLocale::ISO639Part1);
        return iso1.isEmpty() ? QLocale::languageToCode(language, QLocale::ISO639Part2T) : iso1;
    };
    if (const auto code = fromCode(lower))
        return code;
    // The platform-name index is costly to build: never from the main thread.
    if (!onMainThread()) {
        // The index may hold a code of either length, so its answer goes through fromCode again to
        // get the same form as the other paths.
        const auto& index = systemNameIndex();
        if (const auto it = index.constFind(lower); it != index.constEnd())
            return fromCode(*it);
    }
    return std::nullopt;
}

// The calling thread bears the whole cost, and a thread that needs an index meanwhile waits until
// it is ready. Even afterwards displayName and languageCode do not consult the large index on the
// main thread, as they test the thread and not whether it is built.
void LanguageCodeMapper::warmUp()
{
    indexes();
    systemNameIndex();
}
