#pragma once

#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;

// One link button of an attribution section.
struct AttributionLink {
    QUuid id = QUuid::createUuid();
    QString title;       // localised button title
    QString systemImage; // symbol shown before the title
    QString tooltip;
    QString a11yLabel;
    QString a11yHint;
    std::function<void()> action;
};

// A framed section of the Third-Party Components window: the heading, then a
// rounded box with the description (and the logo above it or beside it),
// the row of link buttons when there are any, and the footer.
class AttributionSectionView : public QWidget {
    Q_OBJECT
public:
    enum class LogoPlacement { above, trailing };

    // `logo` and `footer` may be null (nothing is shown for them).
    AttributionSectionView(const QString& title, const QString& description, std::vector<AttributionLink> links,
                           LogoPlacement logoPlacement, QWidget* logo, QWidget* footer, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* descriptionLabel() const { return m_description; }
    // The link buttons, in order; none when the section has no links.
    const std::vector<QPushButton*>& buttons() const { return m_buttons; }
    const std::vector<AttributionLink>& links() const { return m_links; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_box = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    std::vector<AttributionLink> m_links;
    std::vector<QPushButton*> m_buttons;
};

// The film database's badge: its "TMDBLogo" picture when the application
// has one, else the word "TMDB" in white on a blue-to-green gradient.
class TMDBLogoView : public QWidget {
    Q_OBJECT
public:
    explicit TMDBLogoView(QWidget* parent = nullptr);

    // Whether the picture is missing and the text badge is drawn.
    bool showsTextBadge() const { return m_image.isNull(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont badgeFont() const;
    QPixmap m_image;
};
