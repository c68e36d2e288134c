/*
 * Makes small audio files that carry tags in different formats, reads them back through
 * TagItemReader, and checks that each item keeps the key space, key and value of its format. It
 * also checks which keys are mapped to a common key and which have none. Some files get their tags
 * from ffmpeg as they are made, two are tagged by TagLib afterwards, and all must be finished
 * before the table of cases is read.
 */
#include "import/tags/BookMetadataExtractor.h"
#include "import/tags/TagItemReader.h"
#include "ImportTestPrinters.h"
#include "support/TestMedia.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <taglib/apetag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>

// Every key space the tag reader knows, from real files.
namespace {

// Both parts must match, because the same key, such as SERIES, occurs in more than one key space.
// The result points into the given list, which must outlive it, and is null when nothing matches.
const MetadataItem* findTagItem(const QList<MetadataItem>& items, const QString& keySpace, const QString& key)
{
    for (const MetadataItem& i : items)
        if (i.keySpace == keySpace && i.keyText() == key)
            return &i;
    return nullptr;
}

} // namespace

TEST(TagKeySpaces, EachFormatKeepsItsOwnKeys)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    ASSERT_TRUE(TestMedia::makeTone(d + "/a.ogg", 0.5, 44100, 1,
                                    {"-c:a", "libvorbis", "-metadata", "title=Vorbis Title", "-metadata", "SERIES=Saga"}));
    ASSERT_TRUE(TestMedia::makeTone(d + "/a.wma", 0.5, 44100, 1,
                                    {"-c:a", "wmav2", "-metadata", "title=Asf Title", "-metadata", "artist=Asf Author"}));
    // The mov format stores the title as QuickTime user data, despite the file's m4a ending.
    ASSERT_TRUE(TestMedia::makeTone(d + "/udta.m4a", 0.5, 44100, 1,
                                    {"-c:a", "aac", "-metadata", "title=Udta Title", "-f", "mov"}));
    // use_metadata_tags makes ffmpeg write the keys under their given names, so custom_key
    // survives.
    ASSERT_TRUE(TestMedia::makeTone(d + "/mdta.m4a", 0.5, 44100, 1,
                                    {"-c:a", "aac", "-movflags", "use_metadata_tags", "-metadata", "title=Mdta Title",
                                     "-metadata", "custom_key=hello"}));
    ASSERT_TRUE(TestMedia::makeTone(d + "/free.m4a", 0.5));
    ASSERT_TRUE(TestMedia::makeTone(d + "/ape.mp3", 0.5));
    const QByteArray cover = TestMedia::makeJpeg(20, 20);
    {
        // The inner scope closes the file before the reader opens it.
        TagLib::MP4::File f(QFile::encodeName(d + "/free.m4a").constData());
        ASSERT_TRUE(f.isValid());
        // The reader joins the two parts of this name with a dot, giving com.apple.iTunes.SERIES,
        // and keeps SERIES alone as the item's info.
        f.tag()->setItem("----:com.apple.iTunes:SERIES", TagLib::StringList("Freeform Saga"));
        // The size is passed along because JPEG data may contain zero bytes, where a plain C
        // string would end.
        f.tag()->setItem("covr", TagLib::MP4::CoverArtList().append(TagLib::MP4::CoverArt(
                                     TagLib::MP4::CoverArt::JPEG, TagLib::ByteVector(cover.constData(), uint(cover.size())))));
        ASSERT_TRUE(f.save());
    }
    {
        TagLib::MPEG::File f(QFile::encodeName(d + "/ape.mp3").constData());
        ASSERT_TRUE(f.isValid());
        // true creates the tag if the file has none; the second call gets the same tag.
        f.APETag(true)->addValue("SERIES", "Ape Saga");
        f.APETag(true)->addValue("TITLE", "Ape Title");
        // Saving just the APE tag strips the others, so the values found cannot come from an ID3
        // tag.
        ASSERT_TRUE(f.save(TagLib::MPEG::File::APE));
    }

    struct Case {
        const char* file;
        QString keySpace;
        QString key;
        QString value;
        QString common;  // the common key, or empty
    };
    // A title has a common key in most of these formats, but not as a QuickTime metadata item,
    // where the column is empty. The artist given to ffmpeg is stored as Author in the wma file.
    const Case cases[] = {
        {"a.ogg", MetadataKeySpace::vorbisComment, "TITLE", "Vorbis Title", MetadataCommonKey::title},
        {"a.ogg", MetadataKeySpace::vorbisComment, "SERIES", "Saga", ""},
        {"a.wma", MetadataKeySpace::asf, "Title", "Asf Title", MetadataCommonKey::title},
        {"a.wma", MetadataKeySpace::asf, "Author", "Asf Author", MetadataCommonKey::artist},
        {"udta.m4a", MetadataKeySpace::quickTimeUserData, QString::fromUtf8("\xC2\xA9nam"), "Udta Title", MetadataCommonKey::title},
        {"mdta.m4a", MetadataKeySpace::quickTimeMetadata, "title", "Mdta Title", ""},
        {"mdta.m4a", MetadataKeySpace::quickTimeMetadata, "custom_key", "hello", ""},
        {"free.m4a", MetadataKeySpace::iTunesLongForm, "com.apple.iTunes.SERIES", "Freeform Saga", ""},
        {"ape.mp3", MetadataKeySpace::ape, "SERIES", "Ape Saga", ""},
        {"ape.mp3", MetadataKeySpace::ape, "TITLE", "Ape Title", MetadataCommonKey::title},
    };
    for (const Case& c : cases) {
        const MetadataItemSets sets = TagItemReader::read(d + "/" + c.file);
        const MetadataItem* item = findTagItem(sets.all, c.keySpace, c.key);
        // Has to stop the test here, as the next lines dereference the item.
        ASSERT_NE(item, nullptr) << c.file << " " << c.key.toStdString();
        EXPECT_EQ(item->stringValue, c.value) << c.file;
        EXPECT_EQ(item->commonKey, c.common) << c.file << " " << c.key.toStdString();
    }
    const MetadataItemSets free = TagItemReader::read(d + "/free.m4a");
    // Needs no null check: the table above has already required this item.
    EXPECT_EQ(findTagItem(free.all, MetadataKeySpace::iTunesLongForm, "com.apple.iTunes.SERIES")->info, "SERIES");
    EXPECT_EQ(BookMetadataExtractor::firstArtworkData(free), cover);
    // QuickTime metadata items also sit in their own list, where the comment reader looks.
    EXPECT_FALSE(TagItemReader::read(d + "/mdta.m4a").quickTime.isEmpty());
    // Unreadable input: no items, no failure.
    EXPECT_TRUE(TagItemReader::read(d + "/missing.mp3").all.isEmpty());
}
