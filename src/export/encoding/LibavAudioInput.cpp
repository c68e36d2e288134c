/*
 * Turns a path into a probed container with one stream left to read. Each step that fails returns
 * through one helper, which hands back an empty pointer with a deleter that does nothing. The
 * library is called through a table of functions, so its availability is tested before the table
 * is fetched.
 */
#include "export/encoding/LibavAudioInput.h"

#include "platform/Libav.h"

namespace LibavAudioInput {

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    Libav::functions().av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

Format open(const QString& path, int* stream, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return Format(nullptr, [](AVFormatContext*) {});
    };
    if (!Libav::available())
        return fail(Libav::loadError());
    const Libav::Functions& av = Libav::functions();
    AVFormatContext* raw = nullptr;
    if (const int code = av.avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr); code < 0)
        return fail(errorText(code));
    // Owned from here on, so the failure returns below close the container too; a failed open
    // above leaves nothing to close.
    Format format(raw, [](AVFormatContext* c) { Libav::functions().avformat_close_input(&c); });
    if (const int code = av.avformat_find_stream_info(format.get(), nullptr); code < 0)
        return fail(errorText(code));
    *stream = Libav::firstAudioStream(format.get());
    if (*stream < 0)
        return fail(QStringLiteral("no audio stream"));
    // The other streams' packets are not wanted: the demuxer drops them unread.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (int(i) != *stream)
            format->streams[i]->discard = AVDISCARD_ALL;
    return format;
}

} // namespace LibavAudioInput
