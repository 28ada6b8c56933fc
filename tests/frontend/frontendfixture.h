#pragma once

// A private world for one test: XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, HOME and TEMP
// point into a fresh temporary folder, restored afterwards.

#include "fakes.h"
#include "mainwindow.h"
#include "recordingtrayshell.h"
#include "settingsstore.h"
#include "testfiles.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

namespace corvanta::test {

class FrontendFixture
{
public:
    FrontendFixture();
    ~FrontendFixture();

    QString root() const { return m_dir.path(); }
    QString temporaryFolder;
    QString applicationFolder;

    RecordingMessageBoxes messageBoxes;
    RecordingLauncher launcher;
    RecordingTrayShell trayShell;
    int randomDraw = 50; // never the home page's 7 unless a test asks
    int endProgramCalls = 0;

    SettingsStore& settings();
    MainWindowServices services();
    std::unique_ptr<MainWindow> makeForm();

    // The path of name inside the temporary folder.
    QString tempPath(const QString& name) const;

    // A folder "in" below the test's folder, made empty, for the tests to watch.
    QString makeWatchedFolder() const;

private:
    void setEnv(const char* name, const QString& value);

    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_savedEnv;
    std::unique_ptr<SettingsStore> m_settings;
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
