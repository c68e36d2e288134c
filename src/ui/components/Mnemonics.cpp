#include "ui/components/Mnemonics.h"
#include "ui/components/ApplicationFilter.h"
#include "ui/components/KeyboardLayouts.h"
#include "ui/components/TabKeys.h"

#include "platform/Localization.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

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

QChar Mnemonics::keyOf(QChar letter)
{
    return KeyboardLayouts::keyOf(letter, Localization::shared().language());
}

namespace {

// The keys of `letters`: a letter the layout has no plain key for stands
// for itself (what a caller already took stays taken).
QSet<QChar> keysOf(const QSet<QChar>& letters)
{
    QSet<QChar> keys;
    for (QChar c : letters) {
        const QChar key = Mnemonics::keyOf(c);
        keys.insert(key.isNull() ? c.toLower() : key);
    }
    return keys;
}

} // namespace

QStringList Mnemonics::marked(const QStringList& texts, QSet<QChar> usedLetters, const QStringList& hints)
{
    // Counted by key: two letters on one key of the layout are one letter.
    QSet<QChar> used = keysOf(usedLetters);
    QStringList result;
    for (qsizetype index = 0; index < texts.size(); ++index) {
        const QString& text = texts.at(index);
        QString escaped = text;
        escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
        if (text.isEmpty()) {
            result << escaped;
            continue;
        }
        // Candidates in the plain text: first letters of words, then the
        // rest; only those a plain key of the layout types.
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
            const QChar c = text.at(i);
            if (isUncasedLetter(c)) {
                chosen = i;
                break;
            }
            const QChar key = keyOf(c);
            if (!key.isNull() && !used.contains(key)) {
                chosen = i;
                break;
            }
        }
        // Letters without case (kana, Han, Hangul) cannot be typed with Alt,
        // nor letters of a script the layout has no keys for ("Русский" on
        // an English keyboard): such a text takes a free Latin letter in
        // brackets instead.
        const auto foreign = [&text] {
            return std::any_of(text.cbegin(), text.cend(), isUncasedLetter)
                || std::none_of(text.cbegin(), text.cend(), [](QChar c) {
                       return !c.isLetterOrNumber() || !keyOf(c).isNull();
                   });
        };
        if (chosen >= 0 ? isUncasedLetter(text.at(chosen)) : foreign()) {
            QChar latin;
            for (QChar c : latinLetters(index < hints.size() ? hints.at(index) : QString()))
                if (latin.isNull() && !used.contains(keyOf(c)))
                    latin = c;
            for (char16_t c = u'a'; c <= u'z' && latin.isNull(); ++c)
                if (!used.contains(keyOf(QChar(c))))
                    latin = QChar(c);
            if (latin.isNull()) {
                result << escaped;
                continue;
            }
            used.insert(keyOf(latin));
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
        used.insert(keyOf(text.at(chosen)));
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

QString Mnemonics::plainText(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('(') && i + 3 < text.size() && text.at(i + 1) == QLatin1Char('&')
            && text.at(i + 2) != QLatin1Char('&') && text.at(i + 3) == QLatin1Char(')')) {
            i += 3;
            continue;
        }
        if (c == QLatin1Char('&')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
                out += c;
                ++i;
            }
            continue;
        }
        out += c;
    }
    return out;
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

// A tool button that shows only its icon: a letter would press it unseen.
// Whether a button takes no letter: a tool button that shows only its icon,
// or a button that paints its text itself (a badge, a switch, a chip), which
// would show the marking "&" as it stands. Qt's own push and tool buttons,
// check boxes and radio buttons underline the letter.
bool takesNoLetter(const QAbstractButton* b)
{
    if (const auto* tool = qobject_cast<const QToolButton*>(b))
        return tool->toolButtonStyle() == Qt::ToolButtonIconOnly;
    return !qobject_cast<const QPushButton*>(b) && !qobject_cast<const QCheckBox*>(b)
        && !qobject_cast<const QRadioButton*>(b);
}

// One text of a window that can carry a mnemonic: a button, a tab, or a
// label that names a field (its buddy).
struct Marked {
    QWidget* widget = nullptr;
    int tab = -1;

    QString text() const
    {
        if (auto* bar = qobject_cast<QTabBar*>(widget))
            return bar->tabText(tab);
        if (auto* label = qobject_cast<QLabel*>(widget))
            return label->text();
        return static_cast<QAbstractButton*>(widget)->text();
    }
    void setText(const QString& text) const
    {
        if (text == this->text())
            return;
        if (auto* bar = qobject_cast<QTabBar*>(widget))
            bar->setTabText(tab, text);
        else if (auto* label = qobject_cast<QLabel*>(widget))
            label->setText(text);
        else
            static_cast<QAbstractButton*>(widget)->setText(text);
    }
};

// The tabs of `window`, in the order they keep their letters: the tabs of
// tab bars, then the tab buttons left to right.
QList<Marked> tabTexts(QWidget* window)
{
    QList<Marked> items;
    for (QTabBar* bar : window->findChildren<QTabBar*>())
        if (bar->window() == window && bar->isVisibleTo(window))
            for (int i = 0; i < bar->count(); ++i)
                if (!bar->tabText(i).isEmpty())
                    items.append({bar, i});
    for (QAbstractButton* b : TabKeys::tabsOf(window))
        if (!b->text().isEmpty())
            items.append({b});
    return items;
}

// The other marked texts of `window`, after the tabs: buttons and labels as
// they were made (which follows their reading order).
QList<Marked> controlTexts(QWidget* window)
{
    QList<Marked> items;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisibleTo(window) || TabKeys::isTab(w))
            continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty() && !takesNoLetter(b))
            items.append({w});
        else if (auto* label = qobject_cast<QLabel*>(w);
                 label && label->buddy() && !label->text().isEmpty() && label->textFormat() != Qt::RichText)
            items.append({w});
    }
    return items;
}

// Keeps the first holder's letter of each of `items`, and gives the others
// (and those without one) a letter not in `used`; `used` takes every letter.
void keepFirstLetters(const QList<Marked>& items, QSet<QChar>& used)
{
    QList<Marked> missing;
    QStringList texts;
    for (const Marked& item : items) {
        const QString text = item.text();
        // A letter without case, or one no plain key types, cannot be typed
        // with Alt: it counts as none. Letters count by their key.
        const QChar key = Mnemonics::keyOf(Mnemonics::markedLetter(text));
        if (!key.isNull() && !used.contains(key)) {
            used.insert(key);
            continue;
        }
        missing << item;
        texts << Mnemonics::plainText(text);
    }
    const QStringList withLetters = Mnemonics::marked(texts, used);
    for (qsizetype i = 0; i < missing.size(); ++i) {
        missing[i].setText(withLetters[i]);
        if (const QChar key = Mnemonics::keyOf(Mnemonics::markedLetter(withLetters[i])); !key.isNull())
            used.insert(key);
    }
}

} // namespace

void Mnemonics::makeUnique(QWidget* window)
{
    if (!window)
        return;
    // Tabs first, among themselves alone: a tab's letter never depends on
    // the page that shows.
    QSet<QChar> used;
    keepFirstLetters(tabTexts(window), used);
    keepFirstLetters(controlTexts(window), used);
}

void Mnemonics::applyToButtons(QWidget* dialog)
{
    if (!dialog)
        return;
    QList<QAbstractButton*> cancelling;
    QList<QAbstractButton*> pushButtons;
    QList<QAbstractButton*> others;
    // The keys taken, counted in the interface language's layout.
    QSet<QChar> used;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->buddy() && label->window() == dialog && label->isVisibleTo(dialog))
            if (const QChar key = keyOf(markedLetter(label->text())); !key.isNull())
                used.insert(key);
    for (QTabBar* bar : dialog->findChildren<QTabBar*>())
        if (bar->window() == dialog && bar->isVisibleTo(dialog))
            for (int i = 0; i < bar->count(); ++i)
                if (const QChar key = keyOf(markedLetter(bar->tabText(i))); !key.isNull())
                    used.insert(key);
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
        if (b->window() != dialog || b->text().isEmpty() || !b->isVisibleTo(dialog) || takesNoLetter(b))
            continue;
        // A letter a plain key types keeps its button; one typed with a
        // dead key (or none) is chosen again.
        if (const QChar key = keyOf(markedLetter(b->text())); !key.isNull()) {
            used.insert(key);
            continue;
        }
        // A tab takes its letter among the tabs (makeUnique).
        if (TabKeys::isTab(b))
            continue;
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
        texts << plainText(b->text());
    const QStringList withLetters = marked(texts, used);
    for (qsizetype i = 0; i < buttons.size(); ++i)
        if (buttons[i]->text() != withLetters[i])
            buttons[i]->setText(withLetters[i]);
}

namespace {

// Windows whose letters are worked out here: not the main window, whose
// menu bar takes Alt and a letter, and no popup.
bool watchedWindow(const QWidget* window)
{
    return window && window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip
        && !ApplicationFilter::hasMenuBar(window);
}

} // namespace

void Mnemonics::DialogWatcher::install()
{
    DialogWatcher* watcher = ApplicationFilter::installOnce<DialogWatcher>();
    if (!watcher)
        return;
    // A language switch sets every text again: the letters are worked out
    // anew once the windows have taken their new texts.
    QObject::connect(&Localization::shared(), &Localization::languageChanged, watcher, [watcher] {
        QTimer::singleShot(0, watcher, [] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->isVisible() && watchedWindow(window))
                    apply(window);
        });
    });
}


void Mnemonics::DialogWatcher::apply(QWidget* window)
{
    // Buttons take letters first (a cancelling button its usual one), then
    // a letter used twice is given again and tabs and field labels get one.
    applyToButtons(window);
    makeUnique(window);
}

bool Mnemonics::DialogWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* window = widget->window();
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isWindow())
            apply(dialog); // a message box shows its letters from the first frame
        if (watchedWindow(window) && !m_pending.contains(window)) {
            // Whatever shows inside a window (a tab's page, a new screen)
            // is looked at once, after the current event.
            m_pending.insert(window);
            QTimer::singleShot(0, this, [this, guarded = QPointer<QWidget>(window)] {
                m_pending.remove(guarded.data());
                if (guarded && guarded->isVisible())
                    apply(guarded);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}
