#pragma once

#include "titles/ChapterFormatTemplate.h"

#include <QTextEdit>

#include <optional>

class QTextCursor;
class QTextDocument;

// A stretch of characters: location and length.
struct CharacterRange {
    int location = 0;
    int length = 0;
    friend bool operator==(const CharacterRange&, const CharacterRange&) = default;
};

// The number of characters of a document's text (its final paragraph end not counted).
int templateTextLength(const QTextDocument* text);

// Whether a pill inserted at `index` needs a space before it: not at the
// start (or beyond the end), yes after a pill, no after a space (U+0020
// only), yes after anything else.
bool needsSpaceBeforeToken(int index, const QTextDocument* text);
// Whether it needs a space after it: yes at the end, yes before a pill, no
// before a space, yes before anything else.
bool needsSpaceAfterToken(int index, const QTextDocument* text);

// A pill with the spaces an insertion needs around it.
struct TokenAttachmentString {
    FormatVariable variable;
    bool spaceBefore = false;
    bool spaceAfter = false;

    int length() const { return 1 + (spaceBefore ? 1 : 0) + (spaceAfter ? 1 : 0); }
    // Its plain characters (the pill as U+FFFC).
    QString plainText() const;
    // Inserts it at the cursor's position: spaces without attributes, the pill as a fresh attachment.
    void insert(QTextCursor& cursor) const;
};
TokenAttachmentString makeTokenAttachmentString(const FormatVariable& variable, bool spaceBefore, bool spaceAfter);
// Inserts a pill at `index` (limited to the text) with the spaces it needs there; returns the characters added.
int insertTokenWithSpacing(QTextDocument* text, int index, const FormatVariable& variable);

// The one-line text in which the chapter-name template is composed: free text
// mixed with variable pills. Pills move by dragging, come in from the
// variables palette by drag or click, and travel by Copy and Paste as the
// variable's stored form under the private type "com.tolvane.formatvariable".
// Return and Enter do nothing, there is no context menu, and the first
// request for the keyboard focus is refused, so opening the screen leaves
// the focus elsewhere.
class TemplateBuilderTextView : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int lineHeight = 28;

    explicit TemplateBuilderTextView(QWidget* parent = nullptr);

    bool hasAppeared() const { return m_hasAppeared; }
    // The source of a pill being dragged inside the view; set only by a press on a pill.
    std::optional<CharacterRange> draggedRange() const { return m_draggedRange; }
    std::optional<int> clickedPillIndex() const { return m_clickedPillIndex; }

    int textLength() const { return templateTextLength(document()); }
    // Where a drop at a viewport position lands (0 ... length).
    int dropIndex(const QPoint& viewportPosition) const;
    // The character of the glyph nearest to a viewport position (the last one past the end); -1 when empty.
    int characterIndexAt(const QPoint& viewportPosition) const;

    // The variable that mime data carries, when it carries one that decodes.
    static std::optional<FormatVariable> variableFrom(const QMimeData* data);
    static QMimeData* mimeDataFor(const FormatVariable& variable);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    bool performDrop(const FormatVariable& variable, const QPoint& viewportPosition);
    // The recorded range, when it still stands for one pill of the text.
    std::optional<CharacterRange> validDraggedRange() const;

    void focusChanged(QWidget* old, QWidget* now);

    bool m_hasAppeared = false;
    bool m_refusingFocus = false;
    bool m_editingItself = false;
    std::optional<CharacterRange> m_draggedRange;
    std::optional<int> m_clickedPillIndex;
};
