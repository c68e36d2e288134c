/*
 * Builds the editor's two form sections and keeps their widgets, the shared EditorDrafts and the
 * view model in step. An edit runs a textChanged handler that writes the draft text first and then
 * passes the value to the view model; showDrafts goes the other way, from drafts to widgets. Both
 * sections hold the drafts by pointer, so these must outlive them. Labels, accessible names and
 * placeholders are set apart from the values, by retranslate, once at construction and again at
 * each language change.
 */
#include "ui/editor/FieldSections.h"

#include "import/tags/MetadataSortKeys.h"
#include "model/TextHelpers.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/editor/BookMetadataEditorViewModel.h"
#include "ui/editor/GenreLanguageFields.h"
#include "ui/editor/SortAsControl.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// What retranslate needs for one field: the visible label, the name for assistive tools and the
// placeholder.
struct FieldTexts {
    QString label;
    QString accessible;
    QString placeholder;
};

// Looks the texts up anew on each call, so a call after a language change gets the new language.
FieldTexts textsOf(EditorField field)
{
    using L = Localization;
    switch (field) {
    case EditorField::title:
        return {L::text("metadata.field.title", "Book Title", "Book title field label"),
                L::text("metadata.field.title", "Title", "Title field accessibility label"),
                L::text("metadata.field.title.placeholder", "e.g. Wren Ashdown and the Chamber of Secrets",
                        "Title field placeholder")};
    case EditorField::author:
        return {L::text("metadata.field.author", "Author", "Author field label"),
                L::text("metadata.field.author", "Author", "Author field accessibility label"),
                L::text("metadata.field.author.placeholder", "e.g. M.E. Talbridge", "Author field placeholder")};
    case EditorField::narrator:
        return {L::text("metadata.field.narrator", "Narrator", "Narrator field label"),
                L::text("metadata.field.narrator", "Narrator", "Narrator field accessibility label"),
                L::text("metadata.field.narrator.placeholder", "e.g. Oswin Pell", "Narrator field placeholder")};
    case EditorField::year:
        return {L::text("metadata.field.year", "Year", "Year field label"),
                L::text("metadata.field.year", "Year", "Year field accessibility label"),
                L::text("metadata.field.year.placeholder", "e.g. 1998", "Year field placeholder")};
    case EditorField::seriesName:
        return {L::text("metadata.field.series.name", "Series Name", "Series name field label"),
                L::text("metadata.field.series.name", "Series Name", "Series name accessibility label"),
                L::text("metadata.field.series.name.placeholder", "e.g. Wren Ashdown", "Series name placeholder")};
    case EditorField::seriesPart:
        return {L::text("metadata.field.series.number", "Book Number", "Book number field label"),
                L::text("metadata.field.series.number", "Book Number", "Book number field label"),
                L::text("metadata.field.series.number.placeholder", "e.g. 2", "Book number placeholder")};
    case EditorField::comments:
        return {L::text("metadata.field.comments", "Comments", "Comments field label"),
                L::text("metadata.field.comments", "Comments", "Comments field accessibility label"),
                L::text("metadata.field.comments.placeholder", "Optional notes...", "Comments field placeholder")};
    case EditorField::description:
        return {L::text("metadata.field.description", "Description", "Description field label"),
                L::text("metadata.field.description", "Description", "Description field accessibility label"),
                L::text("metadata.field.description.placeholder", "e.g. Back-cover blurb or notes\u2026",
                        "Description field placeholder")};
    case EditorField::summary:
        return {L::text("metadata.field.summary", "Summary", "Summary field label"),
                L::text("metadata.field.summary", "Summary", "Summary field accessibility label"),
                L::text("metadata.field.summary.placeholder", "e.g. One-paragraph summary\u2026",
                        "Summary field placeholder")};
    case EditorField::copyright:
        return {L::text("metadata.field.copyright", "Copyright", "Copyright field label"),
                L::text("metadata.field.copyright", "Copyright", "Copyright field accessibility label"),
                L::text("metadata.field.copyright.placeholder", "e.g. \u00a9 1998 M.E. Talbridge",
                        "Copyright field placeholder")};
    case EditorField::encodedBy:
        return {L::text("metadata.field.encodedBy", "Encoded By", "Encoded By field label"),
                L::text("metadata.field.encodedBy", "Encoded By", "Encoded By field accessibility label"),
                L::text("metadata.field.encodedBy.placeholder", "e.g. Your nickname", "Encoded By field placeholder")};
    // These two are SuggestionFieldView widgets that retranslate themselves. They are never put in
    // m_groups, so retranslate does not ask for them here.
    case EditorField::language:
    case EditorField::genre:
        break;
    }
    return {};
}

// Mnemonics on the labels: a letter unique within the window's fields.
QString withMnemonic(const QString& label, EditorField field)
{
    static const QHash<EditorField, QChar> letters {
        {EditorField::title, u'T'},     {EditorField::author, u'A'},      {EditorField::narrator, u'N'},
        {EditorField::year, u'Y'},      {EditorField::seriesName, u'S'},  {EditorField::seriesPart, u'B'},
        {EditorField::comments, u'm'},  {EditorField::description, u'D'}, {EditorField::summary, u'u'},
        {EditorField::copyright, u'C'}, {EditorField::encodedBy, u'E'},
    };
    QString text = label;
    // Doubling makes Qt show a literal ampersand. It has to come before the mnemonic is inserted,
    // or the mnemonic's own "&" would be doubled as well.
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    const QChar letter = letters.value(field);
    // The first match in either case is marked: "Comments" becomes "Co&mments" and "Summary"
    // becomes "S&ummary". A field without a letter, or a translated label that lacks it, gives -1
    // and stays without a mnemonic.
    const qsizetype at = letter.isNull() ? -1 : text.indexOf(letter, 0, Qt::CaseInsensitive);
    if (at >= 0)
        text.insert(at, QLatin1Char('&'));
    return text;
}

// Puts two widgets side by side: the narrow one is fixed at 135 and the wide one takes the rest.
// The returned row has no parent yet, so the caller must add it to a layout, which then owns it.
QHBoxLayout* pairRow(QWidget* wide, QWidget* narrow)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(wide, 1, Qt::AlignTop);
    narrow->setFixedWidth(135);
    row->addWidget(narrow, 0, Qt::AlignTop);
    return row;
}

} // namespace

// ------------------------------------------------------------------ main fields

MainFieldsSectionView::MainFieldsSectionView(BookMetadataEditorViewModel* vm, EditorDrafts* drafts, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_drafts(drafts)
{
    setObjectName(QStringLiteral("editor.mainFields"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(25);

    // Wraps a control in a labelled group and records the pair in m_groups. That list is what
    // retranslate walks, so a group built without this helper would keep an empty label.
    auto group = [this](EditorField which, QWidget* control, bool singleLine = false) {
        auto* g = new EditorFieldGroup(control, this, singleLine);
        m_groups.append({g, which});
        return g;
    };
    // The line fields come first because the sort-as controls and the groups below are built
    // around them.
    m_title = addLine(EditorField::title, QStringLiteral("editor.title"));
    m_author = addLine(EditorField::author, QStringLiteral("editor.author"));
    m_narrator = addLine(EditorField::narrator, QStringLiteral("editor.narrator"));
    m_year = addLine(EditorField::year, QStringLiteral("editor.year"));
    m_seriesName = addLine(EditorField::seriesName, QStringLiteral("editor.series.name"));
    m_seriesPart = addLine(EditorField::seriesPart, QStringLiteral("editor.series.number"));
    m_comments = addLine(EditorField::comments, QStringLiteral("editor.comments"));

    // Sort-as buttons over the trailing end of Title and Author.
    const bool dwc = AppearancePrefs::shared().differentiateWithoutColor();
    // The control starts from the override in the view model's draft and hands a new choice
    // straight to the view model. An empty optional stands for no override.
    m_titleSortAs = new SortAsControl(
        SortAsControl::Kind::title, {}, vm->draft().sortTitle,
        [vm](const std::optional<QString>& v) { vm->setSortTitle(v); }, m_title);
    m_authorSortAs = new SortAsControl(
        SortAsControl::Kind::author, {}, vm->draft().sortAuthor,
        [vm](const std::optional<QString>& v) { vm->setSortAuthor(v); }, m_author);
    for (auto [field, control] : {std::pair {m_title, m_titleSortAs}, std::pair {m_author, m_authorSortAs}}) {
        control->setDifferentiateWithoutColor(dwc);
        // Reserves the right end of the line for the control, so typed text stops before it: a
        // control 40 wide gives a margin of 42.
        field->setTextMargins(0, 0, control->width() + 2, 0);
        // Keeps the control at the field's right edge, since no layout places it there. The filter
        // is a child of the control and is deleted along with it.
        struct Pin : QObject {
            QWidget* control;
            explicit Pin(QWidget* c) : QObject(c), control(c) { }
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                // Show is handled besides Resize so that the place is also right when the field
                // appears. In a field of 300 by 28, a control of 40 by 20 goes to x = 259 and y =
                // 4.
                if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
                    // The filter is installed on line fields only, so the watched object is a
                    // widget.
                    auto* f = static_cast<QWidget*>(watched);
                    control->move(f->width() - control->width() - 1, (f->height() - control->height()) / 2);
                    control->raise();
                }
                // False lets the field go on to handle the event itself.
                return false;
            }
        };
        field->installEventFilter(new Pin(control));
    }
    // Follows the setting while the editor is open; the loop above applied only its value at
    // construction.
    connect(&AppearancePrefs::shared(), &AppearancePrefs::differentiateWithoutColorChanged, this, [this](bool on) {
        m_titleSortAs->setDifferentiateWithoutColor(on);
        m_authorSortAs->setDifferentiateWithoutColor(on);
    });

    // Language and genre get the address of their draft text and their own setter, so their edits
    // do not pass through changed().
    m_language = new SuggestionFieldView(
        SuggestionComboBox::Variant::language, &drafts->language, [vm](const QString& t) { vm->setLanguage(t); }, this);
    m_genre = new SuggestionFieldView(
        SuggestionComboBox::Variant::genre, &drafts->genre, [vm](const QString& t) { vm->setGenre(t); }, this);

    column->addWidget(group(EditorField::title, m_title));
    column->addWidget(group(EditorField::author, m_author));
    column->addLayout(pairRow(group(EditorField::narrator, m_narrator, true), group(EditorField::year, m_year)));
    column->addLayout(pairRow(group(EditorField::seriesName, m_seriesName, true),
                              group(EditorField::seriesPart, m_seriesPart, true)));
    column->addLayout(pairRow(m_language, m_genre));
    column->addWidget(group(EditorField::comments, m_comments));
    // Takes up spare height, so the fields stay together at the top.
    column->addStretch(1);

    // An override can change without any text being edited, so it is read again here. The
    // automatic values depend on the draft texts and are renewed in updateSortControls instead.
    connect(vm, &BookMetadataEditorViewModel::draftChanged, this, [this] {
        m_titleSortAs->setOverride(m_vm->draft().sortTitle);
        m_authorSortAs->setOverride(m_vm->draft().sortAuthor);
    });
    connect(&Localization::shared(), &Localization::languageChanged, this, &MainFieldsSectionView::retranslate);
    retranslate();
    // The drafts' first values are shown without handing them on.
    m_quiet = true;
    // Filling the fields fires textChanged, and m_quiet makes changed() return at once. Without
    // it, merely opening the editor would write to the view model.
    showDrafts();
    m_quiet = false;
    // The quiet fill skipped the refresh at the end of changed(), so it is done once here.
    updateSortControls();
}

// Binds the new field to its enum value, so the single handler changed() can serve all the line
// fields of this section.
EditorLineField* MainFieldsSectionView::addLine(EditorField which, const QString& identifier)
{
    auto* field = new EditorLineField(identifier, this);
    // Only changes after the field shows its first value are handed on.
    connect(field, &QLineEdit::textChanged, this, [this, which](const QString& text) { changed(which, text); });
    return field;
}

// Gives null for language, genre and the fields of the extras section. showDrafts and retranslate
// use the result without a test, so the fields they go through must all have a case here.
EditorLineField* MainFieldsSectionView::field(EditorField which) const
{
    switch (which) {
    case EditorField::title:
        return m_title;
    case EditorField::author:
        return m_author;
    case EditorField::narrator:
        return m_narrator;
    case EditorField::year:
        return m_year;
    case EditorField::seriesName:
        return m_seriesName;
    case EditorField::seriesPart:
        return m_seriesPart;
    case EditorField::comments:
        return m_comments;
    default:
        return nullptr;
    }
}

// Brings the widgets in line with the drafts. Outside m_quiet, a field whose text differs runs
// changed() as if the user had typed, so the value also reaches the view model.
void MainFieldsSectionView::showDrafts()
{
    for (EditorField f : {EditorField::title, EditorField::author, EditorField::narrator, EditorField::year,
                          EditorField::seriesName, EditorField::seriesPart, EditorField::comments})
        field(f)->showText((*m_drafts)[f]);
    // These two have no line field here; their combo boxes are told to refresh instead.
    m_language->comboBox()->refresh();
    m_genre->comboBox()->refresh();
}

// Handles each text change of a line field: stores the text in the drafts, passes it to the view
// model, then renews the sort-as controls.
void MainFieldsSectionView::changed(EditorField which, const QString& text)
{
    // This also skips the numeric filter, so a stored year such as "c. 1998" is first shown as it
    // is and filtered only on a later change.
    if (m_quiet)
        return;
    EditorDrafts& d = *m_drafts;
    switch (which) {
    case EditorField::title:
        d.title = text;
        m_vm->updateDraft([&](BookMetadata& m) { m.title = text; });
        break;
    case EditorField::author:
        d.author = text;
        m_vm->updateDraft([&](BookMetadata& m) { m.author = text; });
        break;
    case EditorField::narrator:
        d.narrator = text;
        m_vm->setNarrator(text);
        break;
    case EditorField::seriesName:
        d.seriesName = text;
        m_vm->setSeriesName(text);
        break;
    case EditorField::comments:
        d.comments = text;
        m_vm->updateDraft([&](BookMetadata& m) { m.comment = text; });
        break;
    case EditorField::year:
    case EditorField::seriesPart: {
        const bool year = which == EditorField::year;
        // Year keeps at most 4 numeric characters and the book number 6: "19a98" becomes "1998",
        // and "20245" becomes "2024".
        const QString filtered = numericFilter(text, year ? 4 : 6);
        (year ? d.year : d.seriesPart) = filtered;
        if (filtered != text) {
            // Writing the filtered text back runs this handler again.
            field(which)->setText(filtered);
            // The nested run has done the rest. With "199x" typed, the field is set to "199"; that
            // run finds nothing to filter, calls setYear("199") and renews the sort controls, so
            // going on here would do it all twice.
            return;
        }
        year ? m_vm->setYear(filtered) : m_vm->setSeriesIndex(filtered);
        break;
    }
    default:
        break;
    }
    // Title, series name, book number and author feed the automatic sort values. For narrator,
    // year and comments the same values are worked out again.
    updateSortControls();
}

QString MainFieldsSectionView::automaticSortTitle(const QString& title, const QString& seriesName,
                                                  const QString& seriesPart)
{
    // Without a title there is no sort value, even if a series is set.
    if (title.isEmpty())
        return {};
    // Empty texts are passed on as "none". The numeric filter lets "½" through but
    // parseWholeNumber does not, so such a book number also counts as none.
    const std::optional<QString> series = seriesName.isEmpty() ? std::nullopt : std::optional<QString>(seriesName);
    return MetadataSortKeys::seriesTitle(title, series,
                                         seriesPart.isEmpty() ? std::nullopt : parseWholeNumber(seriesPart));
}

QString MainFieldsSectionView::automaticSortAuthor(const QString& author)
{
    // Outer spaces are dropped before the sort form is made; no result becomes the empty text.
    return makeSortAuthor(author.trimmed()).value_or(QString());
}

// Reads the automatic values from the drafts and the overrides from the view model, so both must
// be up to date before the call. changed() therefore calls it last.
void MainFieldsSectionView::updateSortControls()
{
    m_titleSortAs->setAutoValue(automaticSortTitle(m_drafts->title, m_drafts->seriesName, m_drafts->seriesPart));
    m_authorSortAs->setAutoValue(automaticSortAuthor(m_drafts->author));
    m_titleSortAs->setOverride(m_vm->draft().sortTitle);
    m_authorSortAs->setOverride(m_vm->draft().sortAuthor);
}

// Replaces only labels, accessible texts and placeholders. The field contents stay, so no
// textChanged handler runs.
void MainFieldsSectionView::retranslate()
{
    for (const auto& [g, which] : m_groups) {
        const FieldTexts t = textsOf(which);
        g->label()->setText(withMnemonic(t.label, which));
        EditorLineField* f = field(which);
        f->setAccessibleName(t.accessible);
        f->setPlaceholder(t.placeholder);
    }
    // The 6 repeats the book number's limit in changed(); the two have to be altered together.
    m_seriesPart->setAccessibleDescription(
        Localization::text("metadata.field.series.number.a11y.hint", "Digits only, up to 6",
                           "Book number accessibility hint describing accepted input"));
    // Not part of m_groups, so the loop above does not reach them.
    m_language->retranslate();
    m_genre->retranslate();
}

// ------------------------------------------------------------------ extras

ExtrasSectionView::ExtrasSectionView(BookMetadataEditorViewModel* vm, EditorDrafts* drafts, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_drafts(drafts)
{
    setObjectName(QStringLiteral("editor.extras"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(25);

    m_description = new EditorTextArea(QStringLiteral("editor.description"), this);
    m_summary = new EditorTextArea(QStringLiteral("editor.summary"), this);
    m_copyright = new EditorLineField(QStringLiteral("editor.copyright"), this);
    m_encodedBy = new EditorLineField(QStringLiteral("editor.encodedBy"), this);

    // As in the main section, only pairs recorded in m_groups get their texts from retranslate.
    auto group = [this](EditorField which, QWidget* control) {
        auto* g = new EditorFieldGroup(control, this);
        m_groups.append({g, which});
        return g;
    };
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // Equal stretch factors give description and summary the same share of the row.
    row->addWidget(group(EditorField::description, m_description), 1, Qt::AlignTop);
    row->addWidget(group(EditorField::summary, m_summary), 1, Qt::AlignTop);
    column->addLayout(row);
    column->addWidget(group(EditorField::copyright, m_copyright));
    column->addWidget(group(EditorField::encodedBy, m_encodedBy));
    column->addStretch(1);

    // Runs before the handlers are connected, so the first values are not sent back to the view
    // model. This order does the work that m_quiet does in the main section; moving the call below
    // the connects would turn opening into an edit.
    showDrafts();
    // This signal carries no text, unlike the one of QLineEdit, so the handler reads the whole
    // document back.
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        m_drafts->description = m_description->toPlainText();
        m_vm->updateDraft([&](BookMetadata& m) { m.description = m_drafts->description; });
    });
    connect(m_summary, &QPlainTextEdit::textChanged, this, [this] {
        m_drafts->summary = m_summary->toPlainText();
        m_vm->updateDraft([&](BookMetadata& m) { m.summary = m_drafts->summary; });
    });
    // Nothing here is filtered or feeds a sort value, so the handler writes to the drafts and the
    // view model directly, without a shared changed().
    connect(m_copyright, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_drafts->copyright = text;
        m_vm->updateDraft([&](BookMetadata& m) { m.copyright = text; });
    });
    connect(m_encodedBy, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_drafts->encodedBy = text;
        m_vm->updateDraft([&](BookMetadata& m) { m.encodedBy = text; });
    });
    connect(&Localization::shared(), &Localization::languageChanged, this, &ExtrasSectionView::retranslate);
    retranslate();
}

// Once the handlers are connected, each field whose text differs runs its handler, which writes
// the shown text to the drafts and the view model.
void ExtrasSectionView::showDrafts()
{
    m_description->showText(m_drafts->description);
    m_summary->showText(m_drafts->summary);
    m_copyright->showText(m_drafts->copyright);
    m_encodedBy->showText(m_drafts->encodedBy);
}

void ExtrasSectionView::retranslate()
{
    for (const auto& [g, which] : m_groups) {
        const FieldTexts t = textsOf(which);
        g->label()->setText(withMnemonic(t.label, which));
        // The last branch takes every field not named before it, which is now only encodedBy. A
        // further field added to m_groups needs its own branch, or its texts would land on that
        // control.
        QWidget* control = which == EditorField::description ? static_cast<QWidget*>(m_description)
            : which == EditorField::summary                  ? static_cast<QWidget*>(m_summary)
            : which == EditorField::copyright                ? static_cast<QWidget*>(m_copyright)
                                                             : static_cast<QWidget*>(m_encodedBy);
        control->setAccessibleName(t.accessible);
        // setPlaceholder comes from a template base, which is a different class for each kind of
        // field, so the concrete type has to be found first.
        if (auto* area = qobject_cast<EditorTextArea*>(control))
            area->setPlaceholder(t.placeholder);
        else if (auto* line = qobject_cast<EditorLineField*>(control))
            line->setPlaceholder(t.placeholder);
    }
}
