#include "ui/import/AudioOpenPanel.h"

#include "import/SupportedMediaTypes.h"
#include "platform/Localization.h"

#include <QFileDialog>

QStringList audioOpenPanelExtensions()
{
    QStringList list{QStringLiteral("m4b"), QStringLiteral("m4a"), QStringLiteral("mp3"),  QStringLiteral("aac"),
                     QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("opus"),
                     QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("caf")};
    QStringList video(SupportedVideoTypes::extensions().begin(), SupportedVideoTypes::extensions().end());
    video.sort(); // a stable order for the dialog
    for (const QString& ext : video)
        if (!list.contains(ext))
            list << ext;
    return list;
}

QString audioOpenPanelFilter()
{
    QStringList patterns;
    for (const QString& ext : audioOpenPanelExtensions())
        patterns << QStringLiteral("*.") + ext;
    return Localization::text("open.panel.filter.audio", "Audio and video") + QStringLiteral(" (")
           + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QList<QUrl> presentAudioOpenPanel(QWidget* parent, AudioOpenPanelMode mode)
{
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("AudioOpenPanel"));
    if (mode == AudioOpenPanelMode::folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setNameFilter(audioOpenPanelFilter());
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedUrls();
}
