#pragma once

// The screens that end a build or an in-place update: completed (checkmark,
// headline, total time, the library switch offer, Start over, Show in File
// Manager, OK), metadata updated (the same without the switch), and failed
// (the failure text in a selectable box, Cancel, Show in File Manager for a
// rescued copy, Save Log and Get Support). They hold no model: every action
// is a callback of the export sheet. Return and Escape close the completed
// screens; the completion is announced to assistive technology.

#include "model/ExportSettings.h"
#include "model/ExportState.h"

#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class ContentSizeReporter;
class QLabel;
class QPushButton;
class QScrollArea;

namespace ResultAnnouncement {
// Posts `text` as an alert of `source` 0.1 s later (when assistive technology listens).
void schedule(QWidget* source, const QString& text);
} // namespace ResultAnnouncement

class ExportCompletedView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QUrl url;
        OutputFormat outputFormat = OutputFormat::m4b;
        std::optional<double> exportDuration;
        // Set when the book went under another name than this one.
        std::optional<QUrl> requestedURL;
        // What became of the file the book replaced under its name.
        ExportState::Completed::Replaced replaced = ExportState::Completed::Replaced::nothing;
        std::optional<QUrl> replacedKeptAs;
        std::function<void()> onShowInFinder;
        std::function<void()> onStartOver;
        std::function<void()> onClose;
        std::function<void()> onSwitchToBuiltFile; // empty: no switch offered
        bool didSwitchToBuiltFile = false;
        std::function<void(QSize)> onSizeChange;
    };
    explicit ExportCompletedView(Inputs inputs, QWidget* parent = nullptr);

    QString announcement() const;
    // "Saved as “Book 2.m4b”: “Book.m4b” holds another file, which stays as it is."
    static QString savedAsText(const QUrl& written, const QUrl& requested);
    // "Your previous version of “Book.m4b” is in the Trash." / "... could
    // not go to the Trash and is kept as “Book 2.m4b”."; empty when the book
    // replaced nothing.
    static QString replacedText(const QUrl& name, ExportState::Completed::Replaced replaced,
                                const std::optional<QUrl>& keptAs);

private:
    Inputs m_in;
};

class MetadataUpdateCompletedView : public QWidget {
    Q_OBJECT
public:
    MetadataUpdateCompletedView(std::optional<QUrl> sourceURL, std::optional<double> updateDuration,
                                std::function<void()> onShowInFinder, std::function<void()> onStartOver,
                                std::function<void()> onClose, std::function<void(QSize)> onSizeChange,
                                QWidget* parent = nullptr);
};

class ExportErrorView : public QWidget {
    Q_OBJECT
public:
    ExportErrorView(std::optional<QString> errorMessage, std::optional<QUrl> recoveredCopyURL,
                    std::function<void()> onCancel, std::function<void()> onCopyDetails,
                    std::function<void()> onGetSupport, std::function<void(QSize)> onSizeChange, int iconSize = 64,
                    std::function<void(const QList<QUrl>&)> reveal = {}, QWidget* parent = nullptr);

    // The title and the message, each trimmed, the empty ones left out, joined with ". ".
    static QString announcementText(const std::optional<QString>& message);
    QScrollArea* detailsBox() const { return m_details; }

private:
    QScrollArea* m_details = nullptr;
};
