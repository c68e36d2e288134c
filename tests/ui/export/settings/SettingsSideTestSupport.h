#pragma once

#include "ui/components/ComponentTestSupport.h"
#include "ui/export/ExportBuildTestSupport.h"
#include "ui/export/ExportModelTestSupport.h"

#include "TestMedia.h"
#include "ui/export/settings/ExportPickers.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

// The book the settings side is looked at over: 2 h in 12 chapters of one
// stereo AAC-LC file each (128 kbps, 44.1 kHz, 120 MB in all) with a cover of
// 1200 × 1000 pixels.
class SettingsSideFixture : public ExportModelFixture {
protected:
    void loadStandardBook()
    {
        QList<Track> tracks;
        for (int i = 0; i < 12; ++i)
            tracks << exportSourceTrack(dir.filePath(QStringLiteral("chapter%1.m4a").arg(i + 1, 2, 10, QLatin1Char('0'))),
                                        600, QStringLiteral("aac-lc"), 128000, 44100, 2, 10000000);
        QList<Bookmark> chapters;
        for (int i = 0; i < tracks.size(); ++i)
            chapters << exportChapter(QStringLiteral("Chapter %1").arg(i + 1), {tracks[i]}, i * 600.0, 600);
        bookmarks.setBookmarks(chapters);
        const QByteArray cover = TestMedia::makeJpeg(1200, 1000);
        metadata.update([&cover](BookMetadataFields& f) {
            f.title = QStringLiteral("The Standard Book");
            f.artworkData = cover;
            f.artwork = QImage::fromData(cover);
        });
    }

    // Opens the export window's model on the Custom tab, or on the Presets tab.
    std::unique_ptr<ExportViewModel> makeModelOn(ExportViewModel::ExportTab tab)
    {
        prefs->setValue(QStringLiteral("LastActiveExportTab"), int(tab));
        // Build goes on to the destination step: no default folder, and panels
        // that answer nothing, so no test ever waits on a real dialog.
        if (!env.build.dialogs)
            env.build.dialogs = std::make_shared<FakeBuildDialogs>();
        if (!env.build.defaultExportFolder)
            env.build.defaultExportFolder = [] { return std::optional<QUrl>(); };
        return makeModel();
    }
};

// Chooses the row titled `text` of a dropdown's menu, as a click on it does.
// False when there is no such row or it is disabled.
inline bool chooseMenuRow(MinimalistDropdownBase* dropdown, const QString& text)
{
    dropdown->rebuildMenu();
    for (QAction* action : dropdown->menu()->actions()) {
        if (!action->isSeparator() && action->text() == text) {
            if (!action->isEnabled())
                return false;
            action->trigger();
            return true;
        }
    }
    return false;
}

// The menu's rows as the user reads them: "text", "✓text" for the checked
// row, "(text)" for a disabled one, "—" for a separator.
inline QStringList menuRows(MinimalistDropdownBase* dropdown)
{
    dropdown->rebuildMenu();
    QStringList rows;
    for (QAction* action : dropdown->menu()->actions()) {
        if (action->isSeparator()) {
            rows << QStringLiteral("\u2014");
            continue;
        }
        QString row = (action->isChecked() ? QStringLiteral("\u2713") : QString()) + action->text();
        rows << (action->isEnabled() ? row : QStringLiteral("(") + row + QStringLiteral(")"));
    }
    return rows;
}
