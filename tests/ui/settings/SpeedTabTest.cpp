/*
 * Tests the Speed tab of the settings window: its texts, the menu for the number of encoders, the
 * speed test from idle to done or failed, and the sharing of results. A test sets the fixture's
 * machine, book and stored report, opens the tab, and then fills the Script that the fake service
 * reads on another thread. The fake reports the scripted progress and waits until it is released
 * or cancelled, so the running state stays still while it is checked. Many controls are replaced
 * when the state changes, so tests look them up again by object name.
 */
#include "ProcessBounds.h"
#include "SettingsTestSupport.h"
#include "ui/LanguageFit.h"

#include "app/SupportEmail.h"
#include "export/HardwareInfo.h"
#include "platform/Announcer.h"
#include "ui/settings/SpeedTabRows.h"

#include <QClipboard>
#include <QFileDialog>
#include <QListView>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QUrlQuery>

#include <atomic>
#include <chrono>
#include <thread>

using namespace settings_test;

namespace speed_test {

using Model = PerformanceBenchmarkViewModel;

// What the stand-in speed test reports before it is let go, and how it ends.
struct Script {
    // Filled in before the Run click. The run reads steps, report and failure without a lock, so
    // they must not change while one is going on.
    QList<ExportBenchmarkProgress> steps;
    ExportBenchmarkReport report;
    // When set, the run ends in an encode error with this text and report is ignored.
    std::optional<QString> failure;
    // Atomic because the test sets it while the run polls it from its own thread.
    std::atomic<bool> release{false};
    // Counts runs across all services made from this script, so a test can tell that a second run
    // has really begun.
    std::atomic<int> runs{0};
};

// Replaces the real encoding with the script. The Script is shared and not owned, because the
// model gets a new service from the factory while the test still holds the same script.
class FakeBenchmarkService : public ExportBenchmarkService {
public:
    explicit FakeBenchmarkService(std::shared_ptr<Script> script) : ExportBenchmarkService(nullptr), m_script(std::move(script)) {}

    ExportBenchmarkReport run(const QList<BenchmarkSource>&, const FFmpegCancellationToken& token,
                              const std::function<void(const ExportBenchmarkProgress&)>& progress) override
    {
        // Counted before any progress is sent, so a test that sees the new count knows the run has
        // been entered, not that its steps have arrived.
        ++m_script->runs;
        for (const auto& step : m_script->steps)
            progress(step);
        // The 20 second limit ends a run that a failed test never released; such a run then goes
        // on to its scripted ending.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_script->release.load() && !token.isCancelled() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Cancellation is looked at before the failure and the report, so a run that is both
        // released and cancelled ends as cancelled.
        if (token.isCancelled())
            throw ExportBenchmarkError::cancelled();
        if (m_script->failure)
            throw ExportBenchmarkError::encodeFailed(*m_script->failure);
        return m_script->report;
    }

private:
    std::shared_ptr<Script> m_script;
};

// The fraction runs from 0 to 1: 0.36 is shown as 36 percent.
ExportBenchmarkProgress step(ExportBenchmarkPhase phase, double fraction)
{
    return ExportBenchmarkProgress{std::move(phase), fraction};
}

// The numbers are picked for their edges. Against 7 encoders, the Auto count of the default
// machine, 8 gain 112.5 / 100, which is 12.5% and shown as 13%. The pass with 10 is slightly
// faster at 113, yet 8 stays the recommended count, so tests can tell the best count from the
// longest bar.
ExportBenchmarkReport eightWins()
{
    return ExportBenchmarkReport{{{1, 30}, {4, 90}, {7, 100}, {8, 112.5}, {10, 113}}, {950, 1200}, 8, 8, false, 40};
}

// The core kinds need not add up to the active count: the fixture's default has 8 performance, 0
// efficiency and 10 active cores. The menu follows the active count, while the warning starts from
// the performance cores.
ExportHardwareFacts facts(int performance, int efficiency, int active, QString chip = QStringLiteral("Test Chip"))
{
    ExportHardwareFacts f;
    f.performanceCores = performance;
    f.efficiencyCores = efficiency;
    f.activeCores = active;
    f.totalCores = active;
    f.chipName = std::move(chip);
    f.hardwareModel = QStringLiteral("Box 1");
    f.memoryGB = 16;
    return f;
}

// A bookmark with one track. The path need not exist, as the length is given here and the fake
// service reads no audio.
Bookmark chapter(const QString& path, double seconds)
{
    Bookmark b;
    TrackFields f;
    f.url = QUrl::fromLocalFile(path);
    f.duration = seconds;
    b.tracks << Track(f);
    return b;
}

// Runs the event loop until done() holds, so that results posted from the run's thread can reach
// the model. The condition is tested before the clock, so one that already holds succeeds at once;
// false means more than ms milliseconds went by.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A button's title as shown: mnemonic marks out, "&&" as "&".
QString plain(QString text)
{
    // The doubled marks are parked as character 1 first, since removing every "&" would take them
    // too. "R&&D &Go" becomes "R\x01D Go" and then "R&D Go".
    return text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QChar(1), QLatin1Char('&'));
}

// Opens the settings window with every outside contact replaced: hardware facts, announcements,
// the loaded book, the mail program and the audio picker. The replacements read the fixture's
// fields when called, so a test can change a field between two steps.
class SpeedTabFixture : public SettingsWindowFixture {
protected:
    void SetUp() override
    {
        SettingsWindowFixture::SetUp();
        // The provider returns machine as it is at the time of the call, so a test has to assign
        // machine before it builds the model that reads it.
        ExportHardwareFacts::installProvider([this] { return machine; });
        Announcer::setHandler([this](QObject*, const QString& text) { spoken << text; });
        environment.loadedBook = [this] { return book; };
        environment.supportMailLink = &SupportEmail::composeURL;
        environment.openUrl = [this](const QUrl& url) {
            opened << url;
            return mailProgram;
        };
        environment.chooseTestAudio = [this](QWidget*) {
            ++audioPanels;
            return nextAudio;
        };
    }
    void TearDown() override
    {
        // A run still waiting in the fake is let go before the rest is taken down; otherwise it
        // could hold its thread for up to 20 seconds. The script is null in tests that never open
        // the tab.
        if (script)
            script->release = true;
        // The provider and the announcement handler both capture this fixture, so they must be
        // gone before it is destroyed.
        ExportHardwareFacts::installProvider({});
        Announcer::resetHandler();
        SettingsWindowFixture::TearDown();
    }

    // Call this after setting the machine, the book and any stored report, and before touching
    // script or model, which are null until then. Each call makes a new Script, so steps set
    // earlier do not carry over.
    SettingsWindowWidget* openSpeed()
    {
        SettingsWindowWidget* window = open(SettingsTab::performance);
        model = window->contentView()->performanceModel();
        script = std::make_shared<Script>();
        // The factory captures this local copy and not the fixture's member. The script therefore
        // stays alive for a service that still uses it, even after script points to another one.
        auto shared = script;
        model->setServiceFactory([shared] { return std::make_unique<FakeBenchmarkService>(shared); });
        return window;
    }
    // Gives null when the window has no such child, which the tests use to show that a control is
    // absent. A pointer from here may go stale once the block is rebuilt.
    template <class T = QWidget> T* named(SettingsWindowWidget* window, const char* name)
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // With these facts Auto means 7 encoders, the number expected in most of the texts below.
    ExportHardwareFacts machine = facts(8, 0, 10);
    QList<Bookmark> book;
    QStringList spoken;
    QList<QUrl> opened;
    // What the URL opener returns; false plays a computer without a mail program.
    bool mailProgram = true;
    // What the picker returns. Left empty, it plays a cancelled picker.
    QList<QUrl> nextAudio;
    int audioPanels = 0;
    // Belongs to the window's content, not to the fixture, and is set anew by openSpeed().
    Model* model = nullptr;
    std::shared_ptr<Script> script;
};

} // namespace speed_test

using namespace speed_test;

TEST(SpeedTabTexts, HardwareAndEncoderTexts)
{
    // The split into kinds is left out when there are no efficiency cores.
    EXPECT_EQ(PerformanceHardwareRow::coresLine(8, 8, 0), "8 cores");
    EXPECT_EQ(PerformanceHardwareRow::coresLine(24, 16, 8), "24 cores · 16 performance + 8 efficiency");
    EXPECT_EQ(PerformanceHardwareRow::memoryLine(32), std::optional<QString>("32 GB of memory"));
    // No memory size means no line at all, rather than "0 GB"; the accessible text then simply has
    // one part less.
    EXPECT_EQ(PerformanceHardwareRow::memoryLine(0), std::nullopt);
    EXPECT_EQ(PerformanceHardwareRow::accessibleText("Chip", "8 cores", std::nullopt), "Chip, 8 cores");
    EXPECT_EQ(ExportWorkersRow::optionLabel(0, 9), "Auto (9)");
    EXPECT_EQ(ExportWorkersRow::optionLabel(6, 9), "6 encoders");
    // The closed menu shows a shorter text than its entries: "6" where the entry says "6
    // encoders". Auto reads the same in both.
    EXPECT_EQ(ExportWorkersRow::faceLabel(0, 9), "Auto (9)");
    EXPECT_EQ(ExportWorkersRow::faceLabel(6, 9), "6");
    EXPECT_EQ(ExportWorkersRow::overcommitWarning(10),
              "More than 10 won't make exports faster, and it can slow down the rest of this computer — the system "
              "and your other apps share these cores.");
}

TEST(SpeedTabTexts, SpeedTestBlockTexts)
{
    using Block = PerformanceSpeedTestBlock;
    using Phase = ExportBenchmarkPhase;
    EXPECT_EQ(Block::phaseLabel({Phase::Encoding{6, 3, 10}}), "Testing 6 encoders (3 of 10)…");
    EXPECT_EQ(Block::phaseLabel({Phase::Preparing{}}), "Preparing test…");
    EXPECT_EQ(Block::phaseLabel({Phase::MeasuringDisk{}}), "Measuring disk speed…");
    EXPECT_EQ(Block::phaseLabel({Phase::WarmingUp{}}), "Warming up…");
    // Percentages are rounded, not cut: 12.5 gives 13 and 12.4 gives 12. The preparing phase has
    // no percentage, whatever its fraction.
    EXPECT_EQ(Block::percentText({{Phase::WarmingUp{}}, 0.125}), "13 percent");
    EXPECT_EQ(Block::percentText({{Phase::WarmingUp{}}, 0.124}), "12 percent");
    EXPECT_EQ(Block::percentText({{Phase::Preparing{}}, 0.5}), "");

    // The 7 after the empty disk speeds is the best count and the 0 behind it is the setting for
    // Auto. The pass with 8 is 0.5% faster, but the report's own choice decides the text.
    ExportBenchmarkReport autoWins{{{4, 50}, {7, 100}, {8, 100.5}}, {}, 7, 0, false, 0};
    EXPECT_EQ(Block::headlineText(autoWins), "Recommended: Auto (7)");
    EXPECT_EQ(Block::detailText(autoWins, 7), "Auto is already the fastest setting on this computer.");

    struct Case {
        QList<BenchmarkPassResult> passes;
        int autoWorkers;
        QString detail;
    };
    // The gain compares the best count's pass with the one at the Auto count: 112.5 / 100 gives
    // 12.5%, shown as 13%. A gain of 0.9% gets no figure. Without a usable Auto speed, missing or
    // zero, nothing can be divided and the general sentence is used. If the best count has no
    // pass, the fastest pass stands in: 150 / 100 gives 50%.
    const Case cases[] = {
        {{{7, 100.0}, {8, 112.5}}, 7, "About 13% faster than Auto on this computer."},
        {{{7, 100.0}, {8, 100.9}}, 7, "The fastest setting on this computer."},
        {{{4, 100.0}, {8, 112.5}}, 7, "The fastest setting on this computer."}, // no pass at the Auto count
        {{{7, 0.0}, {8, 112.5}}, 7, "The fastest setting on this computer."},
        {{{7, 100.0}, {9, 150.0}}, 7, "About 50% faster than Auto on this computer."}, // no pass at the best count
    };
    for (const Case& c : cases) {
        const ExportBenchmarkReport report{c.passes, {}, 8, 8, false, 0};
        EXPECT_EQ(Block::headlineText(report), "Recommended: 8 encoders");
        EXPECT_EQ(Block::detailText(report, c.autoWorkers), c.detail) << c.detail.toStdString();
    }

    // The unit changes at exactly 1000, with one decimal from there on. Zero, negative and
    // not-a-number speeds count as unknown and give a dash.
    const std::pair<double, QString> speeds[] = {{950, "950 MB/s"}, {1000, "1.0 GB/s"}, {2345, "2.3 GB/s"},
                                                  {0, "—"}, {std::nan(""), "—"}, {-5, "—"}};
    for (const auto& [mbps, text] : speeds)
        EXPECT_EQ(Block::throughputText(mbps), text) << mbps;

    EXPECT_EQ(Block::throughputMultiple(88.5), "×89");
    // By proportion 1 / 100 of 200 px would be 2 px, so the minimum applies here; 50 / 100 gives
    // 100 px and is left alone.
    EXPECT_EQ(Block::barLength(1, 100, 200), 4.0); // under 4 px is drawn 4 px long
    EXPECT_EQ(Block::barLength(50, 100, 200), 100.0);
    // The scale is a divisor for the bar lengths, so it must stay above zero even with no passes
    // or when every pass measured 0.
    EXPECT_EQ(Block::barScale({}), 1.0);
    EXPECT_EQ(Block::barScale({{1, 0}}), 0.001);

    EXPECT_EQ(Block::fewFilesNote(9, 5),
              std::optional<QString>("This book has only 9 audio files, so an export may not use every encoder at "
                                     "once. This setting helps most with books that have many files."));
    // Ten files are enough for the same second argument that gave a note at nine. Zero files means
    // no book is loaded, so there is nothing to warn about.
    EXPECT_EQ(Block::fewFilesNote(10, 5), std::nullopt);
    EXPECT_EQ(Block::fewFilesNote(0, 5), std::nullopt);
}

// Auto, the menu's entries and the over-commit warning for several machines.
TEST_F(SpeedTabFixture, AutoCountMenuAndOvercommitWarning)
{
    struct Case {
        int performance, active, autoWorkers;
    };
    // The facts are in place before the model is made. The row is declared after the model it
    // refers to, so it is destroyed first at the end of each pass.
    for (const Case c : {Case{8, 10, 7}, Case{3, 4, 3}, Case{1, 2, 1}, Case{4, 4, 3}, Case{2, 2, 2}}) {
        machine = facts(c.performance, 0, c.active);
        Model vm;
        ExportWorkersRow row(vm, &appearance);
        EXPECT_EQ(vm.autoWorkers(), c.autoWorkers) << c.performance;
        // Entry 0 stands for Auto and is followed by one entry per active core, not per
        // performance core.
        QList<int> options{0};
        for (int i = 1; i <= c.active; ++i)
            options << i;
        EXPECT_EQ(vm.workerOptions(), options);
        EXPECT_EQ(row.dropdown()->faceText(), QStringLiteral("Auto (%1)").arg(c.autoWorkers));
        EXPECT_TRUE(row.warning()->isHidden());
        for (int setting = 1; setting <= c.active; ++setting) {
            vm.setWorkerSetting(setting);
            // The count equal to the performance cores is still fine: with 8 of them, 8 shows no
            // warning and 9 does.
            EXPECT_EQ(row.warning()->isHidden(), setting <= c.performance) << c.performance << " / " << setting;
            EXPECT_EQ(row.dropdown()->faceText(), QString::number(setting));
        }
        // Back to Auto, which also is what the next machine's new row is expected to show at its
        // start.
        vm.setWorkerSetting(0);
        EXPECT_TRUE(row.warning()->isHidden());
    }

    // A finished test whose best count is above the performance cores raises the bound; a lower one does not.
    machine = facts(10, 0, 16);
    QSettings store;
    // The report is stored before the model is built, since the model loads it then. The bound is
    // the larger of the performance cores and the best count: 10 and 12 give 12, so 12 is quiet
    // and 13 warns.
    Model::saveReport({{{12, 100}}, {}, 12, 12, false, 0}, store);
    {
        Model vm;
        ExportWorkersRow row(vm, &appearance);
        vm.setWorkerSetting(12);
        EXPECT_TRUE(row.warning()->isHidden());
        vm.setWorkerSetting(13);
        EXPECT_FALSE(row.warning()->isHidden());
        EXPECT_TRUE(row.findChild<QLabel*>("speed.workers.warning.text")->text().startsWith("More than 12 "));
    }
    // Here the larger of 10 and 8 is 10, so a slower best count cannot make the warning start
    // earlier.
    Model::saveReport({{{8, 100}}, {}, 8, 8, false, 0}, store);
    {
        Model vm;
        ExportWorkersRow row(vm, &appearance);
        vm.setWorkerSetting(11);
        EXPECT_FALSE(row.warning()->isHidden());
        EXPECT_TRUE(row.findChild<QLabel*>("speed.workers.warning.text")->text().startsWith("More than 10 "));
        vm.setWorkerSetting(10);
        EXPECT_TRUE(row.warning()->isHidden());
    }
}

// The rows over the real reading of this machine, and the menu writing the preference the export reads.
TEST_F(SpeedTabFixture, HardwareRowAndMenuOfThisComputer)
{
    // No provider installed: the model reads the machine itself.
    ExportHardwareFacts::installProvider({});
    machine = HardwareInfo::machineFacts();
    SettingsWindowWidget* window = openSpeed();
    auto* chip = named<QLabel>(window, "speed.hardware.chip");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->text(), HardwareInfo::chipName(HardwareInfo::cpuBrand()));
    EXPECT_EQ(named<QLabel>(window, "speed.hardware.cores")->text(),
              PerformanceHardwareRow::coresLine(machine.activeCores, machine.performanceCores, machine.efficiencyCores));
    // The separators are counted: chip, cores and memory make two, and without a memory size there
    // is one.
    EXPECT_EQ(named<QWidget>(window, "speed.hardware")->accessibleName().count(", "),
              machine.memoryGB >= 1 ? 2 : 1);

    auto* menu = named<MinimalistDropdownBase>(window, "speed.workers.menu");
    ASSERT_NE(menu, nullptr);
    const QString autoText = QStringLiteral("Auto (%1)").arg(model->autoWorkers());
    // Opens the menu, picks "1 encoder" and returns the entries as they stood before the pick,
    // which is why the mark is still on Auto below.
    QStringList entries = openDropdown(menu, "1 encoder");
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.first(), autoText + " [x]");
    EXPECT_EQ(entries.size(), 1 + machine.activeCores);
    EXPECT_EQ(QSettings().value("export.workerCount").toInt(), 1);
    // The export must see the same preference that the menu wrote, so the key is checked through
    // its reader as well.
    EXPECT_EQ(HardwareInfo::exportWorkerCount(100, QSettings()), 1);
    openDropdown(menu, autoText);
    // Auto is stored by removing the key, not by writing 0.
    EXPECT_FALSE(QSettings().contains("export.workerCount"));
}

// idle → running with its phases → done, applying the recommendation, sharing it.
TEST_F(SpeedTabFixture, RunToDoneApplyAndShare)
{
    // The "&", "=" and "+" have a meaning inside a link's query. They must come through the mail
    // link unchanged further down.
    machine = facts(8, 0, 10, QStringLiteral("R&D = A+B chip"));
    book = {chapter("/book/1.mp3", 100), chapter("/book/2.mp3", 100), chapter("/book/3.mp3", 100)};
    SettingsWindowWidget* window = openSpeed();
    using Phase = ExportBenchmarkPhase;
    // The last step is the one that stays on screen while the fake waits; its 0.36 gives the bar
    // value 360 of 1000 and the 36 percent checked below.
    script->steps = {step({Phase::MeasuringDisk{}}, 0), step({Phase::WarmingUp{}}, 0.12),
                     step({Phase::Encoding{6, 3, 10}}, 0.36)};
    script->report = eightWins();

    // Idle: the Run button alone, no heading.
    EXPECT_EQ(named(window, "speed.test.heading"), nullptr);
    EXPECT_EQ(named(window, "speed.test.share"), nullptr);
    auto* run = named<QPushButton>(window, "speed.test.run");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(plain(run->text()), "Run Test");
    ASSERT_FALSE(ComponentTest::grabToPng(window, "settings-speed-idle").isEmpty());

    QTest::mouseClick(run, Qt::LeftButton);
    // Progress arrives from another thread, so the label of the last step is waited for. After it
    // the run stands still until release is set.
    ASSERT_TRUE(waitFor([&] {
        auto* phase = named<QLabel>(window, "speed.test.phase");
        return phase && phase->text() == "Testing 6 encoders (3 of 10)…";
    }));
    auto* bar = named<QProgressBar>(window, "speed.test.progress");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_EQ(bar->value(), 360);
    EXPECT_EQ(named(window, "speed.test.progressGroup")->accessibleDescription(), "36 percent");
    EXPECT_NE(named(window, "speed.test.heading"), nullptr);
    EXPECT_NE(named(window, "speed.test.cancel"), nullptr);
    // The setting cannot be changed while a test is running.
    EXPECT_FALSE(named(window, "speed.workers.menu")->isEnabled());
    drain();
    ASSERT_FALSE(ComponentTest::grabToPng(window, "settings-speed-running").isEmpty());

    script->release = true;
    // The state is waited for first; drain() then lets the widgets catch up with it.
    ASSERT_TRUE(waitFor([&] { return std::holds_alternative<Model::Done>(model->state()); }));
    drain();
    // Comparing the whole list also shows that none of the progress steps was announced.
    EXPECT_EQ(spoken, QStringList{"Speed test complete. 8 encoders recommended."});
    EXPECT_TRUE(named(window, "speed.workers.menu")->isEnabled());
    EXPECT_EQ(named<QLabel>(window, "speed.test.headline")->text(), "Recommended: 8 encoders");
    EXPECT_EQ(named<QLabel>(window, "speed.test.detail")->text(), "About 13% faster than Auto on this computer.");
    EXPECT_TRUE(named<QLabel>(window, "speed.test.fewFiles")->text().startsWith("This book has only 3 audio files"));
    EXPECT_NE(named(window, "speed.bar.fastest"), nullptr);
    // Both 112.5 and 113 are read as 113, so the word "fastest" is what tells the best count
    // apart.
    EXPECT_EQ(named(window, "speed.test.pass.8")->accessibleName(), "8 encoders, 113 times realtime, fastest");
    EXPECT_EQ(named(window, "speed.test.pass.10")->accessibleName(), "10 encoders, 113 times realtime");
    // Read through a new QSettings object, so the report has to be in the stored settings and not
    // just in the model.
    EXPECT_EQ(Model::loadStoredReport(*std::make_unique<QSettings>()), eightWins());
    EXPECT_EQ(plain(named<QPushButton>(window, "speed.test.rerun")->text()), "Rerun Test");
    ASSERT_FALSE(ComponentTest::grabToPng(window, "settings-speed-done").isEmpty());

    auto* apply = named<QPushButton>(window, "speed.test.apply");
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(plain(apply->text()), "Apply 8");
    EXPECT_EQ(apply->accessibleName(), "Apply 8 encoders");
    QTest::mouseClick(apply, Qt::LeftButton);
    drain();
    // Applying rebuilds this part of the block, so the apply pointer from above must not be used
    // any more.
    EXPECT_EQ(named(window, "speed.test.apply"), nullptr);
    EXPECT_EQ(named<QLabel>(window, "speed.test.applied")->accessibleName(), "Applied");
    EXPECT_EQ(named<MinimalistDropdownBase>(window, "speed.workers.menu")->faceText(), "8");
    // This function goes by the real machine and not by the fixture's facts: on a computer with 4
    // processors a setting of 8 gives 4.
    EXPECT_EQ(HardwareInfo::exportWorkerCount(100, QSettings()), std::min(8, HardwareInfo::activeProcessorCount()));
    // Another value in the menu brings the button back.
    openDropdown(named<MinimalistDropdownBase>(window, "speed.workers.menu"), "Auto (7)");
    drain();
    ASSERT_NE(named<QPushButton>(window, "speed.test.apply"), nullptr);

    // Share: the popover shows exactly the results text; Compose Email hands one mailto link over.
    // With the window at the screen's bottom edge it opens above its button, inside the screen.
    const QRect area = window->screen()->availableGeometry();
    // Leaves no room below the window, which forces the popover to the other side of the button.
    window->move(window->x(), area.bottom() - window->frameGeometry().height());
    drain();
    auto* share = named<QPushButton>(window, "speed.test.share");
    QTest::mouseClick(share, Qt::LeftButton);
    drain();
    auto* popover = named<ShareResultsPopover>(window, "speed.share.popover");
    ASSERT_TRUE(popover && popover->isVisible());
    const QRect button(share->mapToGlobal(QPoint(0, 0)), share->size());
    EXPECT_TRUE(area.contains(popover->frameGeometry())) << popover->frameGeometry().bottom() << " " << area.bottom();
    // Entirely above or entirely below: the popover may not cover the button that opened it.
    EXPECT_TRUE(popover->frameGeometry().bottom() < button.top() || popover->frameGeometry().top() > button.bottom());
    EXPECT_EQ(popover->width(), ShareResultsPopover::popoverWidth);
    EXPECT_LE(popover->preview()->height(), ShareResultsPopover::previewMaxHeight);
    const QString results = *model->resultsText();
    EXPECT_EQ(popover->preview()->toPlainText(), results);
    EXPECT_TRUE(results.contains("Processor: R&D = A+B chip"));
    EXPECT_TRUE(popover->fallback()->isHidden());
    // Each button needs a mnemonic letter of its own. A set drops duplicates, so three entries
    // mean that no two buttons share one.
    QSet<QChar> letters;
    for (QPushButton* button : popover->findChildren<QPushButton*>()) {
        const QString text = button->text();
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        ASSERT_GE(at, 0) << text.toStdString();
        letters.insert(text.at(at + 1).toLower());
    }
    EXPECT_EQ(letters.size(), 3); // Copy, Cancel, Compose Email
    ASSERT_FALSE(ComponentTest::grabToPng(popover, "settings-speed-share").isEmpty());
    // Starts as true so that the check below also fails if the opener is never called.
    bool popoverShownAtOpening = true;
    environment.openUrl = {};
    // Replaces the opener for the rest of the test to see whether the popover is still up at the
    // moment of the call. It captures locals by reference, so it must not be called after this
    // test ends.
    model->setUrlOpener([&](const QUrl& url) {
        popoverShownAtOpening = popover->isVisible();
        opened << url;
        return mailProgram;
    });
    QTest::mouseClick(popover->findChild<QPushButton*>("speed.share.compose"), Qt::LeftButton);
    drain();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(popoverShownAtOpening); // closed before the mail program comes up
    ASSERT_EQ(opened.size(), 1);
    const QUrl mail = opened.first();
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path(), QString::fromLatin1(SupportEmail::supportAddress));
    const QUrlQuery query(mail);
    // Exactly subject and body. An "&" from the chip name left unencoded would split the body and
    // add a third item.
    EXPECT_EQ(query.queryItems().size(), 2);
    EXPECT_TRUE(query.queryItemValue("subject", QUrl::FullyDecoded).endsWith("Speed Test Results"));
    EXPECT_TRUE(query.queryItemValue("body", QUrl::FullyDecoded).startsWith(results + "\n\n"));

    // No mail program: the popover comes back with the text to copy.
    mailProgram = false;
    QTest::mouseClick(named<QPushButton>(window, "speed.test.share"), Qt::LeftButton);
    drain();
    // The same popover object is shown again, so the pointer found earlier stays usable here,
    // unlike those to the block's buttons.
    QTest::mouseClick(popover->findChild<QPushButton*>("speed.share.compose"), Qt::LeftButton);
    drain();
    EXPECT_EQ(opened.size(), 2);
    ASSERT_TRUE(popover->isVisible());
    EXPECT_FALSE(popover->fallback()->isHidden());
    // Emptied first, so that text left from before cannot make the next check pass.
    QApplication::clipboard()->clear();
    QTest::mouseClick(popover->findChild<QPushButton*>("speed.share.copy"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), results);
    QTest::mouseClick(popover->findChild<QPushButton*>("speed.share.cancel"), Qt::LeftButton);
    EXPECT_FALSE(popover->isVisible());
    // Escape closes it too; opened again it has no fallback line.
    QTest::mouseClick(named<QPushButton>(window, "speed.test.share"), Qt::LeftButton);
    drain();
    ASSERT_TRUE(popover->isVisible());
    EXPECT_TRUE(popover->fallback()->isHidden());
    // Sent to the focused widget, as a real key press would be. The settings window must stay
    // open, so the key may close the popover alone.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    drain();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_TRUE(window->isVisible());

    // The warning reset returns a finished test to idle.
    PerformanceBenchmarkNotifier::instance().postDidReset();
    drain();
    EXPECT_NE(named(window, "speed.test.run"), nullptr);
    EXPECT_EQ(named(window, "speed.test.share"), nullptr);
}

// One script serves two runs: the first fails at once, the second is cancelled while it waits.
TEST_F(SpeedTabFixture, FailureCancelAndReset)
{
    book = {chapter("/book/1.mp3", 200)};
    SettingsWindowWidget* window = openSpeed();
    script->steps = {step({ExportBenchmarkPhase::MeasuringDisk{}}, 0)};
    script->failure = QStringLiteral("empty result set");
    // Released in advance, so the run goes straight from its one step to the failure.
    script->release = true;
    QTest::mouseClick(named<QPushButton>(window, "speed.test.run"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return std::holds_alternative<Model::Failed>(model->state()); }));
    drain();
    EXPECT_EQ(named<QLabel>(window, "speed.test.failure")->text(), "A test encode failed: empty result set");
    EXPECT_EQ(spoken, QStringList{"Speed test failed"});
    EXPECT_NE(named(window, "speed.test.heading"), nullptr);
    EXPECT_EQ(plain(named<QPushButton>(window, "speed.test.run")->text()), "Run Test");
    // A failed run leaves no report behind that a later opening of the tab would show as a result.
    EXPECT_FALSE(QSettings().contains("export.benchmarkReport"));
    PerformanceBenchmarkNotifier::instance().postDidReset();
    drain();
    EXPECT_TRUE(std::holds_alternative<Model::Idle>(model->state()));
    EXPECT_EQ(named(window, "speed.test.heading"), nullptr);

    // Cancel returns to idle at once; the run's later progress is ignored.
    script->failure.reset();
    script->release = false;
    QTest::mouseClick(named<QPushButton>(window, "speed.test.run"), Qt::LeftButton);
    // The count includes the failed run, so 2 means the second one is inside the service and
    // Cancel meets a run that is really going on.
    ASSERT_TRUE(waitFor([&] { return script->runs.load() == 2; }));
    auto* cancel = named<QPushButton>(window, "speed.test.cancel");
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Checked without waiting: the model goes back to idle on the click, not when the service
    // notices the token.
    EXPECT_TRUE(std::holds_alternative<Model::Idle>(model->state()));
    // At least 100 ms in 20 rounds. The fake looks at the token about every 2 ms, so its late
    // progress and its cancelled error have time to arrive, and must not change the state.
    for (int i = 0; i < 20; ++i) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(std::holds_alternative<Model::Idle>(model->state()));
    EXPECT_NE(named(window, "speed.test.run"), nullptr);
}

// Without a loaded book the Run button opens the audio picker.
TEST_F(SpeedTabFixture, ChosenAudioRunsTheTest)
{
    QTemporaryDir folder;
    // The files are empty; only their names matter. The text file lies among them as one that is
    // not audio.
    for (const char* name : {"a.mp3", "b.m4a", "notes.txt"}) {
        QFile f(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    SettingsWindowWidget* window = openSpeed();
    // Empty files have no length to read, so each is given 95 seconds.
    model->setDurationReader([](const QString&) { return std::optional<double>(95.0); });
    script->report = eightWins();
    auto* run = named<QPushButton>(window, "speed.test.run");
    EXPECT_EQ(plain(run->text()), "Choose Book & Run Test");
    EXPECT_EQ(run->text().count(QLatin1Char('&')), 3); // the shown "&&" and a mnemonic mark
    QTest::mouseClick(run, Qt::LeftButton); // cancelled picker: nothing changes
    // The picker was opened, but its empty answer starts no test.
    EXPECT_EQ(audioPanels, 1);
    EXPECT_TRUE(std::holds_alternative<Model::Idle>(model->state()));

    // A folder is chosen here, so the audio in it has to be found before the test can run.
    nextAudio = {QUrl::fromLocalFile(folder.path())};
    script->release = true;
    QTest::mouseClick(named<QPushButton>(window, "speed.test.run"), Qt::LeftButton);
    EXPECT_EQ(audioPanels, 2);
    ASSERT_TRUE(waitFor([&] { return std::holds_alternative<Model::Done>(model->state()); }));
    drain();
    EXPECT_EQ(plain(named<QPushButton>(window, "speed.test.rerun")->text()), "Choose Book & Run Test");
    EXPECT_EQ(named(window, "speed.test.fewFiles"), nullptr); // no book is loaded
}

// A stored report shows when the tab opens: Auto recommended, a slow drive of unknown speed, no passes.
TEST_F(SpeedTabFixture, StoredReportWithAutoAndASlowDrive)
{
    QSettings store;
    // The disk pair starts with 0, an unknown read speed, shown as a dash in the note. The true
    // value marks the drive as the limit, and the empty first list leaves no bars to draw.
    Model::saveReport({{}, {0, 300}, 7, 0, true, 500}, store);
    SettingsWindowWidget* window = openSpeed();
    ASSERT_TRUE(std::holds_alternative<Model::Done>(model->state()));
    EXPECT_EQ(named<QLabel>(window, "speed.test.headline")->text(), "Recommended: Auto (7)");
    EXPECT_EQ(named<QLabel>(window, "speed.test.detail")->text(), "Auto is already the fastest setting on this computer.");
    EXPECT_TRUE(named<QLabel>(window, "speed.test.diskLimited")->text().contains("it reads at about —."));
    EXPECT_EQ(named(window, "speed.bar"), nullptr);
    EXPECT_EQ(named(window, "speed.bar.fastest"), nullptr);
    // Auto is the setting already: applied.
    EXPECT_NE(named(window, "speed.test.applied"), nullptr);
    // Any setting other than the recommended one brings the button back, this time worded for
    // Auto.
    openDropdown(named<MinimalistDropdownBase>(window, "speed.workers.menu"), "3 encoders");
    drain();
    auto* useAuto = named<QPushButton>(window, "speed.test.apply");
    ASSERT_NE(useAuto, nullptr);
    EXPECT_EQ(plain(useAuto->text()), "Use Auto");
    EXPECT_EQ(useAuto->accessibleName(), "Use Auto encoders");
    QTest::mouseClick(useAuto, Qt::LeftButton);
    drain();
    // Applying Auto removes the key, just as choosing Auto in the menu does.
    EXPECT_FALSE(QSettings().contains("export.workerCount"));
    EXPECT_EQ(named<MinimalistDropdownBase>(window, "speed.workers.menu")->faceText(), "Auto (7)");
}

// The other bars are stronger under increased contrast; the best count's bar is the accent colour.
TEST_F(SpeedTabFixture, BarColoursFollowContrast)
{
    QSettings store;
    Model::saveReport(eightWins(), store);
    SettingsWindowWidget* window = openSpeed();
    auto* fastest = named<SpeedResultBar>(window, "speed.bar.fastest");
    ASSERT_NE(fastest, nullptr);
    // Taken from the bar's own palette, so the check holds for whatever accent colour the system
    // has.
    EXPECT_EQ(fastest->color(), fastest->palette().color(QPalette::Highlight));
    // The 10-encoder pass is slightly faster but not the best count: its bar is the longer, not the marked one.
    auto* ten = named(window, "speed.test.pass.10")->findChild<SpeedResultBar*>();
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(ten->objectName(), "speed.bar");
    EXPECT_GT(ten->length(), fastest->length());
    const double normal = ten->color().alphaF();
    appearance.setIncreasedContrast(true);
    // The ratio is compared, about 1.545, so any opacity of the base colour itself cancels out.
    // The tolerance covers the rounding of stored alpha values.
    EXPECT_NEAR(ten->color().alphaF() / normal, 0.85 / 0.55, 0.02);
    appearance.setIncreasedContrast(false);
}

// The picker takes files and folders in one choice; cancelling it takes nothing.
TEST(SpeedTabAudioPanel, TakesFilesAndFoldersTogether)
{
    QTemporaryDir root;
    QDir(root.path()).mkpath("disc1");
    for (const char* name : {"disc1/a.mp3", "b.mp3"}) {
        QFile f(root.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The same steps are run twice, once accepted and once rejected, each with a new dialog.
    for (const bool accept : {true, false}) {
        bool driven = false;
        // The panel is modal and does not return until it is closed, so the steps are queued
        // beforehand and run inside its event loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose");
            dialog->setDirectory(root.path());
            // This is the name of the list inside Qt's own file dialog; a dialog drawn by the
            // system would have no such child.
            auto* list = dialog->findChild<QListView*>("listView");
            // The folder is read in the background, so both entries, disc1 and b.mp3, have to be
            // there before everything is selected.
            if (!list
                || !QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }, workBoundMs)) {
                // Closing the dialog lets the blocked call return; driven stays false and the test
                // then fails instead of hanging.
                dialog->reject();
                return;
            }
            driven = true;
            list->selectAll();
            // QFileDialog's accept() is protected, so it is called by name through the
            // meta-object. reject() can be called directly.
            if (accept)
                QMetaObject::invokeMethod(dialog, "accept");
            else
                dialog->reject();
        });
        const QList<QUrl> chosen = PerformanceSpeedTestBlock::runAudioPanel(nullptr);
        ASSERT_TRUE(driven);
        if (!accept) {
            EXPECT_TRUE(chosen.isEmpty());
            continue;
        }
        QStringList paths;
        for (const QUrl& url : chosen)
            paths << QFileInfo(url.toLocalFile()).fileName();
        paths.sort();
        EXPECT_EQ(paths, QStringList({"b.mp3", "disc1"}));
        // The folder stands for the one file inside it: b.mp3 and disc1/a.mp3 make two.
        EXPECT_EQ(Model::expandAudioFiles(chosen).size(), 2);
    }
}

// By keyboard: the done state's controls in order, and the focus kept when a button rebuilds the block.
TEST_F(SpeedTabFixture, KeyboardWalkAndFocusAcrossRebuilds)
{
    QSettings store;
    Model::saveReport(eightWins(), store);
    // With a book loaded, Rerun starts at once. Without one it would open the audio picker.
    book = {chapter("/book/1.mp3", 300)};
    SettingsWindowWidget* window = openSpeed();
    // Keyboard focus goes to an active window, so focusWidget() could be null before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* menu = named(window, "speed.workers.menu");
    menu->setFocus(Qt::TabFocusReason);
    QStringList walk;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walk << QApplication::focusWidget()->objectName();
    }
    // The setting is still Auto while 8 is recommended, so Apply is present and comes first.
    EXPECT_EQ(walk, QStringList({"speed.test.apply", "speed.test.share", "speed.test.rerun"}));

    named(window, "speed.test.apply")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    drain();
    EXPECT_EQ(model->workerSetting(), 8);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // The focused Apply button is gone after the rebuild, so the focus has to be moved to a button
    // that remains, or the keyboard user would lose the place.
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "speed.test.rerun");

    // Rerun, then Cancel, by keyboard: the focus follows to Cancel's replacement.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // The script is never released here, so the running state and its Cancel button last until the
    // key press below.
    ASSERT_TRUE(waitFor([&] { return named(window, "speed.test.cancel") != nullptr; }));
    drain();
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "speed.test.cancel");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    drain();
    EXPECT_TRUE(std::holds_alternative<Model::Idle>(model->state()));
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "speed.test.run");
}

// The Speed tab with a stored result (bars, recommendation, notes), in German
// and in Japanese at the window's smallest size: no text is cut off.
TEST_F(SpeedTabFixture, StoredResultsFitGermanAndJapaneseAtTheSmallestSize)
{
    LanguageFit::EnglishAtEnd english;
    // Both kinds of cores are given so that the longer form of the cores line has to fit as well,
    // beside a long chip name.
    machine = facts(8, 4, 12, QStringLiteral("A rather long processor name of this computer"));
    // Three files are few enough for the note about small books, which adds another long text to
    // the layout.
    book = {chapter("/book/1.mp3", 100), chapter("/book/2.mp3", 100), chapter("/book/3.mp3", 100)};
    // Between them the two reports cover both layouts: bars with a count to apply, and the note
    // about a slow drive without bars.
    const struct {
        const char* name;
        ExportBenchmarkReport report;
    } cases[] = {{"settings-speed-results", eightWins()},
                 {"settings-speed-disk-limited", ExportBenchmarkReport{{}, {0, 300}, 7, 0, true, 500}}};
    for (const auto& c : cases) {
        QSettings store;
        // Stored before the window is opened, because the model picks the report up when it is
        // created.
        Model::saveReport(c.report, store);
        SettingsWindowWidget* window = openSpeed();
        ASSERT_TRUE(std::holds_alternative<Model::Done>(model->state())) << c.name;
        for (const QString& language : LanguageFit::languages()) {
            LanguageFit::switchTo(language);
            clickTab(window, SettingsTab::performance);
            LanguageFit::settle();
            // Returns a list of the texts that are cut off; it goes into the failure message
            // together with the language.
            const QString clips = LanguageFit::shrinkGrabAndList(window, QString::fromLatin1(c.name), language);
            EXPECT_TRUE(clips.isEmpty()) << c.name << ' ' << (language + QLatin1Char('\n') + clips).toStdString();
        }
        LanguageFit::switchTo(QStringLiteral("en"));
        // The window is thrown away so that the next report is loaded by a new one.
        SettingsWindow::discard();
        drain();
    }
}
