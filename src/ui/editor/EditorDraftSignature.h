#pragma once

// One text that stands for everything the editor can change: the thirteen
// field texts, the sort overrides, the cover and every chapter's cover.
// Two signatures are compared within one run only; they are never stored.

#include "ui/editor/EditorFields.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct Bookmark;
struct BookMetadata;

namespace EditorDraftSignature {

// The SHA-256 of the bytes in hex; the empty text without bytes.
QString digest(const std::optional<QByteArray>& bytes);
// One item per chapter, in order, joined with ",": "0" without a cover of
// its own, else the digest of all its cover bytes (the chapter covers'
// shared identity, worked out once per cover).
QString chapterCovers(const QList<Bookmark>& chapters);
// The whole signature, its parts joined with U+001F. `coverDigest` and
// `chapterCovers` are the values of the two functions above.
QString make(const EditorDrafts& drafts, const BookMetadata& draft, const std::optional<QByteArray>& cover,
             const QString& coverDigest, const QString& chapterCovers);

} // namespace EditorDraftSignature
