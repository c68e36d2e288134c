#pragma once
// The identity of a chapter's cover: the SHA-256 of all its bytes. Two
// covers re-encoded at one quality often share their length and their first
// bytes, so nothing shorter tells them apart. The digest is worked out once
// per chapter and cover: later asks with the same bytes (the same shared
// data, as every copy of an unchanged chapter list holds) answer the stored
// one, so views may ask on every paint. Callable from any thread.

#include <QByteArray>
#include <QUuid>

namespace ChapterCoverDigest {

// The SHA-256 of `bytes` (32 bytes), remembered under `chapterID`.
QByteArray of(const QUuid& chapterID, const QByteArray& bytes);
// The SHA-256 of `bytes`, worked out now.
QByteArray compute(const QByteArray& bytes);
// How many digests were worked out so far (tests).
quint64 computations();

} // namespace ChapterCoverDigest
