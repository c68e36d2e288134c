/*
 * Checks the export settings' dropdown pickers through the rows of their menus, the text on their
 * face and the value behind them. Two tests run pickers over a small local enum through a Binding,
 * so a chosen row ends in the test's own variables. The last test puts the cover picker on an
 * export model over the fixture's standard book, and also follows what its choices do to the
 * model's preset.
 */
#include "SettingsSideTestSupport.h"

#include "ui/export/settings/OutputPickers.h"

#include <QTest>

namespace {

enum class Fruit { apple, pear, plum, fig };

QString fruitName(const Fruit& fruit)
{
    // There is no default label, so a compiler that warns about unhandled enum values can point
    // out a fruit added without a name; the return below serves only values outside the enum.
    switch (fruit) {
    case Fruit::apple: return QStringLiteral("Apple");
    case Fruit::pear: return QStringLiteral("Pear");
    case Fruit::plum: return QStringLiteral("Plum");
    case Fruit::fig: return QStringLiteral("Fig");
    }
    return {};
}

} // namespace

TEST(ExportPickers, MenuRowsFollowSelectionDisabledOptionsAndDividers)
{
    struct Row {
        const char* name;
        Fruit selected;
        QList<Fruit> options;
        QList<Fruit> disabled;
        // Indices into options, each asking for a separator after that option. With {0, 1} over
        // three options the menu reads Apple, dash, checked Pear, dash, Plum.
        QList<int> dividers;
        QStringList rows;
    };
    const QString s = QStringLiteral("\u2014");
    const Row rows[] = {
        {"check on the choice, dividers after 0 and 1", Fruit::pear, {Fruit::apple, Fruit::pear, Fruit::plum}, {},
         {0, 1}, {"Apple", s, QStringLiteral("\u2713Pear"), s, "Plum"}},
        {"a choice not offered: no check", Fruit::fig, {Fruit::apple, Fruit::pear}, {}, {}, {"Apple", "Pear"}},
        {"disabled current choice keeps its check, greyed", Fruit::plum, {Fruit::apple, Fruit::plum}, {Fruit::plum}, {},
         {"Apple", QStringLiteral("(\u2713Plum)")}},
        {"divider after the last row ends the menu; out of range shows nothing", Fruit::apple,
         {Fruit::apple, Fruit::pear}, {}, {1, 5, -1}, {QStringLiteral("\u2713Apple"), "Pear", s}},
        {"no options", Fruit::apple, {}, {}, {}, {}},
    };
    for (const Row& row : rows) {
        // A copy the binding can write to, as the table is const. It is declared before the picker
        // and so outlives it.
        Fruit value = row.selected;
        ExportHelpPicker<Fruit> picker(QStringLiteral("Fruit"), Binding<Fruit>::of(value), row.options, fruitName,
                                       QStringLiteral("help"), std::nullopt, row.disabled, row.dividers);
        EXPECT_EQ(menuRows(picker.menu()), row.rows) << row.name;
        // The face shows the bound value whether offered or not.
        EXPECT_EQ(picker.menu()->faceText(), fruitName(row.selected)) << row.name;
    }
}

TEST(ExportPickers, ChoosingWritesOnlyEnabledRowsAndWarningPresenceDecides)
{
    Fruit value = Fruit::apple;
    int writes = 0;
    // The counter tells a second write of the same value from no write at all, which the value
    // alone cannot show.
    Binding<Fruit> binding{[&value] { return value; }, [&](const Fruit& f) {
                               value = f;
                               ++writes;
                           }};
    ExportHelpPicker<Fruit> picker(QStringLiteral("Fruit"), binding, {Fruit::apple, Fruit::pear, Fruit::plum},
                                   fruitName, QStringLiteral("**Fruit**\nPick one."), QString(), {Fruit::plum});
    EXPECT_TRUE(chooseMenuRow(picker.menu(), QStringLiteral("Pear")));
    EXPECT_EQ(value, Fruit::pear);
    EXPECT_EQ(picker.menu()->faceText(), QStringLiteral("Pear"));
    // The disabled row can be neither clicked nor chosen another way.
    EXPECT_FALSE(chooseMenuRow(picker.menu(), QStringLiteral("Plum")));
    // Calls choose directly, past the QAction whose disabled state stopped the click, so the
    // picker itself has to refuse the value.
    picker.menu()->choose(Fruit::plum);
    EXPECT_EQ(value, Fruit::pear);
    // The checked row chosen again writes the same value again.
    EXPECT_TRUE(chooseMenuRow(picker.menu(), QStringLiteral("Pear")));
    // One write for each accepted Pear; the two attempts at Plum add none.
    EXPECT_EQ(writes, 2);

    // An empty warning still shows the button; none hides it.
    picker.show();
    EXPECT_TRUE(picker.warningButton()->isVisible());
    picker.setWarningHelpText(std::nullopt);
    EXPECT_FALSE(picker.warningButton()->isVisible());
    EXPECT_EQ(picker.infoButton()->help(), QStringLiteral("**Fruit**\nPick one."));

    // The inline picker names itself for assistive technology.
    Fruit inlineValue = Fruit::fig;
    InlineMenuPicker<Fruit> inlinePicker(Binding<Fruit>::of(inlineValue), {Fruit::fig}, fruitName,
                                         QStringLiteral("Split mode"));
    EXPECT_EQ(inlinePicker.spokenLabel(), QStringLiteral("Split mode"));
    EXPECT_EQ(inlinePicker.faceText(), QStringLiteral("Fig"));
}

TEST_F(SettingsSideFixture, CoverRowOffersWhatTheCoverAllowsAndCountsAsAnEdit)
{
    loadStandardBook();
    auto vm = makeModelOn(ExportViewModel::ExportTab::presets);
    ExportCoverQualityPicker cover(vm.get());
    // A 1200 × 1000 cover: all three sizes, the original named by its longer side.
    QStringList sizes = menuRows(cover.sizeMenu());
    // The check mark is stripped because this comparison is about which sizes are offered, not
    // which one is current.
    for (QString& row : sizes)
        row.remove(QChar(0x2713));
    EXPECT_EQ(sizes, (QStringList{"Original (1200 px)", "1000 px", "600 px"}));
    EXPECT_EQ(menuRows(cover.qualityMenu()).join(QLatin1Char('|')).remove(QChar(0x2713)),
              QStringLiteral("60%|70%|80%|90%|100%"));
    EXPECT_TRUE(cover.infoButton()->help().contains(QStringLiteral("looks identical to the original.")));
    EXPECT_TRUE(cover.infoButton()->help().contains(QStringLiteral("than **600 px**.\n\n**Cover Quality**")));

    // Were 70% already the setting, the choice below would prove no change.
    ASSERT_NE(vm->settings().coverQuality, CoverQuality::q70);
    // Taken before the click, so the later custom preset can be seen as the effect of the edit and
    // not as the state the model began in.
    const ExportSettings::Preset before = vm->selectedPreset();
    EXPECT_TRUE(chooseMenuRow(cover.qualityMenu(), QStringLiteral("70%")));
    EXPECT_EQ(vm->settings().coverQuality, CoverQuality::q70);
    EXPECT_NE(before, ExportSettings::Preset::custom);
    EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::custom);

    // A book without a cover offers every size, the original without pixels.
    metadata.update([](BookMetadataFields& f) {
        // loadStandardBook sets both the encoded bytes and the decoded image, so both have to go
        // before the book counts as having no cover.
        f.artworkData.reset();
        f.artwork.reset();
    });
    sizes = menuRows(cover.sizeMenu());
    for (QString& row : sizes)
        row.remove(QChar(0x2713));
    EXPECT_EQ(sizes, (QStringList{"Original", "1000 px", "600 px"}));
}
