// The bars' extension icons are read when first drawn, and draw as the
// style's own; every other icon comes from the style at once.

#include "app/DeferredIconStyle.h"

#include <QImage>
#include <QStyleFactory>
#include <QStyleOption>

#include <gtest/gtest.h>

namespace {

// A Fusion style that counts the requests for standard icons before passing them on, which lets
// the test see when an icon is really fetched and not just what it looks like.
class CountingStyle : public QProxyStyle {
public:
    explicit CountingStyle(int* asked)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_asked(asked) { }
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        ++*m_asked;
        return QProxyStyle::standardIcon(icon, option, widget);
    }

private:
    // Points at the test's own counter, so the const standardIcon can raise it and the test can
    // set it back to 0 between cases.
    int* m_asked;
};

// Both sides of a comparison go through one pixel format, since images in different formats need
// not compare equal.
QImage drawn(const QIcon& icon, int size)
{
    return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(DeferredIconStyle, ExtensionIconsAreReadWhenDrawnAndDrawAsTheStylesOwn)
{
    int asked = 0;
    DeferredIconStyle style(new CountingStyle(&asked));
    const std::unique_ptr<QStyle> reference(QStyleFactory::create(QStringLiteral("Fusion")));
    for (const auto which : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            // The last digit of the trace is the direction: 0 for left to right, 1 for right to
            // left.
            SCOPED_TRACE(int(which) * 10 + int(direction));
            QStyleOption option;
            option.direction = direction;
            asked = 0;
            const QIcon icon = style.standardIcon(which, &option);
            // Copied before anything is drawn: a copy of an icon not yet read must draw correctly
            // too, and copying must not trigger the read.
            const QIcon copy = icon;
            EXPECT_EQ(asked, 0);
            for (const int size : {16, 32}) {
                const QImage own = drawn(reference->standardIcon(which, &option), size);
                ASSERT_FALSE(own.isNull());
                EXPECT_EQ(drawn(icon, size), own);
                EXPECT_EQ(drawn(copy, size), own);
            }
            // A lower bound, because two sizes of an icon and its copy are drawn and the number of
            // requests behind them is left open.
            EXPECT_GE(asked, 1);
        }
    }
    asked = 0;
    const QIcon ok = style.standardIcon(QStyle::SP_DialogOkButton);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(drawn(ok, 16), drawn(reference->standardIcon(QStyle::SP_DialogOkButton), 16));
}
