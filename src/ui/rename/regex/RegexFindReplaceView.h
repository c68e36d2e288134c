#pragma once

#include "titles/FindReplace.h"
#include "ui/components/MinimalistDropdowns.h"
#include "ui/rename/regex/RegexCheatSheet.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class CaretTextField;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
#include "ui/rename/regex/RenameInfoPopover.h"

// The Regex mode panel: Find and Replace side by side, each with its field,
// a hint line and a cheat sheet of symbols; the Find column also holds the
// "Regular expression" and "Match case" switches and the info button. It
// edits the screen's find-and-replace settings through a binding and shows
// the error and match summary the screen hands it; it computes nothing.
class RegexFindReplaceView : public QWidget {
    Q_OBJECT
public:
    static constexpr int hintLineMinHeight = 16;

    // Where the panel finds its two fields; empty when a field is gone.
    struct FieldRefs {
        QPointer<QLineEdit> find;
        QPointer<QLineEdit> replace;
    };

    // What the Find hint line shows, by priority.
    enum class FindHintKind { error, symbolHelp, matchSummary, defaultHint };
    struct FindHint {
        FindHintKind kind;
        QString text;
    };
    static FindHint chooseFindHint(const std::optional<QString>& errorMessage,
                                   const std::optional<QString>& hoveredHelp,
                                   const std::optional<QString>& matchSummary);
    static QString replaceHintText(const std::optional<QString>& hoveredHelp);

    RegexFindReplaceView(Binding<FindReplaceConfig> config, std::optional<QString> errorMessage,
                         std::optional<QString> matchSummary, QWidget* parent = nullptr);

    // The screen's texts after each pass.
    void setErrorMessage(const std::optional<QString>& message);
    void setMatchSummary(const std::optional<QString>& summary);
    // Reads the settings again after the host changed them.
    void refresh();

    // A chip's click: the symbol at the caret of its field (see the class notes).
    void insertCheatSheetToken(const RegexToken& token);

    FieldRefs& fields() { return m_fields; }
    CaretTextField* findField() const { return m_findField; }
    CaretTextField* replaceField() const { return m_replaceField; }
    QCheckBox* useRegexToggle() const { return m_useRegex; }
    QCheckBox* matchCaseToggle() const { return m_matchCase; }
    RegexCheatSheet* findSheet() const { return m_findSheet; }
    RegexCheatSheet* replaceSheet() const { return m_replaceSheet; }
    QLabel* findHintLabel() const { return m_findHint; }
    QLabel* findHintIcon() const { return m_findHintIcon; }
    QLabel* replaceHintLabel() const { return m_replaceHint; }
    RegexInfoButton* infoButton() const { return m_infoButton; }
    RenameInfoPopover* infoPopover() const { return m_infoPopover; }
    bool showInfo() const;
    const std::optional<QString>& hoveredFindHelp() const { return m_hoveredFindHelp; }
    const std::optional<QString>& hoveredReplaceHelp() const { return m_hoveredReplaceHelp; }

private:
    void chipHovered(const RegexToken& token);
    void sheetLeft(RegexToken::Target column);
    void openInfo();
    void updateHints();
    void retranslate();

    Binding<FindReplaceConfig> m_config;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_matchSummary;
    FieldRefs m_fields;
    std::optional<QString> m_hoveredFindHelp;
    std::optional<QString> m_hoveredReplaceHelp;

    QGroupBox* m_findBox = nullptr;
    QGroupBox* m_replaceBox = nullptr;
    CaretTextField* m_findField = nullptr;
    CaretTextField* m_replaceField = nullptr;
    QWidget* m_findHintLine = nullptr;
    QLabel* m_findHintIcon = nullptr;
    QLabel* m_findHint = nullptr;
    QLabel* m_replaceHint = nullptr;
    RegexCheatSheet* m_findSheet = nullptr;
    RegexCheatSheet* m_replaceSheet = nullptr;
    QCheckBox* m_useRegex = nullptr;
    QCheckBox* m_matchCase = nullptr;
    RegexInfoButton* m_infoButton = nullptr;
    QPointer<RenameInfoPopover> m_infoPopover;
};
