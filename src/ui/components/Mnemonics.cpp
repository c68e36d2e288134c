#include "ui/components/Mnemonics.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace {

// The Latin letters of an English text, word starts first, then the others.
QList<QChar> latinLetters(const QString& text)
{
    QList<QChar> starts;
    QList<QChar> others;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i).toLower();
        if (c < QLatin1Char('a') || c > QLatin1Char('z'))
            continue;
        const bool wordStart = i == 0 || !text.at(i - 1).isLetterOrNumber();
        (wordStart ? starts : others) << c;
    }
    return starts + others;
}

} // namespace

QStringList Mnemonics::marked(const QStringList& texts, QSet<QChar> used, const QStringList& hints)
{
    QStringList result;
    for (qsizetype index = 0; index < texts.size(); ++index) {
        const QString& text = texts.at(index);
        QString escaped = text;
        escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
        if (text.isEmpty()) {
            result << escaped;
            continue;
        }
        // Candidates in the plain text: first letters of words, then the rest.
        QList<qsizetype> starts;
        QList<qsizetype> others;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!text.at(i).isLetterOrNumber())
                continue;
            const bool wordStart = i == 0 || !text.at(i - 1).isLetterOrNumber();
            (wordStart ? starts : others) << i;
        }
        qsizetype chosen = -1;
        for (qsizetype i : starts + others) {
            if (!used.contains(text.at(i).toLower())) {
                chosen = i;
                break;
            }
        }
        // Letters without case (kana, Han, Hangul) cannot be typed with Alt:
        // such a text takes a free Latin letter in brackets instead.
        if (chosen >= 0 ? isUncasedLetter(text.at(chosen))
                        : std::any_of(text.cbegin(), text.cend(), isUncasedLetter)) {
            QChar latin;
            for (QChar c : latinLetters(index < hints.size() ? hints.at(index) : QString()))
                if (latin.isNull() && !used.contains(c))
                    latin = c;
            for (char16_t c = u'a'; c <= u'z' && latin.isNull(); ++c)
                if (!used.contains(QChar(c)))
                    latin = QChar(c);
            if (latin.isNull()) {
                result << escaped;
                continue;
            }
            used.insert(latin);
            const QString suffix = QStringLiteral("(&") + latin.toUpper() + QLatin1Char(')');
            const qsizetype dots = escaped.endsWith(QChar(0x2026)) ? 1 : escaped.endsWith(QStringLiteral("...")) ? 3 : 0;
            escaped.insert(escaped.size() - dots, suffix);
            result << escaped;
            continue;
        }
        if (chosen < 0) {
            result << escaped;
            continue;
        }
        used.insert(text.at(chosen).toLower());
        // Position in the escaped text: each "&" before it became two.
        const qsizetype at = chosen + text.left(chosen).count(QLatin1Char('&'));
        escaped.insert(at, QLatin1Char('&'));
        result << escaped;
    }
    return result;
}

bool Mnemonics::isUncasedLetter(QChar c)
{
    return c.isLetter() && !c.isUpper() && !c.isLower();
}

QChar Mnemonics::markedLetter(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (text.at(i + 1) == QLatin1Char('&')) {
            ++i; // an escaped "&"
            continue;
        }
        return text.at(i + 1).toLower();
    }
    return {};
}

namespace {

bool cancels(QWidget* dialog, QAbstractButton* button)
{
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        const QMessageBox::ButtonRole role = box->buttonRole(button);
        return role == QMessageBox::RejectRole;
    }
    for (QWidget* w = button->parentWidget(); w && w != dialog; w = w->parentWidget())
        if (auto* bar = qobject_cast<QDialogButtonBox*>(w)) {
            const QDialogButtonBox::ButtonRole role = bar->buttonRole(button);
            return role == QDialogButtonBox::RejectRole;
        }
    return false;
}

} // namespace

void Mnemonics::applyToButtons(QWidget* dialog)
{
    if (!dialog)
        return;
    QList<QAbstractButton*> cancelling;
    QList<QAbstractButton*> pushButtons;
    QList<QAbstractButton*> others;
    QSet<QChar> used;
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
        if (b->window() != dialog || b->text().isEmpty() || !b->isVisibleTo(dialog))
            continue;
        if (const QChar letter = markedLetter(b->text()); !letter.isNull()) {
            used.insert(letter);
            continue;
        }
        if (cancels(dialog, b))
            cancelling << b;
        else if (auto* push = qobject_cast<QPushButton*>(b); push && push->isDefault())
            pushButtons.prepend(b);
        else if (qobject_cast<QPushButton*>(b))
            pushButtons << b;
        else
            others << b;
    }
    // Cancel, then the default button, the other push buttons, then check
    // boxes and the like.
    const QList<QAbstractButton*> buttons = cancelling + pushButtons + others;
    QStringList texts;
    // A button's text is already in mnemonic form: "&&" is a plain "&".
    for (QAbstractButton* b : buttons)
        texts << QString(b->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
    const QStringList withLetters = marked(texts, used);
    for (qsizetype i = 0; i < buttons.size(); ++i)
        if (buttons[i]->text() != withLetters[i])
            buttons[i]->setText(withLetters[i]);
}

void Mnemonics::DialogWatcher::install()
{
    static QPointer<DialogWatcher> watcher;
    if (watcher || !qApp)
        return;
    watcher = new DialogWatcher(qApp);
    qApp->installEventFilter(watcher);
}

bool Mnemonics::DialogWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->isWindow())
            applyToButtons(dialog);
    }
    return QObject::eventFilter(watched, event);
}
