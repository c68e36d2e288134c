/*
 * Builds the list of importable extensions and the name filter made from it, then runs a modal
 * chooser in one of three modes and hands back the chosen URLs. Files alone and a single folder
 * use a plain QFileDialog. The mixed mode uses a subclass whose accept() stores the choice itself,
 * and the caller reads it from there once the dialog has closed.
 */
#include "ui/import/AudioOpenPanel.h"

#include "import/SupportedMediaTypes.h"
#include "platform/Localization.h"

#include <QFileDialog>
#include <QFileInfo>

QStringList audioOpenPanelExtensions()
{
    QStringList list{QStringLiteral("m4b"), QStringLiteral("m4a"), QStringLiteral("mp3"),  QStringLiteral("aac"),
                     QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("opus"),
                     QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("caf")};
    QStringList video(SupportedVideoTypes::extensions().begin(), SupportedVideoTypes::extensions().end());
    video.sort(); // a stable order for the dialog
    // An extension that is already among the audio ones is not added again, so it keeps its
    // earlier place.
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

namespace {

// Qt's own dialog over files and folders: the audio files shown, several
// items chosen at once, and Open takes the chosen folders as they are (a
// double click still opens a folder to look inside).
class FilesAndFoldersDialog : public QFileDialog {
public:
    explicit FilesAndFoldersDialog(QWidget* parent)
        : QFileDialog(parent)
    {
        // The choice of folders rests on the accept() below, which needs Qt's own widgets; a
        // native dialog decides for itself what Open does.
        setOption(QFileDialog::DontUseNativeDialog, true);
        setFileMode(QFileDialog::ExistingFiles);
        setNameFilter(audioOpenPanelFilter());
    }

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (chosen.isEmpty())
            return;
        for (const QString& path : chosen)
            if (!QFileInfo::exists(path))
                return QFileDialog::accept(); // the dialog's own warning
        m_chosen.clear();
        for (const QString& path : chosen)
            m_chosen.append(QUrl::fromLocalFile(path));
        // QDialog::accept closes the dialog directly. QFileDialog::accept would enter a chosen
        // folder in this file mode and stay open, so the result has to be read from chosen().
        QDialog::accept();
    }

    const QList<QUrl>& chosen() const { return m_chosen; }

private:
    QList<QUrl> m_chosen;
};

} // namespace

QList<QUrl> presentAudioOpenPanel(QWidget* parent, AudioOpenPanelMode mode)
{
    if (mode == AudioOpenPanelMode::filesAndFolders) {
        FilesAndFoldersDialog dialog(parent);
        dialog.setObjectName(QString::fromLatin1(audioOpenPanelObjectName));
        if (dialog.exec() != QDialog::Accepted)
            return {};
        return dialog.chosen();
    }
    QFileDialog dialog(parent);
    dialog.setObjectName(QString::fromLatin1(audioOpenPanelObjectName));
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
