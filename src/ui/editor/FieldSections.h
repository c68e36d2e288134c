#pragma once

// The two field blocks of the editor: the main fields of the Essentials tab
// (Title and Author with their sort-as buttons, Narrator and Year, Series
// Name and Book Number, Language and Genre, Comments) and the Extras tab
// (Description, Summary, Copyright, Encoded By). Each field edits one of the
// window's draft texts and hands every change on to the view model, straight
// into its draft or through a setter that cleans the value.

#include "ui/editor/EditorFields.h"

#include <QWidget>

#include <optional>

class BookMetadataEditorViewModel;
class EditorFieldGroup;
class SortAsControl;
class SuggestionFieldView;

class MainFieldsSectionView : public QWidget {
    Q_OBJECT
public:
    MainFieldsSectionView(BookMetadataEditorViewModel* vm, EditorDrafts* drafts, QWidget* parent = nullptr);

    // Shows the drafts' current texts; a changed text runs its field's handler.
    void showDrafts();
    void retranslate();

    EditorLineField* field(EditorField which) const;
    SortAsControl* titleSortAs() const { return m_titleSortAs; }
    SortAsControl* authorSortAs() const { return m_authorSortAs; }
    SuggestionFieldView* languageField() const { return m_language; }
    SuggestionFieldView* genreField() const { return m_genre; }

    // The automatic sort values of the Title and Author buttons.
    static QString automaticSortTitle(const QString& title, const QString& seriesName, const QString& seriesPart);
    static QString automaticSortAuthor(const QString& author);

private:
    EditorLineField* addLine(EditorField which, const QString& identifier);
    void changed(EditorField which, const QString& text);
    void updateSortControls();

    BookMetadataEditorViewModel* m_vm;
    EditorDrafts* m_drafts;
    EditorLineField* m_title;
    EditorLineField* m_author;
    EditorLineField* m_narrator;
    EditorLineField* m_year;
    EditorLineField* m_seriesName;
    EditorLineField* m_seriesPart;
    EditorLineField* m_comments;
    SuggestionFieldView* m_language;
    SuggestionFieldView* m_genre;
    SortAsControl* m_titleSortAs;
    SortAsControl* m_authorSortAs;
    QList<QPair<EditorFieldGroup*, EditorField>> m_groups;
    bool m_quiet = false;
};

class ExtrasSectionView : public QWidget {
    Q_OBJECT
public:
    ExtrasSectionView(BookMetadataEditorViewModel* vm, EditorDrafts* drafts, QWidget* parent = nullptr);

    void showDrafts();
    void retranslate();

    EditorTextArea* description() const { return m_description; }
    EditorTextArea* summary() const { return m_summary; }
    EditorLineField* copyright() const { return m_copyright; }
    EditorLineField* encodedBy() const { return m_encodedBy; }

private:
    BookMetadataEditorViewModel* m_vm;
    EditorDrafts* m_drafts;
    EditorTextArea* m_description;
    EditorTextArea* m_summary;
    EditorLineField* m_copyright;
    EditorLineField* m_encodedBy;
    QList<QPair<EditorFieldGroup*, EditorField>> m_groups;
};
