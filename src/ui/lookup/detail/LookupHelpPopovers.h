#pragma once

// The two help popovers of the lookup sheet: search help (how to search, from
// the search header's button) and match help (how found chapters are fitted
// to the book, from the button of the chapter-match card). Each ends with a
// link to the project's help article on the lookup; a build without such an
// article shows no link.

#include "ui/lookup/detail/LookupPopover.h"
#include "ui/lookup/detail/LookupSymbols.h"

#include <QAbstractButton>
#include <QPointer>
#include <QUrl>

#include <optional>

class QPushButton;

namespace LookupHelp {

// The article's address: the build's constant unless a test set another.
QString articleAddress();
void setArticleAddressOverride(std::optional<QString> address);
// The address with "?utm_source=tolvane&utm_medium=app&utm_campaign=<campaign>";
// none when the build has no article or the address does not parse.
std::optional<QUrl> articleUrl(const QString& campaign);

inline constexpr const char* searchCampaign = "search_help";
inline constexpr const char* matchCampaign = "match_help";

} // namespace LookupHelp

// One section: a tinted symbol beside a headline title and a wrapping body.
class LookupHelpSection : public QWidget {
    Q_OBJECT
public:
    // `tint` invalid: the secondary text colour.
    LookupHelpSection(LookupSymbol symbol, const QColor& tint, const QString& title, const QString& body,
                      QWidget* parent = nullptr);
    QString title() const { return m_title; }
    QString body() const { return m_body; }

private:
    QString m_title;
    QString m_body;
};

class LookupHelpPopoverBase : public LookupPopover {
    Q_OBJECT
public:
    LookupHelpPopoverBase(QWidget* owner, const QString& campaign);
    QList<LookupHelpSection*> sections() const { return m_sections; }
    // The article link; hidden when the build has no article.
    QPushButton* articleLink() const { return m_link; }

protected:
    QPushButton* makeLink(const QString& campaign);
    QList<LookupHelpSection*> m_sections;
    QPushButton* m_link = nullptr;
};

// Search help: three sections and the link, 300 px wide.
class LookupSearchHelpPopover : public LookupHelpPopoverBase {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 300;
    explicit LookupSearchHelpPopover(QWidget* owner);
};

// Match help: five sections in two columns of 250 px, and the link.
class LookupMatchHelpPopover : public LookupHelpPopoverBase {
    Q_OBJECT
public:
    static constexpr int columnWidth = 250;
    explicit LookupMatchHelpPopover(QWidget* owner);
};

// A plain symbol button that opens (and on a second click closes) one of the
// two help popovers below itself.
class LookupHelpButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { search, match };
    explicit LookupHelpButton(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    bool isPopoverShown() const { return m_popover && m_popover->isVisible(); }
    LookupHelpPopoverBase* popover() const { return m_popover; }
    void togglePopover();

    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retranslate();
    Kind m_kind;
    QPointer<LookupHelpPopoverBase> m_popover;
};
