#pragma once

#include <QComboBox>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

// The editable Genre and Language boxes of the Essentials tab: free typing,
// inline completion from the suggestions of the interface language (first
// match in list order, letter case ignored) and a drop-down of ten rows.
// Whatever text the box ends up holding goes into the draft and to the
// change callback. The Language box shows a stored code or name by its
// display name; the draft keeps what was stored until the user edits it.
class SuggestionComboBox : public QComboBox {
    Q_OBJECT
public:
    enum class Variant { genre, language };

    SuggestionComboBox(Variant variant, QString* draft, const QString& placeholder,
                       std::function<void(const QString&)> onTextChanged, QWidget* parent = nullptr);

    Variant variant() const { return m_variant; }
    const QStringList& suggestions() const { return m_suggestions; }
    // Fetches the list again (reloading only when it changed) and shows the draft.
    void refresh();
    // The italic hint shown while the box is empty.
    void setPlaceholder(const QString& placeholder);
    // The name a screen reader reads for the box and for its text field
    // (which has the focus while the user types), in the interface language.
    void nameForScreenReaders();
    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Down, Up and Return typed into the box's field; true when taken here.
    bool takeFieldKey(QKeyEvent* event);
    static QStringList currentSuggestions(Variant variant);
    // The suggestion the text names (letter case ignored), else the first it
    // begins; -1 for none.
    int rowForText(const QString& text) const;
    void takeText(const QString& text);
    void showPlaceholder();

    Variant m_variant;
    QString* m_draft;
    std::function<void(const QString&)> m_onTextChanged;
    QStringList m_suggestions;
    QString m_placeholder;
    // The text the box last wrote into the draft.
    std::optional<QString> m_given;
    bool m_refreshing = false;
    bool m_userEdited = false;
    bool m_popupShown = false;
};

// A label over one of the boxes, with the thin grey outline.
class SuggestionFieldView : public QWidget {
    Q_OBJECT
public:
    SuggestionFieldView(SuggestionComboBox::Variant variant, QString* draft,
                        std::function<void(const QString&)> onChanged, QWidget* parent = nullptr);

    SuggestionComboBox* comboBox() const { return m_box; }
    void retranslate();

private:
    SuggestionComboBox::Variant m_variant;
    QLabel* m_label;
    SuggestionComboBox* m_box;
};
