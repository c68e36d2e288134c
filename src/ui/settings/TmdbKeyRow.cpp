/*
 * Builds a row with a masked entry field, a Save button and a status line on top of the key store.
 * A click on Save and Return in the field both run save(), which checks the text, hands it to a
 * TmdbKeyStore and passes the outcome to showStatus(). Unless there is a failure to report,
 * showStatus() reads the store afresh, so the status and placeholder follow what is stored rather
 * than what was typed. The row keeps the folder, not the key, between calls.
 */
#include "ui/settings/TmdbKeyRow.h"

#include "lookup/TmdbKeyStore.h"
#include "platform/Localization.h"
#include "ui/settings/SettingsLayout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TmdbKeyRow::TmdbKeyRow(QString dataFolder, QWidget* parent) : QWidget(parent), m_dataFolder(std::move(dataFolder))
{
    setObjectName(QStringLiteral("settings.row.tmdbKey"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* title = new QLabel(tr_text("settings.tmdb.label", "TMDB Access Key"), this);
    column->addWidget(title);
    column->addWidget(SettingsLayout::makeCaption(
        tr_text("settings.tmdb.caption",
                "Film and series lookups use your own key from The Movie Database. It is stored only on this "
                "computer; save an empty field to remove it."),
        this));

    auto* line = new QHBoxLayout;
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("settings.tmdb.key"));
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setAccessibleName(tr_text("settings.tmdb.label", "TMDB Access Key"));
    title->setBuddy(m_field);
    line->addWidget(m_field, 1);
    m_save = new QPushButton(tr_text("settings.tmdb.save", "Save"), this);
    m_save->setObjectName(QStringLiteral("settings.tmdb.save"));
    // In a dialog an auto-default button can be clicked by Return in the field. save() would then
    // run twice, the second time on a field the first had already cleared.
    m_save->setAutoDefault(false);
    line->addWidget(m_save);
    column->addLayout(line);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("settings.tmdb.status"));
    m_status->setFont(SettingsLayout::calloutFont(m_status->font()));
    // A refusal is a sentence or two: it wraps rather than being cut.
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    connect(m_save, &QPushButton::clicked, this, &TmdbKeyRow::save);
    connect(m_field, &QLineEdit::returnPressed, this, &TmdbKeyRow::save);
    // Comes last because it writes to both m_status and m_field.
    showStatus();
}

void TmdbKeyRow::save()
{
    // Only a key of the form TMDB gives out is kept; lookups refuse any other.
    const QString typed = m_field->text().trimmed();
    // Empty text skips the check because saving it is how a key is removed. A refused entry stays
    // in the field for correction, and the stored key is untouched.
    if (!typed.isEmpty() && !TmdbKeyStore::isWellFormed(typed)) {
        m_status->setText(tr_text("settings.tmdb.status.malformed",
                                  "This is not a TMDB access key: a key has 32 characters, the digits 0 to 9 and the "
                                  "letters a to f. Nothing was saved."));
        return;
    }
    TmdbKeyStore store(m_dataFolder);
    QString error;
    const bool saved = store.save(m_field->text(), &error);
    // A saved key leaves the field; it is never shown again.
    if (saved)
        m_field->clear();
    // After a failed save the typed text is still in the field, so the user can try again. An
    // empty string makes showStatus() report the stored state.
    showStatus(saved ? QString() : error);
}

void TmdbKeyRow::showStatus(const QString& failure)
{
    if (!failure.isEmpty()) {
        m_status->setText(tr_text("settings.tmdb.status.failed", "The key could not be saved: %@")
                              .replace(QStringLiteral("%@"), failure));
        return;
    }
    const std::optional<QString> saved = TmdbKeyStore(m_dataFolder).key();
    const bool hasKey = saved.has_value();
    // A malformed stored key still counts as present: hasKey stays true, so the placeholder below
    // offers to replace it.
    if (saved && !TmdbKeyStore::isWellFormed(*saved))
        m_status->setText(tr_text("settings.tmdb.status.savedMalformed",
                                  "The saved key is not a TMDB access key; enter a new one."));
    else
        m_status->setText(hasKey ? tr_text("settings.tmdb.status.saved", "A key is saved.")
                                 : tr_text("settings.tmdb.status.none", "No key is saved."));
    m_field->setPlaceholderText(hasKey ? tr_text("settings.tmdb.placeholder.saved", "Enter a new key to replace it")
                                       : tr_text("settings.tmdb.placeholder.none", "Paste your key"));
}
