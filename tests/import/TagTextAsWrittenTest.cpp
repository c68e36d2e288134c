// Tag text as Windows taggers write it: single-byte fields (ID3v1, ID3v2
// frames of text encoding 0) that hold Windows code-page bytes.

#include "import/AudioMetadataService.h"
#include "import/tags/AudioTagSnapshotService.h"
#include "import/tags/BookMetadataMappingService.h"
#include "import/tags/CodePageText.h"
#include "import/tags/TagEncodingRepair.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

namespace {

QString u(const char16_t* s) { return QStringView(s).toString(); }

// The bytes of `text` in `page`, held by TagLib as the Latin-1 text it writes back byte for byte.
TagLib::String singleBytes(const QString& text, CodePage page)
{
    const QByteArray bytes = *CodePageText::encode(text, page);
    return TagLib::String(bytes.toStdString(), TagLib::String::Latin1);
}

struct SingleByteTags {
    QString title, artist, album;
    CodePage page = CodePage::windows1252;
};

// An MP3 whose ID3v2.3 frames (text encoding 0) and ID3v1 tag hold the
// texts as `page` bytes; with `id3v2` false only the ID3v1 tag is written.
void writeMp3(const QString& path, const SingleByteTags& tags, bool id3v2)
{
    ASSERT_TRUE(TestMedia::makeTone(path, 0.3, 44100, 1, {"-c:a", "libmp3lame"}));
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    ASSERT_TRUE(file.isValid());
    if (id3v2) {
        TagLib::ID3v2::Tag* v2 = file.ID3v2Tag(true);
        v2->removeFrames("TIT2");
        v2->removeFrames("TPE1");
        v2->removeFrames("TALB");
        v2->removeFrames("TSSE");
        for (const auto& [id, text] : {std::pair{"TIT2", tags.title}, {"TPE1", tags.artist}, {"TALB", tags.album}}) {
            auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::Latin1);
            frame->setText(singleBytes(text, tags.page));
            v2->addFrame(frame);
        }
    }
    TagLib::ID3v1::Tag* v1 = file.ID3v1Tag(true);
    v1->setTitle(singleBytes(tags.title, tags.page));
    v1->setArtist(singleBytes(tags.artist, tags.page));
    v1->setAlbum(singleBytes(tags.album, tags.page));
    const int which = TagLib::MPEG::File::ID3v1 | (id3v2 ? TagLib::MPEG::File::ID3v2 : 0);
    ASSERT_TRUE(file.save(which, TagLib::File::StripOthers, TagLib::ID3v2::v3));
}

QList<Track> load(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    const TrackLoadOutcome out = AudioMetadataService().loadBatch(urls, false);
    EXPECT_TRUE(out.unreadableFiles.isEmpty());
    return TagEncodingRepair::repairTracks(out.tracks);
}

bool anyC1(const QStringList& values)
{
    for (const QString& v : values)
        for (QChar c : v)
            if (c.unicode() >= 0x80 && c.unicode() <= 0x9F)
                return true;
    return false;
}

} // namespace

// Windows-1252 punctuation in single-byte fields reads as written, in the
// ID3v2 frames and in an ID3v1 tag alone (cut at its 30 bytes), and reaches
// the book's fields so.
TEST(TagTextAsWritten, Windows1252PunctuationInSingleByteFieldsReadsAsWritten)
{
    QTemporaryDir dir;
    const SingleByteTags tags{u(u"Café – l’œuvre €5"), u(u"Gödel “Escher”"), u(u"Naïve — Bach… ‰ Œ Ÿ")};
    const QString v2 = dir.filePath("01.mp3");
    const QString v1 = dir.filePath("02.mp3");
    writeMp3(v2, tags, true);
    writeMp3(v1, {u(u"L’été – 2 €"), tags.artist, tags.album}, false);

    const QList<Track> tracks = load({v2, v1});
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks[0].title(), tags.title);
    EXPECT_EQ(tracks[0].artist(), tags.artist);
    EXPECT_EQ(tracks[0].album(), tags.album);
    EXPECT_EQ(tracks[1].title(), u(u"L’été – 2 €"));
    EXPECT_EQ(tracks[1].artist(), tags.artist);
    for (const Track& t : tracks)
        EXPECT_FALSE(anyC1(t.textFieldValues())) << t.title().toStdString();

    const BookMetadataPatch patch =
        DefaultBookMetadataMappingService().mapTags(tracks, QUrl::fromLocalFile(dir.path()));
    EXPECT_EQ(patch.title, tags.album);
    EXPECT_EQ(patch.author, tags.artist);
    // The quick snapshot reads the same text.
    const auto snapshot = AudioTagSnapshotService::fallbackSnapshot({QUrl::fromLocalFile(v2)}, 1);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->title, tags.title);
    EXPECT_EQ(snapshot->author, tags.artist);
}

// Central European and Cyrillic bytes are repaired where the file names prove
// the code page; a byte no code page was proved for becomes a space.
TEST(TagTextAsWritten, OtherCodePagesAreRepairedWhereTheFileNamesProveThem)
{
    struct Case {
        const char* name;
        CodePage page;
        QString title;      // as written, and the file's name
        QString shared;     // the album of both tracks
    };
    const Case cases[] = {
        {"cp1250", CodePage::windows1250, u(u"Příliš žluťoučký kůň"), u(u"Šťastný Žďár")},
        {"cp1251", CodePage::windows1251, u(u"Привет мир"), u(u"Война и мир — Љубав")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("01 ") + c.title + QStringLiteral(".mp3"));
        const QString second = dir.filePath("02 intro.mp3");
        writeMp3(first, {c.title, c.shared, c.shared, c.page}, true);
        writeMp3(second, {QStringLiteral("Intro"), c.shared, c.shared, c.page}, true);
        const QList<Track> tracks = load({first, second});
        ASSERT_EQ(tracks.size(), 2);
        EXPECT_EQ(tracks[0].title(), c.title);
        EXPECT_EQ(tracks[0].album(), c.shared);
        EXPECT_EQ(tracks[1].album(), c.shared);
        for (const Track& t : tracks)
            EXPECT_FALSE(anyC1(t.textFieldValues()));
    }

}

// Tags whose file names prove nothing (ASCII names, or one Cyrillic name in
// an album) are read in the page their words prove, in every field of every
// file, and the book takes its album and author from them.
TEST(TagTextAsWritten, WordsProveTheCodePageOfEveryFileOfAnAlbum)
{
    struct Row {
        const char* name;
        CodePage page;
        QStringList files;
        QStringList titles;
        QString album, artist;
    };
    const Row rows[] = {
        {"Russian, one Cyrillic name", CodePage::windows1251, {u(u"01 Привет мир.mp3"), "02.mp3", "03.mp3"},
         {u(u"Привет мир"), u(u"Ёжик в тумане"), u(u"Пётр Чайковский — «Щелкунчик»")}, u(u"Сказки на ночь"),
         u(u"Сергей Козлов")},
        {"Russian, ASCII names", CodePage::windows1251, {"01.mp3", "02.mp3"}, {u(u"Привет мир"), u(u"Глава вторая")},
         u(u"Война и мир"), u(u"Лев Толстой")},
        {"Czech, ASCII names", CodePage::windows1250, {"01.mp3", "02.mp3"},
         {u(u"Příliš žluťoučký kůň"), u(u"Závěr")}, u(u"Rusalka"), u(u"Dvořák Antonín")},
        {"Polish, ASCII names", CodePage::windows1250, {"01.mp3", "02.mp3"}, {u(u"Rozdział 1"), u(u"Rozdział 2")},
         u(u"Pan Tadeusz"), u(u"Adam Mickiewicz")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir dir;
        QStringList paths;
        for (qsizetype i = 0; i < r.files.size(); ++i) {
            paths << dir.filePath(r.files[i]);
            writeMp3(paths.last(), {r.titles[i], r.artist, r.album, r.page}, true);
        }
        const QList<Track> tracks = load(paths);
        ASSERT_EQ(tracks.size(), r.files.size());
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            EXPECT_EQ(tracks[i].title(), r.titles[i]);
            EXPECT_EQ(tracks[i].album(), r.album);
            EXPECT_EQ(tracks[i].artist(), r.artist);
            EXPECT_FALSE(anyC1(tracks[i].textFieldValues()));
        }
        const BookMetadataPatch patch =
            DefaultBookMetadataMappingService().mapTags(tracks, QUrl::fromLocalFile(dir.path()));
        EXPECT_EQ(patch.title, r.album);
        EXPECT_EQ(patch.author, r.artist);
    }

    // Nothing proves another page: a byte Windows-1252 leaves undefined (0x9D) is no character.
    QTemporaryDir dir;
    const QString path = dir.filePath("01.mp3");
    writeMp3(path, {QStringLiteral("Caf\u00E9 \u009D Noir"), QStringLiteral("A"), QStringLiteral("B")}, true);
    const QList<Track> tracks = load({path});
    ASSERT_EQ(tracks.size(), 1);
    EXPECT_EQ(tracks[0].title(), u(u"Café   Noir"));
}

// Tags that must be UTF-8 but hold a Windows tagger's code-page bytes (an
// M4A's ©nam and ©ART, a FLAC's or Ogg file's Vorbis comments, a WAV's
// LIST/INFO, which Windows writes in its ANSI code page) are read in that
// page, Windows-1252 where nothing proves another, never dropped; and in the
// page the words prove when they prove one.
TEST(TagTextAsWritten, CodePageBytesWhereUtf8BelongsAreReadNotDropped)
{
    struct Text {
        QString title, artist;
        CodePage page;
    };
    const Text western{u(u"Café – l’œuvre €5"), u(u"Gödel “Escher”"), CodePage::windows1252};
    const Text czech{u(u"Příliš žluťoučký kůň"), u(u"Dvořák Antonín"), CodePage::windows1250};
    for (const char* suffix : {"m4a", "flac", "wav", "ogg"}) {
        for (const Text& text : {western, czech}) {
            SCOPED_TRACE(std::string(suffix) + (text.page == CodePage::windows1252 ? ", Western" : ", Czech"));
            QTemporaryDir dir;
            const QString meta = dir.filePath("meta.txt");
            QFile file(meta);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(";FFMETADATA1\ntitle=" + *CodePageText::encode(text.title, text.page) + "\nartist="
                       + *CodePageText::encode(text.artist, text.page) + "\n");
            file.close();
            const QString path = dir.filePath(QStringLiteral("01.") + QLatin1String(suffix));
            ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=d=0.3", "-i", meta, "-map", "0:a",
                                              "-map_metadata", "1", path}));
            const QList<Track> tracks = load({path});
            ASSERT_EQ(tracks.size(), 1);
            EXPECT_EQ(tracks[0].title(), text.title);
            EXPECT_EQ(tracks[0].artist(), text.artist);
        }
    }
}
