/*
 * Prepares the folders a window under test needs and hands that window services whose callbacks
 * point back into the fixture, so the fixture must outlive every window it makes.
 */
#include "frontendfixture.h"

#include "monitoringstate.h"

#include <QCoreApplication>
#include <QDir>

namespace corvanta::test {

FrontendFixture::FrontendFixture()
    : applicationFolder(root() + QStringLiteral("/app")),
      executableFolder(QCoreApplication::applicationDirPath())
{
    if (!QDir().mkpath(applicationFolder))
        qFatal("Cannot make the folder %s", qUtf8Printable(applicationFolder));
}

frontend::MainWindowServices FrontendFixture::services()
{
    // The draw and end-of-program callbacks capture this, so a test may change randomDraw after
    // the window exists and the next draw sees it. The clock stands still, which keeps any time
    // shown predictable.
    return frontend::MainWindowServices{
        .settings = settings(),
        .messageBoxes = messageBoxes,
        .launcher = launcher,
        .passwords = &passwords,
        .trayShell = &trayShell,
        .temporaryFolder = temporaryFolder,
        .applicationFolder = applicationFolder,
        .executableFolder = executableFolder,
        .stateFile = core::MonitoringState::defaultFilePath(),
        .random = [this](int, int) { return randomDraw; },
        .clock = [] { return QDateTime(QDate(2016, 11, 3), QTime(14, 5, 9)); },
        .endProgram = [this] { ++endProgramCalls; },
    };
}

std::unique_ptr<frontend::MainWindow> FrontendFixture::makeForm()
{
    return std::make_unique<frontend::MainWindow>(services());
}

// Calling it twice is harmless: mkpath also succeeds on an existing folder, and its contents stay.
QString FrontendFixture::makeWatchedFolder() const
{
    const QString folder = root() + QStringLiteral("/in");
    if (!QDir().mkpath(folder))
        qFatal("Cannot make the folder %s", qUtf8Printable(folder));
    return folder;
}

} // namespace corvanta::test
