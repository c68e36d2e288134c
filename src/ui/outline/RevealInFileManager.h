#pragma once
// Shows files in the desktop's file manager: through the freedesktop
// FileManager1 D-Bus service when one answers, else by opening the folder of
// the first file. The paths go as D-Bus arguments, never through a shell.

#include <QList>
#include <QUrl>

void revealInFileManager(const QList<QUrl>& files);
