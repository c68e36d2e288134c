/*
 * Keeps a draft of the metadata with a separate cover, and hands both to the service only in
 * save(). Later draft changes go through setDraft and cover changes through setCover; each copies
 * the value into the session, then signals. A lookup result runs through these same setters, then
 * through commands on the chapter history, and leaves one step on the window's undo stack. Undoing
 * that step takes the chapter commands back if they are still the newest, then parks the earlier
 * texts in m_pendingRestore; the draft changes when those are written back.
 */
#include "ui/editor/BookMetadataEditorViewModel.h"

#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterListCommands.h"
#include "import/tags/GraphemeText.h"
#include "import/tags/ImageCoding.h"
#include "platform/Localization.h"
#include "model/TextHelpers.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUndoStack>

#include <cmath>

namespace {

using Kind = MetadataSanitizer::FieldKind;

const char* const kPasteTypes[] = {"image/png", "image/tiff", "image/jpeg"};

// Undoes an applied lookup: the first redo (the push) does nothing; undo
// hands over to the view model and leaves nothing to redo.
class FetchMetadataUndoStep : public QUndoCommand {
public:
    // Holds the very command objects that were executed, since the undo later recognises them in
    // the chapter history by pointer.
    FetchMetadataUndoStep(BookMetadataEditorViewModel* vm, QList<std::shared_ptr<UndoCommand>> commands,
                          MetadataDraftSnapshot snapshot)
        : m_vm(vm), m_commands(std::move(commands)), m_snapshot(std::move(snapshot))
    {
        setText(Localization::text("metadata.undo.fetch", "Fetch Metadata",
                                   "Undo action name for applying fetched metadata"));
    }
    // QUndoStack calls redo() inside push(), when applyFetchedMetadata has already made the
    // changes; doing them here would apply them twice.
    void redo() override { }
    void undo() override
    {
        if (m_vm)
            m_vm->undoFetchedMetadata(m_commands, m_snapshot);
        // QUndoStack deletes a command that is obsolete after its undo, so the empty redo() is
        // never offered to the user.
        setObsolete(true);
    }

private:
    QPointer<BookMetadataEditorViewModel> m_vm;
    QList<std::shared_ptr<UndoCommand>> m_commands;
    MetadataDraftSnapshot m_snapshot;
};

} // namespace

// Walks the fields by number from 0 through encodedBy, so a field added to the enum after
// encodedBy would not be compared. An "é" held as one code point equals an e with a combining
// accent.
bool MetadataDraftSnapshot::operator==(const MetadataDraftSnapshot& other) const
{
    for (int i = 0; i <= int(EditorField::encodedBy); ++i) {
        const auto field = EditorField(i);
        if (!GraphemeText::canonicallyEqual((*this)[field], other[field]))
            return false;
    }
    return coverData == other.coverData;
}

// The session may be null; the draft then starts as a default BookMetadata and later changes stay
// in this object.
BookMetadataEditorViewModel::BookMetadataEditorViewModel(std::shared_ptr<BookMetadataSessionStore> session,
                                                         std::shared_ptr<BookMetadataService> service,
                                                         Chapters chapters, QObject* parent)
    : QObject(parent),
      m_session(std::move(session)),
      m_service(std::move(service)),
      m_chapters(std::move(chapters)),
      m_imageSanitizer(coverConfiguration())
{
    if (m_session) {
        m_draft = m_session->draft();
        m_coverImageData = m_session->coverData();
        // The session keeps the cover beside the draft; when that slot is empty, the copy inside
        // the draft is used.
        if (!m_coverImageData)
            m_coverImageData = m_draft.coverImageData;
    }
}

BookMetadataEditorViewModel::~BookMetadataEditorViewModel() = default;

// Accepts bytes whose header gives a width and a height above zero; 0 by 600 is refused. This
// filters paste candidates, while sanitize() still decides whether the picture becomes the cover.
bool BookMetadataEditorViewModel::holdsImage(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return false;
    const auto header = ImageCoding::readHeader(bytes);
    return header && header->size.isValid() && !header->size.isEmpty();
}

std::optional<QByteArray> BookMetadataEditorViewModel::imageObjectAsPng(const QMimeData* mime)
{
    if (!mime || !mime->hasImage())
        return std::nullopt;
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

CoverImageSanitizer::Configuration BookMetadataEditorViewModel::coverConfiguration()
{
    CoverImageSanitizer::Configuration c;
    // 20 × 1024 × 1024 bytes, that is 20 MiB. The pixel limit below equals a picture of 10000 by
    // 10000.
    c.maxSizeBytes = 20971520;
    c.stripMetadata = true;
    c.maxDimension = 2048;
    c.maxPixels = 100000000;
    return c;
}

// The single way the draft changes after construction. The session is written before the signal,
// so a slot that reads either one finds the new values. The signal is sent even when nothing
// differs.
void BookMetadataEditorViewModel::setDraft(const BookMetadata& draft)
{
    m_draft = draft;
    if (m_session)
        m_session->setDraft(m_draft);
    emit draftChanged();
}

void BookMetadataEditorViewModel::updateDraft(const std::function<void(BookMetadata&)>& change)
{
    BookMetadata next = m_draft;
    change(next);
    setDraft(next);
}

void BookMetadataEditorViewModel::setCover(const std::optional<QByteArray>& cover)
{
    m_coverImageData = cover;
    if (m_session)
        m_session->setCoverData(m_coverImageData);
    emit coverImageDataChanged();
}

void BookMetadataEditorViewModel::setSelectedTab(int tab)
{
    if (tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    emit selectedTabChanged(tab);
}

// Sends the same signal as the arrival of a snapshot, so a listener has to look at
// pendingRestore() to tell the two apart. Clearing an empty slot is silent.
void BookMetadataEditorViewModel::clearPendingRestore()
{
    if (!m_pendingRestore)
        return;
    m_pendingRestore.reset();
    emit pendingRestoreChanged();
}

// The member pointer picks which optional text of the draft is written. Text that cleans down to
// nothing is stored as absent, so the field is cleared rather than holding an empty string. There
// is no validation step, unlike the year and the series number.
void BookMetadataEditorViewModel::setTextField(std::optional<QString> BookMetadata::*field, const QString& text,
                                               Kind kind)
{
    const QString clean = m_sanitizer.clean(text, kind);
    updateDraft([&](BookMetadata& d) { d.*field = clean.isEmpty() ? std::nullopt : std::optional<QString>(clean); });
}

void BookMetadataEditorViewModel::setNarrator(const QString& text)
{
    setTextField(&BookMetadata::narrator, text, Kind::narrator);
}

void BookMetadataEditorViewModel::setSeriesName(const QString& text)
{
    setTextField(&BookMetadata::seriesName, text, Kind::seriesName);
}

void BookMetadataEditorViewModel::setGenre(const QString& text)
{
    setTextField(&BookMetadata::genre, text, Kind::genre);
}

void BookMetadataEditorViewModel::setLanguage(const QString& text)
{
    setTextField(&BookMetadata::language, text, Kind::language);
}

std::optional<QString> BookMetadataEditorViewModel::seriesPartOf(const BookMetadataPatch& patch)
{
    if (patch.seriesIndex)
        return QString::number(*patch.seriesIndex);
    if (patch.seriesName)
        return QString();
    return std::nullopt;
}

void BookMetadataEditorViewModel::setYear(const QString& text)
{
    // Takes the first standalone number from 1000 to 2999: "12 May 2004" gives 2004, while "20045"
    // has no match because of the word boundaries. Without a match the whole text goes on to the
    // cleaner and the validator, and an invalid year clears the stored one.
    static const QRegularExpression yearWord(QStringLiteral("\\b(1[0-9]{3}|2[0-9]{3})\\b"));
    QString value = text;
    const QRegularExpressionMatch match = yearWord.match(text);
    if (match.hasMatch())
        value = match.captured(1);
    value = m_sanitizer.clean(value, Kind::year);
    const bool valid = m_sanitizer.validate(value, Kind::year).isValid;
    updateDraft(
        [&](BookMetadata& d) { d.year = valid && !value.isEmpty() ? std::optional<QString>(value) : std::nullopt; });
}

void BookMetadataEditorViewModel::setSeriesIndex(const QString& text)
{
    const QString value = m_sanitizer.clean(text, Kind::seriesIndex);
    // Stays absent for empty or invalid text, which clears the stored number instead of keeping
    // the old one.
    std::optional<std::int64_t> index;
    if (!value.isEmpty() && m_sanitizer.validate(value, Kind::seriesIndex).isValid)
        index = parseWholeNumber(value);
    // A place in a series is never below zero: a negative number clears the field.
    if (index && *index < 0)
        index.reset();
    updateDraft([&](BookMetadata& d) { d.seriesIndex = index; });
}

// No text, blank text and text that cleans to nothing are all stored as absent, so there is one
// form of "no sort value". The trim is a test only; the cleaner receives the text as given.
void BookMetadataEditorViewModel::setSortField(std::optional<QString> BookMetadata::*field,
                                               const std::optional<QString>& text, Kind kind)
{
    std::optional<QString> stored;
    if (text && !trimHorizontalWhitespace(*text).isEmpty()) {
        const QString clean = m_sanitizer.clean(*text, kind);
        if (!clean.isEmpty())
            stored = clean;
    }
    updateDraft([&](BookMetadata& d) { d.*field = stored; });
}

void BookMetadataEditorViewModel::setSortTitle(const std::optional<QString>& text)
{
    setSortField(&BookMetadata::sortTitle, text, Kind::title);
}

void BookMetadataEditorViewModel::setSortAuthor(const std::optional<QString>& text)
{
    setSortField(&BookMetadata::sortAuthor, text, Kind::author);
}

// ------------------------------------------------------------------ cover intake

void BookMetadataEditorViewModel::setCoverImage(const QByteArray& bytes, const std::optional<QUrl>& sourceURL)
{
    const CoverImageSanitizer::SanitizationResult result = m_imageSanitizer.sanitize(bytes);
    if (!result.sanitizedData) {
        if (result.error) {
            m_warnings.append(result.error->errorDescription());
            emit sanitizationWarningsChanged();
        }
        return;
    }
    const QByteArray cover = *result.sanitizedData;
    // The draft first, so the session holds the new cover in both places
    // when the cover change is announced.
    updateDraft([&](BookMetadata& d) {
        d.coverImageData = cover;
        // Written even when there is no URL, so pasted bytes do not keep the address of the
        // earlier cover.
        d.coverSourceURL = sourceURL;
    });
    setCover(cover);
    if (result.wasModified) {
        using Mod = CoverImageSanitizer::Modification::Kind;
        auto has = [&](Mod kind) {
            for (const auto& m : result.modifications)
                if (m.kind == kind)
                    return true;
            return false;
        };
        QString warning = QStringLiteral("Cover image was modified for compatibility");
        if (has(Mod::metadataStripped))
            warning += QStringLiteral(" (metadata stripped)");
        if (has(Mod::imageResized))
            warning += QStringLiteral(" (resized)");
        m_warnings.append(warning);
        emit sanitizationWarningsChanged();
    }
}

// Both copies have to go. Left in the draft, the picture would return through the constructor's
// fallback when the session is opened again; left in m_coverImageData, save() would still hand it
// to the service.
void BookMetadataEditorViewModel::removeCoverImage()
{
    updateDraft([](BookMetadata& d) { d.coverImageData.reset(); });
    setCover(std::nullopt);
}

bool BookMetadataEditorViewModel::pasteCoverImage()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard && pasteCoverImage(clipboard->mimeData());
}

// Tries the sources in turn and stops at the first that holds an image. True means a picture was
// handed to setCoverImage, not that it was accepted: if the cleaner refuses it, the remaining
// sources are not tried and the old cover stays.
bool BookMetadataEditorViewModel::pasteCoverImage(const QMimeData* mime)
{
    if (!mime)
        return false;
    // 1. Image files, in clipboard order.
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        QFile file(url.toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        if (!holdsImage(bytes))
            continue;
        setCoverImage(bytes, url);
        return true;
    }
    // 2. Image bytes by type.
    for (const char* type : kPasteTypes) {
        const QString mimeType = QString::fromLatin1(type);
        if (!mime->hasFormat(mimeType))
            continue;
        const QByteArray bytes = mime->data(mimeType);
        if (!holdsImage(bytes))
            continue;
        setCoverImage(bytes, std::nullopt);
        return true;
    }
    // 3. An image object, handed over as PNG.
    if (const auto png = imageObjectAsPng(mime)) {
        setCoverImage(*png, std::nullopt);
        return true;
    }
    return false;
}

bool BookMetadataEditorViewModel::canPasteCoverImage()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard && canPasteCoverImage(clipboard->mimeData());
}

// A quick test that can say yes where the paste then fails: a text file named cover.jpg passes
// here but is skipped by holdsImage.
bool BookMetadataEditorViewModel::canPasteCoverImage(const QMimeData* mime)
{
    if (!mime)
        return false;
    for (const char* type : kPasteTypes)
        if (mime->hasFormat(QString::fromLatin1(type)))
            return true;
    // A file whose name says image; the file is not opened.
    static const QMimeDatabase db;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        const QMimeType type = db.mimeTypeForFile(url.toLocalFile(), QMimeDatabase::MatchExtension);
        if (type.isValid() && !type.isDefault() && type.name().startsWith(QLatin1String("image/")))
            return true;
    }
    return mime->hasImage();
}

// ------------------------------------------------------------------ save

void BookMetadataEditorViewModel::save()
{
    // Cleaning works on a copy, so the draft keeps what it held and no draftChanged is sent while
    // saving.
    BookMetadata copy = m_draft;
    copy.title = m_sanitizer.clean(copy.title, Kind::title);
    // An absent author goes through the cleaner as empty text, so the copy has an author value,
    // while the optional fields below may become absent.
    copy.author = m_sanitizer.clean(copy.author.value_or(QString()), Kind::author);
    auto clean = [this](std::optional<QString>& field, Kind kind) {
        if (!field)
            return;
        const QString value = m_sanitizer.clean(*field, kind);
        field = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    clean(copy.narrator, Kind::narrator);
    clean(copy.description, Kind::description);
    clean(copy.summary, Kind::summary);
    clean(copy.copyright, Kind::copyright);
    clean(copy.comment, Kind::comment);
    clean(copy.genre, Kind::genre);
    clean(copy.language, Kind::language);
    // "Encoded by" follows the same rules as the publisher: 256 characters, one line.
    clean(copy.encodedBy, Kind::publisher);
    clean(copy.seriesName, Kind::seriesName);
    if (m_service)
        m_service->applyMetadata(copy, m_coverImageData);
}

// ------------------------------------------------------------------ lookup results

void BookMetadataEditorViewModel::applyFetchedMetadata(const MetadataLookupResult& result,
                                                       const MetadataDraftSnapshot& previous, QUndoStack* undoStack)
{
    // A field the patch lacks keeps its draft value. Title, author, publisher and description go
    // in as delivered, the other texts through their cleaning setters. `previous` has to be taken
    // before this call, because the draft is overwritten from here on.
    const BookMetadataPatch& patch = result.patch;
    if (patch.title)
        updateDraft([&](BookMetadata& d) { d.title = *patch.title; });
    if (patch.author)
        updateDraft([&](BookMetadata& d) { d.author = patch.author; });
    if (patch.narrator)
        setNarrator(*patch.narrator);
    if (patch.year)
        setYear(*patch.year);
    if (patch.genre)
        setGenre(*patch.genre);
    if (patch.language)
        setLanguage(*patch.language);
    if (patch.publisher)
        updateDraft([&](BookMetadata& d) { d.publisher = patch.publisher; });
    if (patch.seriesName)
        setSeriesName(*patch.seriesName);
    if (const std::optional<QString> part = seriesPartOf(patch))
        setSeriesIndex(*part);
    if (patch.description)
        updateDraft([&](BookMetadata& d) { d.description = patch.description; });
    if (patch.coverImageData)
        setCoverImage(*patch.coverImageData, std::nullopt);

    // The chapter commands this apply runs, in the order they ran.
    QList<std::shared_ptr<UndoCommand>> commands;
    const std::shared_ptr<BookmarksStore>& store = m_chapters.store;
    auto run = [&](std::shared_ptr<UndoCommand> command) {
        // Without a chapter history the command is not run, so this method makes no chapter change
        // it could not take back.
        if (!m_chapters.undoManager)
            return;
        m_chapters.undoManager->execute(command);
        commands.append(std::move(command));
    };
    if (result.chapterTimestamps && store) {
        // The book length is the sum of the chapter durations, taken before the command can
        // replace them. Seconds become whole milliseconds by cutting: 61.2345 gives 61234.
        double seconds = 0;
        for (const Bookmark& b : store->bookmarks())
            seconds += b.duration;
        const auto totalMs = std::int64_t(std::trunc(seconds * 1000));
        QList<NormalizedChapter> chapters;
        chapters.reserve(result.chapterTimestamps->size());
        for (const LookupChapterTime& c : *result.chapterTimestamps)
            chapters.append(NormalizedChapter(c.id, c.title, c.startMs, c.endMs));
        run(std::make_shared<ApplySidecarChaptersCommand>(store, chapters, totalMs, QStringLiteral("Audible")));
    }
    // Read after the timestamps command has run, so the names are matched with the list it left.
    // They are paired by position, so the counts must agree: 12 names for 10 chapters are ignored.
    if (result.chapterNames && store && result.chapterNames->size() == store->bookmarks().size()) {
        QList<BatchRenameCommand::Rename> renames;
        const QList<Bookmark>& list = store->bookmarks();
        for (qsizetype i = 0; i < list.size(); ++i)
            renames.append({list.at(i).id, list.at(i).title, result.chapterNames->at(i)});
        run(std::make_shared<BatchRenameCommand>(store, renames));
    }

    if (undoStack)
        undoStack->push(new FetchMetadataUndoStep(this, commands, previous));
}

void BookMetadataEditorViewModel::undoFetchedMetadata(const QList<std::shared_ptr<UndoCommand>>& commands,
                                                      const MetadataDraftSnapshot& snapshot)
{
    if (!commands.isEmpty() && m_chapters.undoManager) {
        // Only while the apply's own commands are the newest of the chapter
        // history are they undone; a later chapter edit is never undone here.
        const auto& stack = m_chapters.undoManager->undoStack();
        // With 5 commands in the history and 2 from the apply, entries 3 and 4 must be the same
        // objects as commands 0 and 1. A shorter history fails at once, which also keeps the index
        // from going below zero.
        bool newest = stack.size() >= commands.size();
        for (qsizetype i = 0; newest && i < commands.size(); ++i)
            newest = stack.at(stack.size() - commands.size() + i) == commands.at(i);
        if (newest) {
            for (qsizetype i = 0; i < commands.size(); ++i)
                m_chapters.undoManager->undo();
        } else {
            // All or nothing: one later edit leaves the whole set of chapter changes in place, and
            // the fields are still restored below.
            emit fetchedChapterChangesRemain();
        }
    }
    m_pendingRestore = snapshot;
    emit pendingRestoreChanged();
}
