#pragma once
// The chooser of Locate Missing Files: one dialog that takes either an
// existing file or a folder. Qt's own file dialog walks into a folder when its
// accept button is pressed on one; this one accepts the folder instead (and
// the folder it shows when nothing is selected), so a single button serves
// both the book of one file and the book of a folder. New folders cannot be
// made here.

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QLabel;

class LibraryRelinkPanel : public QFileDialog {
    Q_OBJECT
public:
    struct Request {
        QString startFolder; // where the dialog opens
        QString message;     // shown above the file list
        QString prompt;      // the accept button
        QString windowTitle;
        QStringList nameFilters; // empty: every file
        bool operator==(const Request&) const = default;
    };

    explicit LibraryRelinkPanel(const Request& request, QWidget* parent = nullptr);

    // The item chosen, once the dialog was accepted.
    std::optional<QUrl> chosenURL() const { return m_chosen; }
    QLabel* messageLabel() const { return m_message; }

    // Runs the dialog modally over the application; none when cancelled.
    static std::optional<QUrl> choose(const Request& request, QWidget* parent = nullptr);

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void keepPrompt();

    QString m_prompt;
    QLabel* m_message = nullptr;
    std::optional<QUrl> m_chosen;
};
