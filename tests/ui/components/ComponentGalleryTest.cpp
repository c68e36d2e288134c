// A gallery of the shared controls: every control grabbed to PNG in a light
// and a dark palette (kept when TOLVANE_KEEP_TEST_OUTPUT names a folder).

#include "ComponentTestSupport.h"

#include "platform/AppearancePrefs.h"
#include "ui/components/CompletionCheckmark.h"
#include "ui/components/EditorFieldStyles.h"
#include "ui/components/EditorFooter.h"
#include "ui/components/GlyphSpinner.h"
#include "ui/components/HelpButtons.h"
#include "ui/components/MinimalistDropdowns.h"
#include "ui/components/Symbols.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QParallelAnimationGroup>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Bold headings, bold and italic words, blank lines and an emoji are mixed here, so that one
// popover picture shows how each of them is drawn.
const char* const galleryHelp = "Choose how the audio is encoded.\n\n"
                                "**Passthrough**\nCopies the audio as it is, **without** re-encoding.\n\n"
                                "**Transcode**\nEncodes every chapter to AAC.\n\n"
                                "⚠️ Some players need *stereo* files.";

// The scheme goes into the file names and also tells the test whether to expect a dark palette.
struct GalleryPage {
    QString scheme;
    QPalette palette;
};

// Grabs `widget` and checks the picture was written.
void galleryGrab(QWidget* widget, const QString& name, QStringList& written)
{
    // Lets pending layout and paint events run first, so the picture shows the widget as it has
    // settled.
    QCoreApplication::processEvents();
    const QString path = ComponentTest::grabToPng(widget, name);
    EXPECT_FALSE(path.isEmpty()) << name.toStdString();
    // Reading the file back shows that it holds a picture that can be decoded, not merely that a
    // path was returned.
    EXPECT_FALSE(QImage(path).isNull()) << name.toStdString();
    written << path;
}

// Builds a titled row and hands it back; the caller still has to add it to a layout. Adding the
// widgets to the row's layout makes the row their parent, so they can be created without one and
// are deleted with it.
QWidget* galleryRow(QWidget* parent, const QString& title, const QList<QWidget*>& widgets)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* label = new QLabel(title, row);
    // A common least width makes the controls of different rows start at the same place.
    label->setMinimumWidth(120);
    layout->addWidget(label);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    // The stretch takes the spare width, so the controls stay together at the left.
    layout->addStretch(1);
    return row;
}

} // namespace

TEST(ComponentGallery, GrabsEveryControlInLightAndDark)
{
    const QList<GalleryPage> pages = {{QStringLiteral("light"), ComponentTest::lightPalette()},
                                      {QStringLiteral("dark"), ComponentTest::darkPalette()}};
    QStringList written;
    for (const GalleryPage& page : pages) {
        SCOPED_TRACE(page.scheme.toStdString());
        const bool dark = page.scheme == QLatin1String("dark");
        // Ties the test palettes to the application's own judgement: if a palette's colours
        // changed so much that isDark() disagreed, the pictures would be filed under the wrong
        // scheme.
        EXPECT_EQ(AppearancePrefs::isDark(page.palette), dark);
        const QString prefix = QStringLiteral("controls-%1-").arg(page.scheme);
        // Both are declared before the gallery and so outlive it, along with the spinners and
        // checkmarks that are given pointers to them.
        AppearancePrefs motion(false);
        AppearancePrefs still(true);

        QWidget gallery;
        // Set on the top widget, so that the controls added below inherit it.
        gallery.setPalette(page.palette);
        gallery.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&gallery);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(14);

        // Dropdowns.
        int encoders = 4;
        QString format = QStringLiteral("author-title");
        QString language = QStringLiteral("de");
        auto* text = new MinimalistDropdownText<int>(
            Binding<int>::of(encoders), {1, 2, 4, 8}, [](const int& v) { return QStringLiteral("%1 encoders").arg(v); },
            [](const int& v) { return QString::number(v); }, QStringLiteral("Parallel encoders"));
        // The same choices as the first dropdown, but this one gets an Enter event further down,
        // so the two can be compared at rest and hovered.
        auto* hovered = new MinimalistDropdownText<int>(
            Binding<int>::of(encoders), {1, 2, 4, 8}, [](const int& v) { return QStringLiteral("%1 encoders").arg(v); });
        auto* longFace = new MinimalistDropdownText<QString>(
            Binding<QString>::of(format), {format},
            [](const QString&) { return QStringLiteral("Author – Series Name Book 12 – A Rather Long Title (Narrator)"); });
        // Much narrower than its text, so the picture shows what the face does with a text that
        // doesn't fit.
        longFace->setMaximumWidth(200);
        // The current value, "author-title", is listed in both sections, so the menu picture also
        // covers a value that appears twice.
        auto* sectioned = new MinimalistDropdownSectioned<QString>(
            Binding<QString>::of(format),
            {DropdownSection<QString>(QStringLiteral("Simple"), {QStringLiteral("title"), QStringLiteral("author-title")}),
             DropdownSection<QString>(QStringLiteral("With series"), {QStringLiteral("author-title"), QStringLiteral("series")})},
            [](const QString& v) {
                if (v == QLatin1String("title"))
                    return QStringLiteral("Title");
                if (v == QLatin1String("series"))
                    return QStringLiteral("Series – Title");
                return QStringLiteral("Author – Title");
            });
        // The null string above the divider is a real choice: its label function turns an empty
        // value into "System Language" and the others into capitals, such as "DE".
        auto* divided = new MinimalistDropdownWithDivider<QString>(
            Binding<QString>::of(language), {QString()}, {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr")},
            [](const QString& v) { return v.isEmpty() ? QStringLiteral("System Language") : v.toUpper(); });
        column->addWidget(galleryRow(&gallery, QStringLiteral("Dropdowns"), {text, hovered, sectioned, divided}));
        column->addWidget(galleryRow(&gallery, QStringLiteral("Long face"), {longFace}));

        // Help buttons.
        auto* info = new InfoHelpButton(QString::fromUtf8(galleryHelp));
        auto* warning = new WarningHelpButton(QStringLiteral("**Careful**\nThis setting is slow."));
        column->addWidget(galleryRow(&gallery, QStringLiteral("Help buttons"),
                                     {new QLabel(QStringLiteral("Bitrate")), info, new QLabel(QStringLiteral("Channels")),
                                      warning}));

        // Spinners.
        QList<SpinnerGlyphView*> spinners;
        QList<QWidget*> spinnerWidgets;
        // The ticks are given by hand, so the spinners start from different steps instead of
        // waiting for a timer.
        for (int steps : {0, 3, 8, 12}) {
            auto* spinner = new SpinnerGlyphView(nullptr, std::nullopt, &motion);
            for (int i = 0; i < steps; ++i)
                spinner->timerFired();
            spinners << spinner;
            spinnerWidgets << spinner;
        }
        spinnerWidgets << new SpinnerGlyphView(nullptr, std::nullopt, &still);
        column->addWidget(galleryRow(&gallery, QStringLiteral("Spinner"), spinnerWidgets));

        // Checkmarks: early, settled, and under Reduce Motion.
        const QColor green = Symbols::systemGreen(dark);
        auto* early = new CompletionCheckmarkView(52, green, nullptr, &motion);
        auto* middle = new CompletionCheckmarkView(52, green, nullptr, &motion);
        auto* late = new CompletionCheckmarkView(52, green, nullptr, &motion);
        auto* stillMark = new CompletionCheckmarkView(52, green, nullptr, &still);
        auto* markRow = galleryRow(&gallery, QStringLiteral("Checkmark"), {early, middle, late, stillMark});
        // The ring swells past the mark. Taken on 52 px, a scale of 1.7 gives 88.4 px, which is
        // 18.2 px over on each side: two neighbours need 36.4 px of the 48 between them, and the
        // row's least height of 96 holds the full ring.
        markRow->layout()->setSpacing(48);
        markRow->setMinimumHeight(96);
        column->addWidget(markRow);

        // Editor fields.
        auto* fields = new QWidget(&gallery);
        auto* form = new QFormLayout(fields);
        auto* emptyLine = new QLineEdit;
        auto* filledLine = new QLineEdit(QStringLiteral("The Long Journey"));
        auto* quiet = new QTextEdit;
        quiet->setPlainText(QStringLiteral("A summary in a quiet frame."));
        auto* focused = new QTextEdit;
        focused->setPlainText(QStringLiteral("A description being edited."));
        quiet->setFixedHeight(64);
        focused->setFixedHeight(64);
        form->addRow(QStringLiteral("Title"), filledLine);
        form->addRow(QStringLiteral("Author"), emptyLine);
        form->addRow(QStringLiteral("Summary"), quiet);
        form->addRow(QStringLiteral("Description"), focused);
        column->addWidget(fields);

        // Footer.
        auto* footer = new EditorFooter(true, [] {}, [] {}, [] {});
        auto* cleanFooter = new EditorFooter(false, [] {}, [] {});
        column->addWidget(footer);
        column->addWidget(cleanFooter);

        gallery.resize(720, 640);
        gallery.show();
        QCoreApplication::processEvents();

        // The styles take the focused look as a flag, so a quiet and a focused editor can stand in
        // one picture although only one widget at a time can have the keyboard focus.
        EditorTextFieldStyle{false}.apply(filledLine);
        EditorTextFieldStyle{false}.apply(emptyLine);
        PlaceholderStyle{QStringLiteral("Author"), true, Qt::AlignLeft | Qt::AlignVCenter, QMargins(6, 0, 6, 0),
                         emptyLine->font()}
            .apply(emptyLine);
        EditorTextEditorStyle{false}.apply(quiet);
        EditorTextEditorStyle{true}.apply(focused);

        // The event is sent straight to the control, so the hovered look doesn't depend on where
        // the real pointer is.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), hovered->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(hovered, &enter);
        EXPECT_TRUE(hovered->isHovered());

        // The checkmarks at 0.05 s and at 1.5 s of their animation.
        early->animation()->pause();
        early->animation()->setCurrentTime(50);
        middle->animation()->pause();
        middle->animation()->setCurrentTime(650); // check half drawn, ring swelling
        late->animation()->pause();
        late->animation()->setCurrentTime(1500);
        EXPECT_LT(early->state().circleScale, 1.0);
        EXPECT_EQ(late->state().checkProgress, 1.0);

        // The whole window is grabbed first, then two of its parts again on their own, so they can
        // be looked at closely.
        galleryGrab(&gallery, prefix + QStringLiteral("gallery"), written);
        galleryGrab(markRow, prefix + QStringLiteral("checkmarks"), written);
        galleryGrab(fields, prefix + QStringLiteral("editor-fields"), written);

        // Open menus and the popover are windows of their own.
        const QList<std::pair<MinimalistDropdownBase*, const char*>> menus = {
            {text, "menu-text"}, {sectioned, "menu-sectioned"}, {divided, "menu-divider"}};
        for (const auto& [dropdown, name] : menus) {
            // The menu is never opened, so it has to be filled and sized by hand before the grab,
            // which also works on a hidden widget. The pointer is fetched before the rebuild and
            // used after it, so this relies on rebuildMenu() refilling the same QMenu.
            QMenu* menu = dropdown->menu();
            dropdown->rebuildMenu();
            menu->adjustSize();
            galleryGrab(menu, prefix + QString::fromLatin1(name), written);
        }

        QTest::mouseClick(info, Qt::LeftButton);
        // An assertion, because the popover is used right after it. A failure ends the whole test,
        // including the pages still to come.
        ASSERT_TRUE(info->isPopoverShown());
        galleryGrab(info->popover(), prefix + QStringLiteral("help-popover"), written);
        // Closed before the next button is clicked, so that no open popover stands in the way of
        // that click.
        info->popover()->close();
        QTest::mouseClick(warning, Qt::LeftButton);
        ASSERT_TRUE(warning->isPopoverShown());
        galleryGrab(warning->popover(), prefix + QStringLiteral("warning-popover"), written);
        warning->popover()->close();
    }
    // Each page gives eight pictures: three of the gallery and its parts, three menus and two
    // popovers.
    EXPECT_EQ(written.size(), 2 * 8);
}
