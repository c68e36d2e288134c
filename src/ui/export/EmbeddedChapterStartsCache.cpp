/*
 * Answers repeated requests for a file's chapter starts from a hash, calling the reader only for a
 * key not seen before.
 */
#include "ui/export/EmbeddedChapterStartsCache.h"

#include "export/ChapterTiming.h"

#include <QFileInfo>

EmbeddedChapterStartsCache::EmbeddedChapterStartsCache(Reader reader)
    : m_reader(reader ? std::move(reader) : Reader([](const QString& path) {
          return ChapterTiming::sourceChapterStartTimes(path);
      }))
{
}

QList<double> EmbeddedChapterStartsCache::startTimes(const QString& path)
{
    const QFileInfo info(path);
    // A missing file gets size -1 and a null date; its result is cached too, until the file
    // appears and changes the key.
    Key key{path, info.exists() ? info.size() : -1, info.exists() ? info.lastModified() : QDateTime()};
    const auto found = m_starts.constFind(key);
    if (found != m_starts.cend())
        return found.value();
    QList<double> starts = m_reader(path);
    m_starts.insert(key, starts);
    return starts;
}
