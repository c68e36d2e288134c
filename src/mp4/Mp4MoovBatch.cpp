/*
 * Queues edits as steps and replays them on a fresh copy of the moov for each layout the movie
 * file tries.
 */
#include "mp4/Mp4MoovBatch.h"

#include "mp4/Mp4MovieFile.h"

void Mp4MoovBatch::add(Edit edit)
{
    m_steps.append({-1, [edit = std::move(edit)](Mp4Box& moov, qint64) { edit(moov); }});
}

void Mp4MoovBatch::addWithMedia(const QByteArray& media, MediaEdit edit)
{
    // The start is taken before appending: after 10 bytes of earlier media it is 10, so dataOffset
    // 1000 gives 1010.
    m_steps.append({m_media.size(), std::move(edit)});
    m_media.append(media);
}

Mp4Box Mp4MoovBatch::apply(const Mp4Box& moov, qint64 dataOffset) const
{
    Mp4Box out = moov;
    for (const Step& step : m_steps)
        step.edit(out, step.mediaStart < 0 || dataOffset < 0 ? -1 : dataOffset + step.mediaStart);
    return out;
}

void Mp4MoovBatch::commit(Mp4MovieFile& movie) const
{
    const Mp4Box original = movie.moov();
    movie.commit([&](qint64 dataOffset) { return apply(original, dataOffset); }, m_media);
}
