/*
 * Lets a test that needs permission bits to bind run itself again as an ordinary user when the
 * process is the superuser. The parent finds a command that drops the privileges, starts this same
 * program filtered to the current test, and turns the child's exit state and printed verdict into
 * its own result. An environment variable tells the child that it is the second run, so it does
 * the checks instead of starting another child.
 */
#include "Unprivileged.h"

#include "ProcessBounds.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

namespace Unprivileged {

namespace {

const char* const childMark = "TOLVANE_UNPRIVILEGED_CHILD";

// The command that runs a program as an ordinary user, found once per
// process: a user namespace of its own (user 1000 inside, mapped onto this
// process's user outside), else the user "nobody" with no groups.
struct Runner {
    // Both argument lists end in "--", so options of the program that follows are not taken for
    // the runner's own.
    QString program;
    QStringList arguments; // the program to run follows these
    QString what;
};

// Finding the executable is not enough, as the system may still refuse the namespace or the change
// of user. Running "true" through it shows whether the whole step succeeds.
bool works(const QString& program, const QStringList& arguments)
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(program, arguments + QStringList{QStringLiteral("true")});
    return probe.waitForFinished(workBoundMs) && probe.exitStatus() == QProcess::NormalExit
        && probe.exitCode() == 0;
}

const std::optional<Runner>& runner()
{
    // The static keeps a failed search too, so the probes run at most once per process.
    static const std::optional<Runner> found = []() -> std::optional<Runner> {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        const QStringList inNamespace{QStringLiteral("--user"), QStringLiteral("--map-user=1000"),
                                      QStringLiteral("--map-group=1000"), QStringLiteral("--")};
        if (!unshare.isEmpty() && works(unshare, inNamespace))
            return Runner{unshare, inNamespace, QStringLiteral("user 1000 of a user namespace")};
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        const QStringList asNobody{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                   QStringLiteral("--clear-groups"), QStringLiteral("--")};
        if (!setpriv.isEmpty() && works(setpriv, asNobody))
            return Runner{setpriv, asNobody, QStringLiteral("the user nobody")};
        return std::nullopt;
    }();
    return found;
}

// Records the current test as skipped (the macro returns from the function
// it stands in, so it stands in one of its own).
void skip(const std::string& why) { GTEST_SKIP() << why; }

} // namespace

bool ranInChild()
{
    const bool superuser = ::geteuid() == 0;
    if (qEnvironmentVariableIsSet(childMark)) {
        if (superuser)
            ADD_FAILURE() << "the unprivileged child still runs as the superuser";
        // A child without privileges gets false and goes on to the checks. One that is still the
        // superuser gets true and stops with the failure just recorded, rather than starting a
        // child of its own.
        return superuser;
    }
    if (!superuser)
        return false;

    // There is a current test only while one runs, so this must be called from inside a test.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromUtf8(test->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(test->name());
    const std::optional<Runner>& how = runner();
    if (!how) {
        // The skip leaves only the helper; returning true is what makes the calling test stop.
        skip("permission bits do not bind the superuser, and no unprivileged user is at hand here "
             "(neither a user namespace nor setpriv to the user nobody)");
        return true;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childMark), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(how->program, how->arguments + QStringList{QCoreApplication::applicationFilePath(),
                                                           QStringLiteral("--gtest_filter=") + name});
    if (!child.waitForFinished(applicationRunBoundMs)) {
        // The second wait lets the killed child end before its remaining output is read and the
        // QProcess is destroyed.
        child.kill();
        child.waitForFinished();
        ADD_FAILURE() << "the run as " << how->what.toStdString() << " did not end:\n"
                      << child.readAll().toStdString();
        return true;
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    // Matches a result line such as "[       OK ] Probe.ALockedFolderIsRefused (3 ms)". The name
    // is escaped because of its dot, and the space or line end after it keeps Probe.A from
    // matching Probe.AB.
    const auto says = [&](const char* verdict) {
        return output.contains(QRegularExpression(QStringLiteral("^\\[ *%1 *\\] %2( |$)")
                                                      .arg(QLatin1String(verdict), QRegularExpression::escape(name)),
                                                  QRegularExpression::MultilineOption));
    };
    // This comes before the success check: a skipped test prints no OK line and would be reported
    // as a failure there.
    if (says("SKIPPED")) {
        skip("skipped as " + how->what.toStdString() + ":\n" + output.toStdString());
        return true;
    }
    // Exit code 0 alone would not do, since a run whose filter matches no test can also end with
    // it. The OK line shows that this test ran.
    EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && says("OK"))
        << "run as " << how->what.toStdString() << ":\n"
        << output.toStdString();
    std::printf("[ ran as    ] %s\n", qPrintable(how->what));
    return true;
}

} // namespace Unprivileged
