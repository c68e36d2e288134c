/*
 * Turns looked-up tracks into a text with a file name, and takes such a text through choosing a
 * path, writing and revealing. save hands a callback to the chooser and returns; the callback runs
 * writeAndReveal when a path arrives, which may be after the parent window is gone. A replacement
 * chooser lives in one static slot shared by the whole process, and an empty slot means the real
 * dialog.
 */
#include "ui/lookup/preview/ChapterListExport.h"

#include "model/DurationFormatter.h"
#include "platform/Localization.h"
#include "platform/SaturatingMath.h"
#include "ui/outline/RevealInFileManager.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QUrl>

namespace {

ChapterListExport::SavePathChooser& chooserOverride()
{
    static ChapterListExport::SavePathChooser chooser;
    return chooser;
}

// Returns at once, as open() does not block. Cancelling emits no fileSelected, so done is then not
// called at all; the dialog deletes itself on closing either way.
void chooseWithDialog(QWidget* parent, const QString& suggestedName, std::function<void(const QString&)> done)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("lookup.chapters.saveDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(Localization::text("lookup.chapters.save.filter", "Plain Text (*.txt)",
                                             "File type of the saved chapter list"));
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->selectFile(suggestedName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done](const QString& path) { done(path); });
    dialog->open();
}

} // namespace

std::optional<ChapterListText> chapterListText(const QList<LookupTrack>& tracks,
                                               const std::optional<QString>& releaseTitle)
{
    if (tracks.isEmpty())
        return std::nullopt;
    QStringList lines;
    lines.reserve(tracks.size());
    std::int64_t running = 0;
    for (const LookupTrack& track : tracks) {
        // For example, a track of 60000 ms, one with its own start at 90000 and a length of 30000,
        // and one with neither give the starts 0, 90000 and 120000.
        const std::int64_t start = track.startOffsetMs.value_or(running);
        lines.append(DurationFormatter::formatWithFraction(start) + QLatin1Char(' ') + track.title);
        // A track without a length leaves the running time as it was, even when it has a start of
        // its own.
        if (track.durationMs)
            running = saturatingAdd(start, *track.durationMs);
    }
    QString name;
    if (releaseTitle) {
        name = *releaseTitle;
        // "Part 1/2" becomes "Part 1 2", so the title cannot be read as a path.
        for (const QChar c : {QLatin1Char('/'), QLatin1Char(':'), QLatin1Char('\\')})
            name.replace(c, QLatin1Char(' '));
        name = name.trimmed();
    }
    // A title of nothing but separators would name a hidden ".txt".
    if (name.isEmpty())
        name = QStringLiteral("Chapters");
    return ChapterListText{lines.join(QLatin1Char('\n')), name + QStringLiteral(".txt")};
}

void ChapterListExport::setSavePathChooser(SavePathChooser chooser)
{
    chooserOverride() = std::move(chooser);
}

void ChapterListExport::resetSavePathChooser()
{
    chooserOverride() = {};
}

QMessageBox* ChapterListExport::writeAndReveal(QWidget* parent, const QString& path, const QString& text)
{
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    // The write is buffered, so flush is part of the test: an error such as a full disk may show
    // only there.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush()) {
        file.close();
        revealInFileManager({QUrl::fromLocalFile(path)}, parent);
        return nullptr;
    }
    const QString title =
        Localization::text("chapters.save.failed.title", "Couldn't save the chapters",
                           "Alert title when saving the chapter list fails");
    auto* alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, parent);
    alert->setObjectName(QStringLiteral("lookup.chapters.saveFailed"));
    alert->setInformativeText(file.errorString());
    alert->setDefaultButton(QMessageBox::Ok);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
    // The alert deletes itself when closed, so the pointer is good only while it is open.
    return alert;
}

void ChapterListExport::save(QWidget* parent, const ChapterListText& content)
{
    const QPointer<QWidget> owner(parent);
    // A null owner alone could mean that there never was a parent or that it has been destroyed.
    // hadOwner tells them apart: without a parent the save goes on, with a destroyed one it is
    // dropped. The text is copied because content may be gone by then.
    auto done = [owner, hadOwner = parent != nullptr, text = content.text](const QString& path) {
        if (path.isEmpty() || (hadOwner && !owner))
            return;
        writeAndReveal(owner, path, text);
    };
    if (chooserOverride())
        chooserOverride()(parent, content.fileName, std::move(done));
    else
        chooseWithDialog(parent, content.fileName, std::move(done));
}
