#include "ui/editor/GenreLanguageFields.h"

#include "import/tags/LanguageCodeMapper.h"
#include "platform/Localization.h"
#include "ui/components/EditorFieldStyles.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStringListModel>
#include <QVBoxLayout>

namespace {

QString placeholderFor(SuggestionComboBox::Variant variant)
{
    return variant == SuggestionComboBox::Variant::genre
        ? Localization::text("metadata.field.genre.placeholder", "e.g. Fantasy", "Genre field placeholder")
        : Localization::text("metadata.field.language.placeholder", "e.g. English", "Language field placeholder");
}

} // namespace

SuggestionComboBox::SuggestionComboBox(Variant variant, QString* draft, const QString& placeholder,
                                       std::function<void(const QString&)> onTextChanged, QWidget* parent)
    : QComboBox(parent), m_variant(variant), m_draft(draft), m_onTextChanged(std::move(onTextChanged))
{
    setObjectName(variant == Variant::genre ? QStringLiteral("editor.genre") : QStringLiteral("editor.language"));
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(10);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_suggestions = currentSuggestions(variant);
    addItems(m_suggestions);
    setCurrentIndex(-1);

    auto* completer = new QCompleter(m_suggestions, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setModelSorting(QCompleter::UnsortedModel);
    completer->setCompletionMode(QCompleter::InlineCompletion);
    setCompleter(completer);
    m_placeholder = placeholder;
    // The stored value is shown by refresh() below; showing it is no edit.
    m_refreshing = true;
    lineEdit()->setText(m_draft ? *m_draft : QString());
    m_refreshing = false;
    nameForScreenReaders();

    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        showPlaceholder();
        if (!m_refreshing)
            takeText(text);
    });
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { m_userEdited = true; });
    // An inline completion keeps the typed letters' case; the box shows the
    // suggestion as listed instead, the completed part still selected.
    connect(lineEdit(), &QLineEdit::selectionChanged, this, [this] {
        QLineEdit* edit = lineEdit();
        const QString text = edit->text();
        if (m_refreshing || !edit->hasSelectedText() || edit->selectionEnd() != text.size())
            return;
        for (const QString& s : m_suggestions) {
            if (s.compare(text, Qt::CaseInsensitive) != 0)
                continue;
            if (s != text) {
                const int typed = edit->selectionStart();
                m_refreshing = true;
                edit->setText(s);
                edit->setSelection(int(s.size()), typed - int(s.size()));
                m_refreshing = false;
                takeText(s);
            }
            return;
        }
    });
    // Ending an edit the user made hands the box's text on once more.
    connect(lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (!m_userEdited)
            return;
        m_userEdited = false;
        takeText(lineEdit()->text());
    });
    // A pick from the list. (The box also reports its text as picked when
    // focus leaves it on a listed name; that is no pick of the user's.)
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const bool picked = m_popupShown || m_userEdited;
        m_popupShown = false;
        if (picked && index >= 0 && index < m_suggestions.size())
            takeText(m_suggestions.at(index));
    });
    connect(&Localization::shared(), &Localization::languageChanged, this, &SuggestionComboBox::refresh);
    refresh();
    showPlaceholder();
}

QStringList SuggestionComboBox::currentSuggestions(Variant variant)
{
    return variant == Variant::genre ? localizedGenreList() : localizedLanguageList();
}

void SuggestionComboBox::setPlaceholder(const QString& placeholder)
{
    m_placeholder = placeholder;
    showPlaceholder();
}

void SuggestionComboBox::showPlaceholder()
{
    // The italic hint in the tertiary colour, over an empty box.
    PlaceholderStyle {m_placeholder, lineEdit()->text().isEmpty(), Qt::AlignLeft | Qt::AlignVCenter,
                      QMargins(2, 0, 0, 0), lineEdit()->font()}
        .apply(lineEdit());
}

int SuggestionComboBox::rowForText(const QString& text) const
{
    if (text.isEmpty())
        return -1;
    for (int i = 0; i < m_suggestions.size(); ++i)
        if (m_suggestions.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    for (int i = 0; i < m_suggestions.size(); ++i)
        if (m_suggestions.at(i).startsWith(text, Qt::CaseInsensitive))
            return i;
    return -1;
}

void SuggestionComboBox::showPopup()
{
    m_popupShown = true;
    QComboBox::showPopup();
    // The list opens on the name the box holds, so Down and Up move from it.
    const int row = rowForText(lineEdit()->text());
    if (row >= 0 && row < count()) {
        const QModelIndex index = model()->index(row, modelColumn(), rootModelIndex());
        view()->setCurrentIndex(index);
        view()->scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
}

// Down and Up open the list on the name in the box instead of stepping the
// box to a neighbour of an entry nobody chose; Return takes a completion that
// is shown, as the list's Return takes a row, and does not reach the window's
// default button while it does.
void SuggestionComboBox::keyPressEvent(QKeyEvent* event)
{
    // The box holds the focus and hands the keys it does not use to its field.
    if (takeFieldKey(event)) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

bool SuggestionComboBox::takeFieldKey(QKeyEvent* event)
{
    QLineEdit* edit = lineEdit();
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && edit && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up)
        && !edit->text().isEmpty() && rowForText(edit->text()) >= 0) {
        showPopup();
        return true;
    }
    if (plain && edit && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && edit->hasSelectedText()
        && edit->selectionEnd() == edit->text().size()) {
        edit->deselect();
        edit->end(false);
        m_userEdited = false;
        takeText(edit->text());
        return true;
    }
    return false;
}

void SuggestionComboBox::takeText(const QString& text)
{
    m_given = text;
    if (m_draft)
        *m_draft = text;
    if (m_onTextChanged)
        m_onTextChanged(text);
    refresh();
}

void SuggestionComboBox::refresh()
{
    m_refreshing = true;
    const QStringList fresh = currentSuggestions(m_variant);
    if (fresh != m_suggestions) {
        m_suggestions = fresh;
        const QString kept = lineEdit()->text();
        clear();
        addItems(m_suggestions);
        if (auto* model = qobject_cast<QStringListModel*>(completer() ? completer()->model() : nullptr))
            model->setStringList(m_suggestions);
        lineEdit()->setText(kept);
    }
    const QString draft = m_draft ? *m_draft : QString();
    // The draft still holds what the box itself handed on: the box keeps it
    // as it stands, with its caret and completion selection. Mapping it to a
    // display name here would turn a typed prefix that is also a language
    // code ("Fr", "Ger", "Spa") into a whole name under the user's fingers.
    if (m_given && draft == *m_given && lineEdit()->text() == draft) {
        m_refreshing = false;
        return;
    }
    const QString shown = m_variant == Variant::language ? LanguageCodeMapper::displayName(draft) : draft;
    if (lineEdit()->text() != shown)
        lineEdit()->setText(shown);
    m_refreshing = false;
}

SuggestionFieldView::SuggestionFieldView(SuggestionComboBox::Variant variant, QString* draft,
                                         std::function<void(const QString&)> onChanged, QWidget* parent)
    : QWidget(parent), m_variant(variant)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    m_label = new QLabel(this);
    m_label->setContentsMargins(6, 0, 0, 0);
    column->addWidget(m_label);
    m_box = new SuggestionComboBox(variant, draft, placeholderFor(variant), std::move(onChanged), this);
    m_label->setBuddy(m_box);
    column->addWidget(m_box);
    InactiveOutlineStyle {false, 6, 1, 0.28}.apply(m_box);
    retranslate();
}

void SuggestionComboBox::nameForScreenReaders()
{
    const QString name = m_variant == Variant::genre
        ? Localization::text("metadata.field.genre", "Genre", "Genre field accessibility label")
        : Localization::text("metadata.field.language", "Language", "Language field accessibility label");
    setAccessibleName(name);
    lineEdit()->setAccessibleName(name);
}

void SuggestionFieldView::retranslate()
{
    QString text = m_variant == SuggestionComboBox::Variant::genre
        ? Localization::text("metadata.field.genre", "Genre", "Genre field label")
        : Localization::text("metadata.field.language", "Language", "Language field label");
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    // Mnemonic on the first letter (G, L: unique among the editor's fields).
    if (!text.isEmpty())
        text.prepend(QLatin1Char('&'));
    m_label->setText(text);
    m_box->setPlaceholder(placeholderFor(m_variant));
    m_box->nameForScreenReaders();
}
