/*
 * Builds the text that names an audio stream for the user, for example "English · AAC · stereo".
 * displayLabel() joins a name, a codec and, when known, the channels, and draws on two lookup
 * tables that ignore case. An unknown language yields nothing, so the label can fall back to a
 * track number, while an unknown codec is still shown under its own name.
 */
#include "media/video/VideoAudioStream.h"

#include "platform/Localization.h"

#include <QHash>

QString VideoAudioStream::displayLabel() const
{
    // The name comes from the first source that has one: the stream's title, then a language found
    // in the table, then its number. The number is audioIndex + 1, so index 0 reads "Track 1" in
    // the English text.
    QString name;
    if (title && !title->isEmpty())
        name = *title;
    else if (const auto lang = language ? languageDisplayName(*language) : std::nullopt)
        name = *lang;
    else
        name = Localization::text("video.track.generic", "Track %d", "Generic audio track label, %d is 1-based index")
                   .replace(QStringLiteral("%d"), QString::number(audioIndex + 1));

    QStringList parts{name, codecDisplayName(codec)};
    // A layout name is preferred to a bare count, which appears as "3 ch". With neither, the label
    // ends after the codec.
    if (channelLayout && !channelLayout->isEmpty())
        parts << *channelLayout;
    else if (channels)
        parts << QString::number(*channels) + QStringLiteral(" ch");
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> VideoAudioStream::languageDisplayName(const QString& code)
{
    // Built on the first call and shared by later ones; C++ makes the initialization of a local
    // static run once even with several threads.
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> table;
        const auto add = [&table](std::initializer_list<const char*> codes, const char* name) {
            // Every spelling gets an entry of its own, so "fra", "fre" and "fr" all lead to
            // French.
            for (const char* c : codes)
                table.insert(QLatin1String(c), QLatin1String(name));
        };
        add({"eng", "en"}, "English");
        add({"jpn", "ja"}, "Japanese");
        add({"fra", "fre", "fr"}, "French");
        add({"deu", "ger", "de"}, "German");
        add({"spa", "es"}, "Spanish");
        add({"ita", "it"}, "Italian");
        add({"rus", "ru"}, "Russian");
        add({"ukr", "uk"}, "Ukrainian");
        add({"por", "pt"}, "Portuguese");
        add({"kor", "ko"}, "Korean");
        add({"zho", "chi", "zh"}, "Chinese");
        add({"tur", "tr"}, "Turkish");
        add({"nld", "dut", "nl"}, "Dutch");
        add({"pol", "pl"}, "Polish");
        return table;
    }();
    const auto found = names.constFind(code.toLower());
    if (found == names.constEnd())
        return std::nullopt;
    return *found;
}

// Several codec names may share one label, as the PCM variants do.
QString VideoAudioStream::codecDisplayName(const QString& codec)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("aac"), QStringLiteral("AAC")},       {QStringLiteral("aac-lc"), QStringLiteral("AAC")},
        {QStringLiteral("he-aac"), QStringLiteral("HE-AAC")}, {QStringLiteral("he-aacv2"), QStringLiteral("HE-AAC")},
        {QStringLiteral("ac3"), QStringLiteral("AC-3")},      {QStringLiteral("eac3"), QStringLiteral("E-AC-3")},
        {QStringLiteral("dts"), QStringLiteral("DTS")},       {QStringLiteral("truehd"), QStringLiteral("TrueHD")},
        {QStringLiteral("mp3"), QStringLiteral("MP3")},       {QStringLiteral("opus"), QStringLiteral("Opus")},
        {QStringLiteral("vorbis"), QStringLiteral("Vorbis")}, {QStringLiteral("flac"), QStringLiteral("FLAC")},
        {QStringLiteral("alac"), QStringLiteral("ALAC")},     {QStringLiteral("pcm_s16le"), QStringLiteral("PCM")},
        {QStringLiteral("pcm_s24le"), QStringLiteral("PCM")}, {QStringLiteral("pcm_s16be"), QStringLiteral("PCM")},
        {QStringLiteral("pcm_s24be"), QStringLiteral("PCM")},
    };
    // A codec outside the table is shown in capitals: "wmav2" becomes "WMAV2".
    return names.value(codec.toLower(), codec.toUpper());
}
