#include "ui/components/Mnemonics.h"
#include "platform/Localization.h"
#include "ProcessBounds.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

TEST(Mnemonics, DialogButtonsGetLettersUniqueInTheDialogAsTheyShow)
{
    Mnemonics::DialogWatcher::install();
    struct Case {
        QString accept;
        QString reject;
        QString acceptMarked;
        QString rejectMarked;
    };
    const Case cases[] = {
        {QStringLiteral("Join"), QStringLiteral("Cancel"), QStringLiteral("&Join"), QStringLiteral("&Cancel")},
        {QStringLiteral("Create"), QStringLiteral("Cancel"), QStringLiteral("C&reate"), QStringLiteral("&Cancel")},
        {QStringLiteral("Update"), QStringLiteral("Cancel"), QStringLiteral("&Update"), QStringLiteral("&Cancel")},
        // A letter a text already marks is kept and not given again.
        {QStringLiteral("Save && Close"), QStringLiteral("&Stay"), QStringLiteral("Save && &Close"), QStringLiteral("&Stay")},
    };
    for (const Case& c : cases) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Title"), QStringLiteral("Text"));
        QPushButton* accept = box.addButton(c.accept, QMessageBox::AcceptRole);
        QPushButton* reject = box.addButton(c.reject, QMessageBox::RejectRole);
        box.open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
        EXPECT_EQ(accept->text(), c.acceptMarked);
        EXPECT_EQ(reject->text(), c.rejectMarked);
        if (c.accept == QStringLiteral("Join")) {
            // Alt and the letter press the button.
            QSignalSpy pressed(accept, &QPushButton::clicked);
            QTest::keyClick(&box, Qt::Key_J, Qt::AltModifier);
            // A mnemonic presses the button with a short animation; the click comes after it.
            EXPECT_TRUE(QTest::qWaitFor([&] { return pressed.count() > 0; }, workBoundMs));
            EXPECT_EQ(pressed.count(), 1);
        }
        box.close();
    }
}

TEST(Mnemonics, EachTextTakesTheFirstFreeLetterWordStartsFirst)
{
    EXPECT_EQ(Mnemonics::marked({QStringLiteral("Cancel"), QStringLiteral("Create"), QStringLiteral("Copy Path")}),
              (QStringList{QStringLiteral("&Cancel"), QStringLiteral("C&reate"), QStringLiteral("Copy &Path")}));
    EXPECT_EQ(Mnemonics::marked({QStringLiteral("OK")}, {QChar(u'o'), QChar(u'k')}), QStringList{QStringLiteral("OK")});
    EXPECT_EQ(Mnemonics::markedLetter(QStringLiteral("Save && &Close")), QChar(u'c'));
    EXPECT_TRUE(Mnemonics::markedLetter(QStringLiteral("Save && Close")).isNull());
    // Texts without letter case take a free Latin letter in brackets, before a closing ellipsis.
    EXPECT_EQ(Mnemonics::marked({QStringLiteral("ファイル"), QStringLiteral("開く…"), QStringLiteral("Tolvane"),
                                 QStringLiteral("편집")}),
              (QStringList{QStringLiteral("ファイル(&A)"), QStringLiteral("開く(&B)…"), QStringLiteral("&Tolvane"),
                           QStringLiteral("편집(&C)")}));
    // With the English texts beside them they take the English letters where free.
    EXPECT_EQ(Mnemonics::marked({QStringLiteral("ファイル"), QStringLiteral("編集"), QStringLiteral("表示")}, {},
                                {QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Fetch")}),
              (QStringList{QStringLiteral("ファイル(&F)"), QStringLiteral("編集(&E)"), QStringLiteral("表示(&T)")}));
}

// A window's visible letters end up unique: a letter used twice stays with
// its first holder (tabs first), the others and unmarked tabs and field
// labels get free ones, in cased and uncased languages alike.
TEST(Mnemonics, AWindowsButtonsTabsAndFieldLabelsEndWithUniqueLetters)
{
    struct Case {
        const char* name;
        QStringList tabs;
        QStringList labels; // each names a field (has a buddy)
        QStringList buttons;
        QString language = QStringLiteral("en"); // whose keyboard layout counts
    };
    const Case cases[] = {
        {"the same letter on two buttons", {}, {}, {QStringLiteral("&License"), QStringLiteral("&License"),
                                                    QStringLiteral("&Source Code"), QStringLiteral("&Source Code")}},
        {"a tab and a field label", {QStringLiteral("&Essentials"), QStringLiteral("&Details")},
         {QStringLiteral("&Encoded By"), QStringLiteral("Narrator")}, {}},
        {"German without letters", {QStringLiteral("Grundlagen"), QStringLiteral("Details")},
         {QStringLiteral("Sprecher"), QStringLiteral("Jahr"), QStringLiteral("Name der Reihe")},
         {QStringLiteral("Metadaten abrufen")}},
        {"Japanese", {QStringLiteral("基本"), QStringLiteral("詳細")},
         {QStringLiteral("ナレーター"), QStringLiteral("年(&Y)"), QStringLiteral("シリーズ名(&Y)"),
          QStringLiteral("&言語")},
         {QStringLiteral("ライセンス(&L)"), QStringLiteral("ライセンス(&L)")}},
        // On a Russian keyboard D and в are one key, N and т another.
        {"Russian, two letters on one key", {}, {QStringLiteral("&Design")},
         {QStringLiteral("&Вставить"), QStringLiteral("&Next"), QStringLiteral("О&тмена")}, QStringLiteral("ru")},
        {"Ukrainian, two letters on one key", {}, {QStringLiteral("&Sound")}, {QStringLiteral("&Ім'я")},
         QStringLiteral("uk")},
        // A letter typed with a dead key gives way to one a plain key types.
        {"Spanish, a dead key", {}, {QStringLiteral("&Índice")}, {QStringLiteral("&Área")}, QStringLiteral("es")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Localization::shared().setLanguage(c.language);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QList<QWidget*> holders;
        if (!c.tabs.isEmpty()) {
            auto* bar = new QTabBar(&window);
            for (const QString& t : c.tabs)
                bar->addTab(t);
            layout->addWidget(bar);
        }
        for (const QString& text : c.labels) {
            auto* label = new QLabel(text, &window);
            auto* field = new QLineEdit(&window);
            label->setBuddy(field);
            layout->addWidget(label);
            layout->addWidget(field);
        }
        for (const QString& text : c.buttons)
            layout->addWidget(new QPushButton(text, &window));
        window.show();
        Mnemonics::makeUnique(&window);
        QStringList texts;
        for (QTabBar* bar : window.findChildren<QTabBar*>())
            for (int i = 0; i < bar->count(); ++i)
                texts << bar->tabText(i);
        for (QLabel* label : window.findChildren<QLabel*>())
            texts << label->text();
        for (QPushButton* b : window.findChildren<QPushButton*>())
            texts << b->text();
        // One key for each text, a plain key of the layout.
        QSet<QChar> seen;
        for (const QString& text : texts) {
            const QChar key = Mnemonics::keyOf(Mnemonics::markedLetter(text));
            EXPECT_FALSE(key.isNull()) << text.toStdString();
            EXPECT_FALSE(seen.contains(key)) << text.toStdString() << " in " << texts.join(QLatin1Char('|')).toStdString();
            seen.insert(key);
        }
        // The first holder of a letter keeps it; the text itself is unchanged.
        if (!c.tabs.isEmpty() && c.tabs.first().contains(QLatin1Char('&'))) {
            EXPECT_EQ(texts.first(), c.tabs.first());
        }
        // Only the letters moved: the words are the same.
        const auto plain = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&"))); };
        const QStringList given = c.tabs + c.labels + c.buttons;
        ASSERT_EQ(texts.size(), given.size());
        for (qsizetype i = 0; i < given.size(); ++i)
            EXPECT_EQ(plain(texts.at(i)), plain(given.at(i)));
    }
    Localization::shared().setLanguage(QStringLiteral("en"));
}

// Letters are counted by the key a person presses in the interface
// language's layout, and only letters a plain key types are chosen.
TEST(Mnemonics, EachTextTakesAPlainKeyOfTheLayoutNotTakenByAnother)
{
    struct Case {
        const char* language;
        QStringList texts;
        QStringList marked;
        QSet<QChar> used;
    };
    const Case cases[] = {
        // в lies on D, т on N, е on T.
        {"ru", {"DTS", "Вставить"}, {"&DTS", "В&ставить"}},
        {"ru", {"Next", "тест"}, {"&Next", "т&ест"}},
        {"ru", {"Вперёд"}, {"В&перёд"}, {QChar(u'd')}},
        // Latin beside Cyrillic on one key: Latin e is where у is.
        {"ru", {"Extras", "уровень"}, {"&Extras", "у&ровень"}},
        // і lies on S in Ukrainian; ы is no key of that layout.
        {"uk", {"Sound", "Ім'я"}, {"&Sound", "Ім'&я"}},
        // á é í ó ú take a dead key in Spanish and Portuguese.
        {"es", {"Índice", "Área"}, {"Í&ndice", "Á&rea"}},
        {"pt", {"Título"}, {"&Título"}},
        {"pt", {"Ícone"}, {"Í&cone"}},
        // German and Turkish letters have keys of their own; ı and i are one
        // (Qt reads both as I), and no key sends İ.
        {"de", {"Öffnen", "öl"}, {"&Öffnen", "ö&l"}},
        {"tr", {"İptal", "ılık", "isim", "çık"}, {"İ&ptal", "&ılık", "i&sim", "&çık"}},
        // A script the layout has no keys for takes a Latin letter, as a text without case does.
        {"en", {"Русский", "Öffnen"}, {"Русский(&A)", "Ö&ffnen"}},
    };
    for (const Case& c : cases) {
        Localization::shared().setLanguage(QString::fromLatin1(c.language));
        EXPECT_EQ(Mnemonics::marked(c.texts, c.used), c.marked) << c.language << ": " << c.texts.join(u'|').toStdString();
    }
    Localization::shared().setLanguage(QStringLiteral("en"));
}

// A button that paints its own text (a size badge, a chip) would show the
// marking "&" as it stands: neither pass gives it a letter, while Qt's own
// buttons beside it still get theirs.
TEST(Mnemonics, ButtonsThatPaintTheirOwnTextGetNoLetter)
{
    class Badge : public QAbstractButton {
    public:
        using QAbstractButton::QAbstractButton;

    protected:
        void paintEvent(QPaintEvent*) override {}
    };
    for (const bool dialogPass : {false, true}) {
        SCOPED_TRACE(dialogPass ? "dialog buttons" : "window texts");
        QDialog window;
        auto* layout = new QVBoxLayout(&window);
        auto* badge = new Badge(&window);
        badge->setText(QStringLiteral("\u2248 15 MB"));
        auto* box = new QCheckBox(QStringLiteral("Remember"), &window);
        auto* push = new QPushButton(QStringLiteral("Build"), &window);
        layout->addWidget(badge);
        layout->addWidget(box);
        layout->addWidget(push);
        window.show();
        if (dialogPass)
            Mnemonics::applyToButtons(&window);
        else
            Mnemonics::makeUnique(&window);
        EXPECT_EQ(badge->text(), QStringLiteral("\u2248 15 MB"));
        EXPECT_FALSE(Mnemonics::markedLetter(box->text()).isNull()) << box->text().toStdString();
        EXPECT_FALSE(Mnemonics::markedLetter(push->text()).isNull()) << push->text().toStdString();
    }
}
