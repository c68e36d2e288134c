#pragma once
// Mnemonics ("&" letters) worked out from the texts of the current language,
// so they stay unique within a menu or a dialog whatever a language table
// holds; and a watcher that gives every dialog's buttons theirs as it shows.

#include <QChar>
#include <QObject>
#include <QSet>
#include <QStringList>

class QWidget;

namespace Mnemonics {

// Each text with a mnemonic on the first letter whose key is not taken by
// `used` (nor by an earlier text), counted by physical key in the interface
// language's layout (keyOf) and among the letters a plain key types: word
// starts first, then any letter. A text with no free letter gets none; "&" already in a text is
// escaped ("&&"). Empty texts (separators) stay empty. A text written without
// a case (Japanese, Chinese, Korean) takes a free Latin letter after it, as
// those languages write it: "ファイル(&A)", "開く(&B)…".
// `hints` (the English texts, index for index) give such a text the letter of
// its English mnemonic where it is free: "ファイル(&F)".
QStringList marked(const QStringList& texts, QSet<QChar> used = {}, const QStringList& hints = {});

// The key `letter` lies on in the keyboard layout of the interface
// language (KeyboardLayouts::keyOf): two letters on one key are one
// mnemonic. Null where no plain key of that layout types it (a letter with
// a dead key, a letter without case).
QChar keyOf(QChar letter);

// A letter without case (kana, Han, Hangul): Alt cannot type it.
bool isUncasedLetter(QChar c);

// A mnemonic text as plain text: "&&" becomes "&", the marking "&" goes, and
// so does a bracketed letter after a text without case ("ライセンス(&L)").
QString plainText(const QString& text);

// The letter a text already marks ("&Join" gives 'j'), or none.
QChar markedLetter(const QString& text);

// Gives the visible buttons of `dialog` that have no mnemonic one unique in
// the dialog; letters of buttons that have one are kept. Cancelling buttons
// choose first, so Cancel keeps its usual letter, then the default button,
// the other push buttons, then check boxes and radio buttons. Tabs are left
// to makeUnique().
void applyToButtons(QWidget* dialog);

// Makes the visible letters of `window` unique: of buttons, tabs and the
// labels that name fields (a label with a buddy). A letter used twice stays
// with its first holder (tabs first, then buttons and labels in the order
// they were made); the others, and tabs and field labels without one, get
// a free letter. Tabs (of tab bars, and buttons marked by TabKeys) take
// their letters among themselves alone, so a tab keeps its letter whichever
// page shows.
void makeUnique(QWidget* window);

// Installed once on the application: every window but the main window
// (whose menu bar takes Alt and a letter), message boxes included, gets
// unique mnemonics for its buttons, tabs and field labels as it shows and
// whenever something inside it shows (a tab's page, a new screen).
class DialogWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void apply(QWidget* window);
    QSet<QWidget*> m_pending;
};

} // namespace Mnemonics
