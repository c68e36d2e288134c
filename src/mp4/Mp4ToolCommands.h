#pragma once

#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4ItemList.h"

#include <QStringList>
#include <QTextStream>

// The command lines of the project's own mp4tags, mp4art and mp4chaps tools.
// `args` excludes the program name; the MP4 file is always the last argument.
// Each returns the process exit status: 0 on success, 1 on any failure (the
// reason written to `err`; the file is then untouched).
namespace Mp4ToolCommands {

int runTags(const QStringList& args, QTextStream& out, QTextStream& err);
int runArt(const QStringList& args, QTextStream& out, QTextStream& err);
int runChaps(const QStringList& args, QTextStream& out, QTextStream& err);

// What the commands do to a moov, for writers that gather several edits into
// one write. Both throw UsageError (Mp4ToolCommandSupport.h) with the tool's
// own message for what the tool would refuse.
//
// mp4tags' options ("-song", value, …), without the file.
void applyTagOptions(Mp4Box& moov, const QStringList& options);
// The cover item mp4art --add makes of the image file.
Mp4ItemList::ItemData coverItem(const QString& imagePath);

// Program entry shared by the three tools: decodes argv and runs `command`.
int main(int argc, char** argv, int (*command)(const QStringList&, QTextStream&, QTextStream&));

} // namespace Mp4ToolCommands
