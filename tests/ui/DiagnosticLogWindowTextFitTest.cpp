// The diagnostic log window in German, Russian and Japanese at its minimum size: no
// text (its buttons included) is cut off.

#include "ProcessBounds.h"
#include "TextFit.h"
#include "platform/Localization.h"
#include "ui/DiagnosticLogWindow.h"
#include "ui/components/ComponentTestSupport.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

TEST(DiagnosticLogWindowTextFit, TheWindowKeepsItsTextsWholeInGermanRussianAndJapanese)
{
    QTemporaryDir dir;
    ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
    ExportDiagnosticLogger::setLogFolder(dir.path());
    logger.endSession();
    auto presenter = std::make_shared<DiagnosticLogWindowPresenter>(logger);
    logger.setWindowPresenter(presenter);
    // The shared logger gets its own presenter and folder back, and the
    // window goes, also when a check below ends the test early.
    struct Restore {
        ExportDiagnosticLogger& logger;
        std::shared_ptr<DiagnosticLogWindowPresenter>& presenter;
        ~Restore()
        {
            logger.endSession();
            logger.setWindowPresenter(nullptr);
            presenter.reset();
            ExportDiagnosticLogger::setLogFolder({});
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    } restore{logger, presenter};
    for (const QString& language : {QStringLiteral("de"), QStringLiteral("ru"), QStringLiteral("ja")}) {
        Localization::shared().setLanguage(language);
        logger.startSession();
        logger.log(QStringLiteral("[Source] 11 files, 22.0 s"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return presenter->window() != nullptr; }, workBoundMs));
        DiagnosticLogWindow* window = presenter->window();
        ASSERT_TRUE(TextFit::waitForLayout(window));
        window->resize(window->minimumSize().expandedTo(window->minimumSizeHint()));
        ASSERT_TRUE(TextFit::waitForLayout(window));
        const QString shot = QStringLiteral("diagnostic-log-%1-min").arg(language);
        ComponentTest::grabToPng(window, shot);
        const QList<TextFit::Clip> clips = TextFit::clipped(window);
        EXPECT_TRUE(clips.isEmpty()) << shot.toStdString() << ":\n" << TextFit::describe(clips).toStdString();
        logger.endSession();
        QTest::qWait(5);
    }
    Localization::shared().setLanguage(QStringLiteral("en"));
}
