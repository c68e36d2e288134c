#pragma once

// The user's TMDB access key for the film and series lookup: a hidden entry
// field and Save. The saved key is never shown back; the row only says
// whether one is saved. Saving an empty field removes the key.

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

class TmdbKeyRow : public QWidget {
    Q_OBJECT
public:
    // The key file lives in `dataFolder` (empty: the application's data folder).
    explicit TmdbKeyRow(QString dataFolder, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* statusLabel() const { return m_status; }

    void save();

private:
    void showStatus(const QString& failure = {});

    QString m_dataFolder;
    QLineEdit* m_field = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_status = nullptr;
};
