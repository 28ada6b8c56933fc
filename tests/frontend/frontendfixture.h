#pragma once

// The window's fixture: a private world (see privateworld.h) with recording stand-ins for the
// seams that need a person or a desktop, and the window's services built from them.

#include "fakes.h"
#include "mainwindow.h"
#include "passwordsource.h"
#include "privateworld.h"
#include "recordingtrayshell.h"
#include "testfiles.h"

#include <QString>
#include <QWidget>
#include <memory>

namespace corvanta::test {

class FrontendFixture : public PrivateWorld
{
public:
    FrontendFixture();

    QString applicationFolder;
    // Where the helpers are found: the build's programs folder, where the tests lie too.
    QString executableFolder;

    RecordingMessageBoxes messageBoxes;
    RecordingLauncher launcher;
    RecordingTrayShell trayShell;
    // The window's passwords: a list in memory, never the desktop's secret store.
    core::PasswordList passwords;
    int randomDraw = 50; // never the home page's 7 unless a test asks
    int endProgramCalls = 0;

    frontend::MainWindowServices services();
    std::unique_ptr<frontend::MainWindow> makeForm();

    // A folder "in" below the test's folder, made empty, for the tests to watch.
    QString makeWatchedFolder() const;
};

// A control of the window, found by its objectName as the design names it.
template <typename Control> Control* findControl(const QWidget& window, const char* objectName)
{
    auto* found = window.findChild<Control*>(QLatin1String(objectName));
    if (!found)
        qFatal("The window has no control named %s", objectName);
    return found;
}

} // namespace corvanta::test
