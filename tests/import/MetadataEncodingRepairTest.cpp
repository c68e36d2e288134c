#include "import/tags/CodePageText.h"
#include "import/tags/TagEncodingRepair.h"

#include <gtest/gtest.h>

using namespace TagEncodingRepair;

namespace {

QString u(const char16_t* s) { return QStringView(s).toString(); }

// Text written in `page` and read back as Latin-1.
QString mojibake(const QString& text, CodePage page)
{
    return QString::fromLatin1(*CodePageText::encode(text, page));
}

Track track(const QString& fileName, const QString& title, std::optional<QString> album = {},
            std::optional<QString> artist = {}, std::optional<QString> year = {})
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(QStringLiteral("/books/") + fileName);
    f.title = title;
    f.album = std::move(album);
    f.artist = std::move(artist);
    f.year = std::move(year);
    return Track(f);
}

} // namespace

TEST(MetadataEncodingRepair, RepairsCyrillicAgainstFileNames)
{
    const QString privet = u(u"Привет");
    ASSERT_EQ(mojibake(privet, CodePage::windows1251), u(u"Ïðèâåò"));
    const QString album = u(u"Война и мир");
    const QString author = u(u"Лев Толстой");

    const QList<Track> tracks = {
        track(u(u"01 - Привет.mp3"), u(u"Ïðèâåò"), mojibake(album, CodePage::windows1251),
              mojibake(author, CodePage::windows1251), "1869"),
        // Title carries the number, file name uses underscores and another letter case.
        track(u(u"02_ВТОРАЯ_глава.mp3"), mojibake(u(u"02 Вторая глава"), CodePage::windows1251)),
        // No signal of its own (ASCII title), but shares the album with the voting tracks.
        track("03 intro.mp3", "Intro", mojibake(album, CodePage::windows1251), mojibake(author, CodePage::windows1251)),
        // Already proper Cyrillic: nothing to change.
        track(u(u"04 Эпилог.mp3"), u(u"Эпилог")),
    };
    const QList<Track> repaired = repairTracks(tracks);
    ASSERT_EQ(repaired.size(), 4);
    EXPECT_EQ(repaired[0].title(), privet);
    EXPECT_EQ(repaired[0].album(), album);
    EXPECT_EQ(repaired[0].artist(), author);
    EXPECT_EQ(repaired[0].year(), "1869");
    EXPECT_EQ(repaired[0].id(), tracks[0].id());
    EXPECT_EQ(repaired[1].title(), u(u"02 Вторая глава"));
    EXPECT_EQ(repaired[2].title(), "Intro");
    EXPECT_EQ(repaired[2].album(), album);
    EXPECT_EQ(repaired[2].artist(), author);
    EXPECT_EQ(repaired[3].title(), u(u"Эпилог"));
}

TEST(MetadataEncodingRepair, LeavesListsWithoutAgreementAlone)
{
    EXPECT_TRUE(repairTracks({}).isEmpty());

    // One track votes Windows-1251, another Windows-1250: nothing changes.
    const QString polish = u(u"Źródło żółw");
    const QList<Track> disagree = {
        track(u(u"01 Привет.mp3"), mojibake(u(u"Привет"), CodePage::windows1251)),
        track(polish + ".mp3", mojibake(polish, CodePage::windows1250)),
    };
    ASSERT_EQ(detect(disagree[1].title(), disagree[1].url().fileName()), Detection::of(CodePage::windows1250));
    // Nothing is re-read; only the byte no code page was proved for (0x8F, "Ź") is no character.
    const QList<Track> out = repairTracks(disagree);
    EXPECT_EQ(out[0].title(), disagree[0].title());
    EXPECT_EQ(out[1].title(), u(u" ród³o ¿ó³w"));
}

TEST(MetadataEncodingRepair, Verdicts)
{
    struct Case {
        const char* name;
        QString title, fileName;
        Detection expected;
    };
    const std::vector<Case> cases = {
        {"ascii", "Hello", "Hello.mp3", Detection::none()},
        {"above latin-1", u(u"Привет"), u(u"Привет.mp3"), Detection::none()},
        {"genuine latin-1", u(u"Café Noir"), u(u"01. café_noir.mp3"), Detection::genuine()},
        {"empty file key", u(u"Ïðèâåò"), "01_.mp3", Detection::none()},
        {"bare number key", u(u"Ïðèâåò"), "01.mp3", Detection::none()},
        {"two code pages match", u(u"\u009Aum"), u(u"šum.mp3"), Detection::none()},
        {"cp1251", u(u"Ïðèâåò"), u(u"1-02 привет.m4a"), Detection::of(CodePage::windows1251)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect(c.title, c.fileName), c.expected);
    }
    EXPECT_EQ(comparisonKey("01_.mp3", true), "");
    EXPECT_EQ(comparisonKey("01.mp3", true), "01");
    EXPECT_EQ(comparisonKey("  3.4 - The_Road ", false), "the road");
}

// A vote proves the voting titles; every other text is re-read only where the
// reading proves itself, so correct names beside them are kept as written.
TEST(MetadataEncodingRepair, KeepsCorrectNamesBesideRepairedTitles)
{
    struct Case {
        const char* name;
        CodePage page;
        QString meant;         // the title as written, and the file name's words
        QString artist;        // a second field of the voting track
        QString expectedArtist;
    };
    const std::vector<Case> cases = {
        {"correct name by a cp1251 title", CodePage::windows1251, u(u"Привет"), u(u"PEÑA"), u(u"PEÑA")},
        {"correct phrase by a cp1251 title", CodePage::windows1251, u(u"Привет"), u(u"Voilà, Là-bas"),
         u(u"Voilà, Là-bas")},
        {"correct name by a cp1250 title", CodePage::windows1250, u(u"Źródło żółw"), u(u"CARLOS MUÑOZ"),
         u(u"CARLOS MUÑOZ")},
        // Letters both ways, but a Danish ø beside a Czech á is no one language's word.
        {"Czech name in the cp1250 reading", CodePage::windows1250, u(u"Źródło żółw"), u(u"Dvoøák"), u(u"Dvořák")},
        {"mis-decoded cp1250 name", CodePage::windows1250, u(u"Źródło żółw"),
         mojibake(u(u"Łódź"), CodePage::windows1250), u(u"Łódź")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Track> tracks = {
            track(c.meant + ".mp3", mojibake(c.meant, c.page), {}, c.artist),
            // No vote of its own; its artist equals the voting track's.
            track("02 intro.mp3", "Intro", {}, c.artist),
        };
        const QList<Track> out = repairTracks(tracks);
        EXPECT_EQ(out[0].title(), c.meant);
        EXPECT_EQ(out[0].artist(), c.expectedArtist);
        EXPECT_EQ(out[1].artist(), c.expectedArtist);
    }
}

// One code page for the whole album, proven by one file's name or by the
// words of every field, read into every field of every file that the page
// reads better (or, where both read plausibly, into the words the album's
// languages write), and into no correct Western name.
TEST(MetadataEncodingRepair, AlbumPageReadsEveryFieldOfEveryFile)
{
    struct Row {
        const char* name;
        CodePage page;
        QStringList fileNames;           // the tracks' files
        QStringList titles;              // as written
        QString album, artist;           // as written, shared by the tracks
        std::optional<QString> keptArtist; // a correct Western artist of the last track, as read
    };
    const std::vector<Row> rows = {
        {"Russian, one Cyrillic file name", CodePage::windows1251, {u(u"01 Привет мир.mp3"), "02.mp3", "03.mp3"},
         {u(u"Привет мир"), u(u"Ёжик в тумане"), u(u"Пётр Чайковский — «Щелкунчик»")}, u(u"Сказки"),
         u(u"Сергей Козлов"), {}},
        {"Russian, ASCII file names", CodePage::windows1251, {"01.mp3", "02.mp3"},
         {u(u"Привет мир"), u(u"Глава вторая")}, u(u"Война и мир"), u(u"Лев Толстой"), {}},
        {"Czech", CodePage::windows1250, {"01.mp3", "02.mp3"}, {u(u"Úvod"), u(u"Závěr")}, u(u"Rusalka"),
         u(u"Dvořák Antonín"), {}},
        {"Hungarian", CodePage::windows1250, {u(u"01 Győr.mp3"), "02.mp3"}, {u(u"Győr"), u(u"Vége")},
         u(u"Vuk – Kőszeg"), u(u"Fekete István"), {}},
        {"Romanian", CodePage::windows1250, {"01.mp3", "02.mp3"}, {u(u"Țară – școală"), u(u"Bună ziua")},
         u(u"Luceafărul"), u(u"Mihai Eminescu"), {}},
        {"Polish beside a Spanish name", CodePage::windows1250, {"01.mp3", "02.mp3"},
         {u(u"Rozdział 1"), u(u"Rozdział 2")}, u(u"Pan Tadeusz"), u(u"Adam Mickiewicz"), u(u"Ñandú Pérez ¿Qué?")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto bytes = [&](const QString& text) {
            QString written = text;
            written.replace(u'ș', u'ş').replace(u'ț', u'ţ').replace(u'Ț', u'Ţ');
            // As the tag reader gives single-byte text: Windows-1252's punctuation read as such.
            return CodePageText::asWindows1252(mojibake(written, r.page));
        };
        QList<Track> tracks;
        for (qsizetype i = 0; i < r.titles.size(); ++i)
            tracks.append(track(r.fileNames[i], bytes(r.titles[i]), bytes(r.album), bytes(r.artist)));
        if (r.keptArtist)
            tracks.last() = track(r.fileNames.last(), bytes(r.titles.last()), bytes(r.album), *r.keptArtist);
        const Repair out = repair(tracks);
        ASSERT_TRUE(out.verdict);
        EXPECT_EQ(out.verdict->page, r.page);
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            EXPECT_EQ(out.tracks[i].title(), r.titles[i]);
            EXPECT_EQ(out.tracks[i].album(), r.album);
            EXPECT_EQ(out.tracks[i].artist(), r.keptArtist && i == tracks.size() - 1 ? *r.keptArtist : r.artist);
        }
    }

    // Western albums prove nothing and stay as read.
    const QList<Track> western = {
        track("01.mp3", u(u"München G£ld"), u(u"Ñandú Pérez ¿Qué?"), u(u"Müller")),
        track("02.mp3", u(u"À la recherche"), u(u"Ñandú Pérez ¿Qué?"), u(u"Gödel “Escher”")),
    };
    const Repair kept = repair(western);
    EXPECT_FALSE(kept.verdict);
    EXPECT_EQ(kept.tracks[0].title(), western[0].title());
    EXPECT_EQ(kept.tracks[1].title(), western[1].title());
    EXPECT_EQ(kept.tracks[0].album(), western[0].album());

    // A chapter file beside the tags gives its words as evidence: weak tags are read in its page.
    const QList<Track> weak = {track("01.mp3", mojibake(u(u"Bună ziua"), CodePage::windows1250))};
    EXPECT_EQ(repair(weak).tracks[0].title(), u(u"Bunã ziua"));
    const QByteArray cue = *CodePageText::encode(u(u"TITLE \"Ţară – şcoală\""), CodePage::windows1250);
    const Repair helped = repair(weak, {cue});
    ASSERT_TRUE(helped.verdict);
    EXPECT_EQ(helped.tracks[0].title(), u(u"Bună ziua"));
}
