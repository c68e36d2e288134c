// The Engine Room window in German and Japanese at its minimum size, during
// a build with a feed of lines: no text is cut off.

#include "TextFit.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/Localization.h"
#include "ui/components/ComponentTestSupport.h"
#include "ui/export/ExportModelTestSupport.h"
#include "ui/export/engineroom/EngineRoomModel.h"
#include "ui/export/engineroom/EngineRoomWindow.h"

#include <QTest>

namespace {

// The test changes state that outlives it: the language, the log folder and the logger's
// callbacks. TearDown resets them.
class EngineRoomTextFit : public ExportModelFixture {
protected:
    void SetUp() override
    {
        ExportModelFixture::SetUp();
        ExportDiagnosticLogger::setLogFolder(dir.path());
        model = makeModel();
    }
    void TearDown() override
    {
        // An ASSERT that fails leaves the test body before its last line, so the language is put
        // back here as well.
        Localization::shared().setLanguage(QStringLiteral("en"));
        if (QWidget* w = EngineRoomWindow::window())
            w->close();
        auto& logger = ExportDiagnosticLogger::shared();
        logger.setOnLine(nullptr);
        logger.setOnSessionStart(nullptr);
        ExportDiagnosticLogger::setLogFolder(QString());
        ExportModelFixture::TearDown();
    }
    std::unique_ptr<ExportViewModel> model;
};

} // namespace

TEST_F(EngineRoomTextFit, TheWindowKeepsItsTextsWholeInGermanAndJapanese)
{
    // The shared model outlives a single test, so it is emptied before the five lines go in.
    EngineRoomModel::shared().reset();
    for (const char* line : {"===== EXPORT STARTED =====", "[+0.010s] [Source] 11 files, 22.0 s",
                             "[+0.030s] [BatchEncoding] 3 workers", "[+0.200s] [FFmpeg] stderr: size=1kB speed=12.5x",
                             "[+0.700s] [FFmpeg] process KILLED after timeout"})
        EngineRoomModel::shared().ingest(QString::fromUtf8(line));
    model->setState(ExportState::Progress{{0.3, std::nullopt}});
    for (const QString& language : {QStringLiteral("de"), QStringLiteral("ja")}) {
        Localization::shared().setLanguage(language);
        EngineRoomWindow::show(model.get());
        QWidget* window = EngineRoomWindow::window();
        ASSERT_TRUE(window);
        // The size hint read below must come from a layout that has already taken in this
        // language's texts.
        ASSERT_TRUE(TextFit::waitForLayout(window));
        // A translation can need more room than the fixed minimum; the larger of the two is taken,
        // for width and height separately.
        window->resize(window->minimumSize().expandedTo(window->minimumSizeHint()));
        ASSERT_TRUE(TextFit::waitForLayout(window));
        const QString shot = QStringLiteral("engine-room-%1-min").arg(language);
        // Grabbed before the check, so a failing run leaves its picture too.
        ComponentTest::grabToPng(window, shot);
        const QList<TextFit::Clip> clips = TextFit::clipped(window);
        EXPECT_TRUE(clips.isEmpty()) << shot.toStdString() << ":\n" << TextFit::describe(clips).toStdString();
        // Closing and a short run of the event loop let the next language start from a new
        // showing.
        window->close();
        QTest::qWait(5);
    }
    Localization::shared().setLanguage(QStringLiteral("en"));
}
