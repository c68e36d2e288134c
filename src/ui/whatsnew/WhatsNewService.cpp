/*
 * Supplies the release notes compiled into the program and answers which version and build are
 * running. The notes are nested literals in ItemSource and SectionSource form; buildRelease turns
 * them into Release values, embeddedReleases puts those in a list, and loadReleases wraps the list
 * with the application's name. Two pieces of state outlive a call and are independent of each
 * other: the finished document, kept in each service object, and the version override, shared by
 * the whole process. The override affects only currentVersion and currentBuild, never the notes
 * themselves.
 */
#include "ui/whatsnew/WhatsNewService.h"

#include "platform/BuildInfo.h"
#include "platform/Log.h"

namespace {

struct VersionOverride {
    QString version;
    QString build;
};

// Returns a reference, so the setter writes the very object that both getters read. There is one
// for the process, not one per service, which is why the static functions can reach it without an
// instance.
VersionOverride& versionOverride()
{
    // Being local to the function, the value is constructed on the first call, with both texts
    // empty. Code that runs during static initialisation can therefore ask for the version too.
    static VersionOverride value;
    return value;
}

using Texts = std::vector<std::pair<QString, QString>>;

// One item as the notes list it: the texts in the twelve languages and,
// optionally, a media file of the release.
struct ItemSource {
    // Pairs of language code and text, such as {"en", "..."}. The whole list goes to
    // LocalizedString, and the text for a language is picked only when the view calls localized().
    Texts title;
    Texts description; // empty: none
    QString mediaName; // empty: none
    // The default lets an entry in the notes stop after the media name, as "drop-and-build" does,
    // which makes it an image. A video has to give this fourth value.
    ReleaseMedia::Kind mediaKind = ReleaseMedia::Kind::image;
};

// The title is one plain English text, unlike an item's texts, because it also serves as a key:
// the view compares it with words such as "new" or "fixes" to choose the translated heading and
// the accent colour. A title translated here would match none of them.
struct SectionSource {
    QString title;
    std::vector<ItemSource> items;
};

// Converts one release from its literal form. Sections and items keep the order in which they are
// written, and the view lays them out in that order. The same version text goes into the release
// and into each media item it makes.
Release buildRelease(const QString& version, const QString& build, const QString& date,
                     const std::vector<SectionSource>& sections)
{
    Release release;
    release.version = version;
    release.build = build;
    release.date = date;
    // Gives "About 0.1.0 update" for version 0.1.0, in English whatever the language. The view
    // doesn't show this text: it forms its own translated heading from release.version.
    release.title = QStringLiteral("About ") + version + QStringLiteral(" update");
    // Asked once for the whole release. With an empty base every item is built without media,
    // whatever its mediaName says, and the view then adds no preview button.
    const bool media = !ReleaseMedia::mediaBase().isEmpty();
    for (const SectionSource& s : sections) {
        ReleaseSection section;
        section.title = s.title;
        for (const ItemSource& i : s.items) {
            ReleaseItem item;
            item.titleValue = LocalizedString(i.title);
            // Without a description the value stays unset instead of holding an empty text. The
            // view tests for exactly that: an unset value adds no paragraphs and gives the row a
            // smaller gap below it.
            if (!i.description.empty())
                item.descriptionValue = LocalizedString(i.description);
            // Both conditions are needed: a media host for the build and a name for this item.
            // Most entries pass {} as the name and so get no media even when a host is set.
            if (media && !i.mediaName.isEmpty())
                item.media = ReleaseMedia::make(version, i.mediaName, i.mediaKind);
            section.items << item;
        }
        release.sections << section;
    }
    return release;
}

// The first release: what it brings.
Release release_0_1_0()
{
    // clang-format off
    return buildRelease(QStringLiteral("0.1.0"), BuildInfo::buildNumber(), QStringLiteral("2026-12-14"), {
        {QStringLiteral("New"), {
            {{{"en", "Chaptered books from your audio files"},
              {"de", "Hörbücher mit Kapiteln aus deinen Audiodateien"},
              {"es", "Libros con capítulos a partir de tus archivos de audio"},
              {"fr", "Des livres à chapitres à partir de vos fichiers audio"},
              {"it", "Libri con capitoli dai tuoi file audio"},
              {"ja", "オーディオファイルからチャプター付きのブックを作成"},
              {"ko", "오디오 파일로 챕터가 있는 책 만들기"},
              {"pt", "Livros com capítulos a partir dos seus arquivos de áudio"},
              {"ru", "Книги с главами из ваших аудиофайлов"},
              {"uk", "Книги з розділами з ваших аудіофайлів"},
              {"zh-Hans", "用你的音频文件制作带章节的图书"},
              {"tr", "Ses dosyalarınızdan bölümlü kitaplar"}},
             {{"en", "Drop audio files, folders or videos on the window. Tolvane reads their durations, tags and chapter marks, groups the files into chapters and builds one chaptered M4B, or one MP3 or M4A per chapter."},
              {"de", "Zieh Audiodateien, Ordner oder Videos ins Fenster. Tolvane liest Dauer, Tags und Kapitelmarken, fasst die Dateien zu Kapiteln zusammen und erstellt ein M4B mit Kapiteln oder je Kapitel ein MP3 oder M4A."},
              {"es", "Arrastra archivos de audio, carpetas o vídeos a la ventana. Tolvane lee sus duraciones, etiquetas y marcas de capítulo, agrupa los archivos en capítulos y crea un M4B con capítulos, o un MP3 o M4A por capítulo."},
              {"fr", "Déposez des fichiers audio, des dossiers ou des vidéos sur la fenêtre. Tolvane lit leurs durées, balises et marques de chapitre, regroupe les fichiers en chapitres et crée un M4B chapitré, ou un MP3 ou M4A par chapitre."},
              {"it", "Trascina file audio, cartelle o video nella finestra. Tolvane legge durate, tag e segni di capitolo, raggruppa i file in capitoli e crea un M4B con capitoli, oppure un MP3 o M4A per capitolo."},
              {"ja", "オーディオファイル、フォルダ、ビデオをウインドウにドロップしてください。Tolvane は長さ、タグ、チャプターマークを読み取り、ファイルをチャプターにまとめて、チャプター付きの M4B を 1 つ、またはチャプターごとに MP3 か M4A を作成します。"},
              {"ko", "오디오 파일, 폴더 또는 비디오를 창에 놓으세요. Tolvane이 길이, 태그, 챕터 표시를 읽고 파일을 챕터로 묶어 챕터가 있는 M4B 하나 또는 챕터마다 MP3나 M4A를 만듭니다."},
              {"pt", "Arraste arquivos de áudio, pastas ou vídeos para a janela. O Tolvane lê as durações, etiquetas e marcas de capítulo, agrupa os arquivos em capítulos e cria um M4B com capítulos, ou um MP3 ou M4A por capítulo."},
              {"ru", "Перетащите в окно аудиофайлы, папки или видео. Tolvane прочитает длительность, теги и метки глав, объединит файлы в главы и создаст один M4B с главами или по MP3 или M4A на главу."},
              {"uk", "Перетягніть у вікно аудіофайли, теки або відео. Tolvane прочитає тривалість, теги й позначки розділів, об’єднає файли в розділи та створить один M4B з розділами або по MP3 чи M4A на розділ."},
              {"zh-Hans", "将音频文件、文件夹或视频拖到窗口中。Tolvane 会读取时长、标签和章节标记，把文件归入章节，并生成一个带章节的 M4B，或每章一个 MP3 或 M4A。"},
              {"tr", "Ses dosyalarını, klasörleri veya videoları pencereye bırakın. Tolvane sürelerini, etiketlerini ve bölüm işaretlerini okur, dosyaları bölümlere ayırır ve bölümlü tek bir M4B ya da her bölüm için bir MP3 veya M4A oluşturur."}},
             QStringLiteral("drop-and-build")},
            {{{"en", "A library that keeps every book"},
              {"de", "Eine Bibliothek, die jedes Buch behält"},
              {"es", "Una biblioteca que guarda todos los libros"},
              {"fr", "Une bibliothèque qui garde chaque livre"},
              {"it", "Una libreria che conserva ogni libro"},
              {"ja", "すべてのブックを保存するライブラリ"},
              {"ko", "모든 책을 보관하는 라이브러리"},
              {"pt", "Uma biblioteca que guarda todos os livros"},
              {"ru", "Библиотека, в которой хранится каждая книга"},
              {"uk", "Бібліотека, що зберігає кожну книгу"},
              {"zh-Hans", "保存每一本书的资料库"},
              {"tr", "Her kitabı saklayan bir kitaplık"}},
             {}, {}},
            {{{"en", "A build queue that survives restarts"},
              {"de", "Eine Warteschlange, die Neustarts übersteht"},
              {"es", "Una cola de creación que sobrevive a los reinicios"},
              {"fr", "Une file de création qui survit aux redémarrages"},
              {"it", "Una coda di creazione che sopravvive ai riavvii"},
              {"ja", "再起動しても残る作成キュー"},
              {"ko", "다시 시작해도 유지되는 빌드 대기열"},
              {"pt", "Uma fila de criação que sobrevive a reinícios"},
              {"ru", "Очередь сборки, которая переживает перезапуск"},
              {"uk", "Черга збирання, що витримує перезапуск"},
              {"zh-Hans", "重新启动后仍然保留的生成队列"},
              {"tr", "Yeniden başlatmalardan etkilenmeyen oluşturma kuyruğu"}},
             {}, {}},
        }},
        {QStringLiteral("Improvements"), {
            {{{"en", "Audio is copied where it can be"},
              {"de", "Audio wird kopiert, wo es geht"},
              {"es", "El audio se copia siempre que es posible"},
              {"fr", "L’audio est copié chaque fois que possible"},
              {"it", "L’audio viene copiato quando possibile"},
              {"ja", "可能な場合はオーディオをそのままコピー"},
              {"ko", "가능한 경우 오디오를 그대로 복사"},
              {"pt", "O áudio é copiado sempre que possível"},
              {"ru", "Звук копируется без перекодирования, где это возможно"},
              {"uk", "Звук копіюється без перекодування, де це можливо"},
              {"zh-Hans", "尽可能直接复制音频"},
              {"tr", "Ses mümkün olduğunda kopyalanır"}},
             {{"en", "When the sources already suit the chosen format, the book is built without re-encoding. Otherwise the chapters are encoded in parallel on every core."},
              {"de", "Passen die Quellen schon zum gewählten Format, entsteht das Buch ohne Neukodierung. Sonst werden die Kapitel parallel auf allen Kernen kodiert."},
              {"es", "Si las fuentes ya encajan con el formato elegido, el libro se crea sin recodificar. Si no, los capítulos se codifican en paralelo en todos los núcleos."},
              {"fr", "Si les sources conviennent déjà au format choisi, le livre est créé sans réencodage. Sinon, les chapitres sont encodés en parallèle sur tous les cœurs."},
              {"it", "Se le sorgenti sono già adatte al formato scelto, il libro viene creato senza ricodifica. Altrimenti i capitoli vengono codificati in parallelo su tutti i core."},
              {"ja", "ソースが選んだフォーマットに合っていれば、再エンコードせずにブックを作成します。そうでなければ、すべてのコアでチャプターを並行してエンコードします。"},
              {"ko", "원본이 선택한 형식에 이미 맞으면 다시 인코딩하지 않고 책을 만듭니다. 그렇지 않으면 모든 코어에서 챕터를 병렬로 인코딩합니다."},
              {"pt", "Se as fontes já servem ao formato escolhido, o livro é criado sem recodificar. Caso contrário, os capítulos são codificados em paralelo em todos os núcleos."},
              {"ru", "Если источники уже подходят к выбранному формату, книга собирается без перекодирования. Иначе главы кодируются параллельно на всех ядрах."},
              {"uk", "Якщо джерела вже відповідають вибраному формату, книга збирається без перекодування. Інакше розділи кодуються паралельно на всіх ядрах."},
              {"zh-Hans", "如果源文件已符合所选格式，图书会直接生成而无需重新编码；否则会在所有核心上并行编码各章节。"},
              {"tr", "Kaynaklar seçilen biçime zaten uygunsa kitap yeniden kodlanmadan oluşturulur. Aksi halde bölümler tüm çekirdeklerde paralel olarak kodlanır."}},
             {}},
        }},
        {QStringLiteral("Fixes"), {
            {{{"en", "No half-written books"},
              {"de", "Keine halb geschriebenen Bücher"},
              {"es", "Ningún libro a medio escribir"},
              {"fr", "Plus de livres à moitié écrits"},
              {"it", "Nessun libro scritto a metà"},
              {"ja", "書きかけのブックが残らない"},
              {"ko", "반쯤 쓰인 책이 남지 않음"},
              {"pt", "Nenhum livro escrito pela metade"},
              {"ru", "Никаких недописанных книг"},
              {"uk", "Жодних недописаних книг"},
              {"zh-Hans", "不再留下写了一半的图书"},
              {"tr", "Yarım yazılmış kitap kalmaz"}},
             {{"en", "A book is written under a hidden name and takes its own name only once it is whole. If a build stops, the old book stays as it was, and what was left behind is cleared at the next start."},
              {"de", "Ein Buch wird unter einem verborgenen Namen geschrieben und erhält seinen Namen erst, wenn es vollständig ist. Bricht ein Vorgang ab, bleibt das alte Buch unverändert, und Reste werden beim nächsten Start entfernt."},
              {"es", "Cada libro se escribe con un nombre oculto y solo recibe su nombre cuando está completo. Si una creación se detiene, el libro anterior queda intacto y los restos se borran en el siguiente inicio."},
              {"fr", "Un livre est écrit sous un nom caché et ne prend son nom qu’une fois complet. Si une création s’arrête, l’ancien livre reste intact et les restes sont supprimés au démarrage suivant."},
              {"it", "Un libro viene scritto con un nome nascosto e prende il suo nome solo quando è completo. Se una creazione si interrompe, il libro precedente resta com’era e i residui vengono rimossi all’avvio successivo."},
              {"ja", "ブックは隠れた名前で書き込まれ、完成してから本来の名前になります。作成が止まっても以前のブックはそのまま残り、残ったものは次回の起動時に片付けられます。"},
              {"ko", "책은 숨겨진 이름으로 쓰이고 완성된 뒤에야 제 이름을 갖습니다. 빌드가 멈추면 이전 책은 그대로 남고, 남은 파일은 다음 실행 때 정리됩니다."},
              {"pt", "Cada livro é escrito com um nome oculto e só recebe o seu nome quando está completo. Se uma criação parar, o livro anterior fica intacto e as sobras são apagadas no próximo início."},
              {"ru", "Книга записывается под скрытым именем и получает своё имя только целиком. Если сборка прервётся, прежняя книга останется как была, а остатки будут удалены при следующем запуске."},
              {"uk", "Книга записується під прихованим іменем і отримує своє ім’я лише цілою. Якщо збирання перерветься, попередня книга залишиться як була, а залишки буде видалено під час наступного запуску."},
              {"zh-Hans", "图书先以隐藏的名称写入，完整后才使用自己的名称。如果生成中断，原来的图书保持不变，残留内容会在下次启动时清除。"},
              {"tr", "Kitap gizli bir adla yazılır ve ancak tamamlandığında kendi adını alır. Bir oluşturma durursa eski kitap olduğu gibi kalır, geride kalanlar bir sonraki açılışta temizlenir."}},
             {}},
        }},
    });
    // clang-format on
}

} // namespace

// This implementation always has notes to return, although the interface allows for none. The
// result is returned by value, so a caller that changes its copy leaves the cached document as it
// was.
std::optional<WhatsNewData> DefaultWhatsNewService::loadReleases()
{
    // This early return is what keeps the item ids stable, since a second build would create new
    // ReleaseItem objects. It also means that the media base is consulted only for the first call
    // on this object; a second service object builds, and logs, its own document.
    if (m_cachedData)
        return m_cachedData;
    WhatsNewData data;
    data.appName = QStringLiteral("Tolvane");
    data.releases = embeddedReleases();
    // Copied rather than moved, because the log line below still reads data.releases. With the one
    // release listed now it writes "Loaded 1 embedded releases".
    m_cachedData = data;
    Log::info(QStringLiteral("WhatsNew"), QStringLiteral("Loaded %1 embedded releases").arg(data.releases.size()));
    return m_cachedData;
}

// Tries three sources in order: the test override, the version in BuildInfo, then a fixed text.
// The result is therefore never empty, and the view can put it straight into its "You're now on
// version" sentence.
QString DefaultWhatsNewService::currentVersion()
{
    if (!versionOverride().version.isEmpty())
        return versionOverride().version;
    const QString version = BuildInfo::version();
    return version.isEmpty() ? QStringLiteral("1.0.0") : version;
}

// Same order of sources as currentVersion, but decided separately, so an overridden version can go
// with the real build number. The embedded release reads BuildInfo itself, so neither an override
// nor the "1" used here reaches Release::build.
QString DefaultWhatsNewService::currentBuild()
{
    if (!versionOverride().build.isEmpty())
        return versionOverride().build;
    const QString build = BuildInfo::buildNumber();
    return build.isEmpty() ? QStringLiteral("1") : build;
}

// Replaces both fields together: passing a version with an empty build also drops a build set
// earlier. The values last until the next call, across all services, so a test that sets them
// should end by passing two empty texts. A view that is already open shows the new version only
// after its next rebuild.
void DefaultWhatsNewService::setVersionForTests(const QString& version, const QString& build)
{
    versionOverride() = {version, build};
}

// Builds the list anew on every call; only loadReleases keeps a result. The view shows the
// releases in list order, so the function for a newer release goes in front of the present entry.
QList<Release> DefaultWhatsNewService::embeddedReleases()
{
    return {release_0_1_0()};
}
