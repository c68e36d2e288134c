#pragma once

#include <QList>
#include <QString>
#include <QToolButton>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

class AppearancePrefs;
class QMenu;

// The caller's value a dropdown reads and writes; the dropdown owns none.
template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;

    // A binding over a variable that outlives the dropdown.
    static Binding of(T& value)
    {
        return Binding{[&value] { return value; }, [&value](const T& v) { value = v; }};
    }
};

// A group of options under a heading, for the sectioned dropdown.
template <typename T>
struct DropdownSection {
    QUuid id = QUuid::createUuid();
    QString title;
    QList<T> options;

    DropdownSection(QString title, QList<T> options) : title(std::move(title)), options(std::move(options)) {}
};

// The face and the menu shared by the three dropdowns: a flat button that
// shows the current value and a small up-down chevron in a tinted square,
// with a faint rounded fill while the pointer is over it, and a menu in
// which the current value carries a check. The members below only say which
// rows the menu holds and what the face reads.
class MinimalistDropdownBase : public QToolButton {
    Q_OBJECT
public:
    static constexpr int horizontalInset = 8;
    static constexpr int verticalInset = 6;
    static constexpr int spacing = 8;
    static constexpr int chevronSquare = 16;

    // One menu row: its text (shown verbatim), whether it carries the check,
    // and what choosing it does.
    struct Row {
        QString title;
        bool selected = false;
        std::function<void()> choose;
        // A disabled row is listed, greyed and cannot be chosen.
        bool enabled = true;
    };
    // Rows under an optional heading, with an optional divider above them.
    struct RowGroup {
        std::optional<QString> heading;
        bool dividerBefore = false;
        QList<Row> rows;
    };

    // The text on the face, from the current selection.
    QString faceText() const { return currentFaceText(); }
    // The spoken name: the caller's label, else "Dropdown".
    QString spokenLabel() const;
    // The caller's label, in place of the one it was made with (a caller
    // sets it again after a language switch).
    void setAccessibilityLabel(std::optional<QString> label);
    // The spoken hint: the caller's hint, else the localised default.
    QString spokenHint() const;
    bool isHovered() const { return m_hovered; }
    void setAppearance(AppearancePrefs* appearance);

    // Fills the menu afresh from the current selection (also done each time it opens).
    void rebuildMenu();
    // Reads the selection again: face, spoken value and size.
    void refresh();

    // The hover fill's and the chevron's colours for the current palette and contrast.
    QColor hoverFill() const;
    QColor chevronFill() const;
    QColor chevronColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A row was chosen and its option written into the selection.
    void selectionChosen();

protected:
    MinimalistDropdownBase(std::optional<QString> accessibilityLabel, std::optional<QString> accessibilityHint,
                           QWidget* parent);

    virtual QString currentFaceText() const = 0;
    virtual QList<RowGroup> menuGroups() const = 0;

    void paintEvent(QPaintEvent* event) override;
    // Alt+Down and F4 open the list, as they open a combo box's; other keys
    // are the button's.
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::optional<QString> m_accessibilityLabel;
    std::optional<QString> m_accessibilityHint;
    AppearancePrefs* m_appearance = nullptr;
    QMenu* m_menu = nullptr;
    bool m_hovered = false;
};

// One flat list of options; the face may show a text of its own.
template <typename T>
class MinimalistDropdownText : public MinimalistDropdownBase {
public:
    using Label = std::function<QString(const T&)>;

    MinimalistDropdownText(Binding<T> selection, QList<T> options, Label label, Label faceLabel = {},
                           std::optional<QString> accessibilityLabel = std::nullopt,
                           std::optional<QString> accessibilityHint = std::nullopt, QWidget* parent = nullptr)
        : MinimalistDropdownBase(std::move(accessibilityLabel), std::move(accessibilityHint), parent),
          m_selection(std::move(selection)), m_options(std::move(options)), m_label(std::move(label)),
          m_faceLabel(std::move(faceLabel))
    {
        refresh();
    }

    void setOptions(QList<T> options)
    {
        m_options = std::move(options);
        refresh();
    }

protected:
    QString currentFaceText() const override
    {
        const T value = m_selection.get();
        return m_faceLabel ? m_faceLabel(value) : m_label(value);
    }

    QList<RowGroup> menuGroups() const override
    {
        return {RowGroup{std::nullopt, false, rowsFor(m_options)}};
    }

private:
    QList<Row> rowsFor(const QList<T>& options) const
    {
        QList<Row> rows;
        const T current = m_selection.get();
        for (const T& option : options)
            rows << Row{m_label(option), option == current, [this, option] { m_selection.set(option); }};
        return rows;
    }

    Binding<T> m_selection;
    QList<T> m_options;
    Label m_label;
    Label m_faceLabel;
};

// Options grouped under section headings.
template <typename T>
class MinimalistDropdownSectioned : public MinimalistDropdownBase {
public:
    using Label = std::function<QString(const T&)>;

    MinimalistDropdownSectioned(Binding<T> selection, QList<DropdownSection<T>> sections, Label label,
                                std::optional<QString> accessibilityLabel = std::nullopt,
                                std::optional<QString> accessibilityHint = std::nullopt, QWidget* parent = nullptr)
        : MinimalistDropdownBase(std::move(accessibilityLabel), std::move(accessibilityHint), parent),
          m_selection(std::move(selection)), m_sections(std::move(sections)), m_label(std::move(label))
    {
        refresh();
    }

    void setSections(QList<DropdownSection<T>> sections)
    {
        m_sections = std::move(sections);
        refresh();
    }

protected:
    QString currentFaceText() const override { return m_label(m_selection.get()); }

    QList<RowGroup> menuGroups() const override
    {
        QList<RowGroup> groups;
        const T current = m_selection.get();
        for (const DropdownSection<T>& section : m_sections) {
            RowGroup group{section.title, false, {}};
            for (const T& option : section.options)
                group.rows << Row{m_label(option), option == current, [this, option] { m_selection.set(option); }};
            groups << group;
        }
        return groups;
    }

private:
    Binding<T> m_selection;
    QList<DropdownSection<T>> m_sections;
    Label m_label;
};

// A first group, a divider (only when both groups have options), a second group.
template <typename T>
class MinimalistDropdownWithDivider : public MinimalistDropdownBase {
public:
    using Label = std::function<QString(const T&)>;

    MinimalistDropdownWithDivider(Binding<T> selection, QList<T> primaryOptions, QList<T> secondaryOptions,
                                  Label label, std::optional<QString> accessibilityLabel = std::nullopt,
                                  std::optional<QString> accessibilityHint = std::nullopt, QWidget* parent = nullptr)
        : MinimalistDropdownBase(std::move(accessibilityLabel), std::move(accessibilityHint), parent),
          m_selection(std::move(selection)), m_primary(std::move(primaryOptions)),
          m_secondary(std::move(secondaryOptions)), m_label(std::move(label))
    {
        refresh();
    }

    void setOptions(QList<T> primaryOptions, QList<T> secondaryOptions)
    {
        m_primary = std::move(primaryOptions);
        m_secondary = std::move(secondaryOptions);
        refresh();
    }

protected:
    QString currentFaceText() const override { return m_label(m_selection.get()); }

    QList<RowGroup> menuGroups() const override
    {
        const T current = m_selection.get();
        auto rowsFor = [&](const QList<T>& options) {
            QList<Row> rows;
            for (const T& option : options)
                rows << Row{m_label(option), option == current, [this, option] { m_selection.set(option); }};
            return rows;
        };
        const bool divider = !m_primary.isEmpty() && !m_secondary.isEmpty();
        return {RowGroup{std::nullopt, false, rowsFor(m_primary)}, RowGroup{std::nullopt, divider, rowsFor(m_secondary)}};
    }

private:
    Binding<T> m_selection;
    QList<T> m_primary;
    QList<T> m_secondary;
    Label m_label;
};
