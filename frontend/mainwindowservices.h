#pragma once

// Everything the main window reaches outside itself, handed in at construction so tests
// can swap each piece.

#include "datetimetext.h"
#include "homepage.h"

#include <QString>
#include <functional>

namespace corvanta::frontend {

class DesktopLauncher;
class FolderChooser;
} // namespace corvanta::frontend

namespace corvanta::tray {
class TrayShell;
} // namespace corvanta::tray

namespace corvanta::core {
class PasswordSource;
class SecretStore;
class SettingsStore;
} // namespace corvanta::core

namespace corvanta::frontend {

class MessageBoxes;

struct MainWindowServices
{
    core::SettingsStore& settings;
    MessageBoxes& messageBoxes;
    DesktopLauncher& launcher;
    // The folder chooser of "..."; the real one when none is given.
    FolderChooser* folderChooser = nullptr;
    // Where the passwords tried on encrypted archives come from and go to when the user
    // remembers one; the desktop's secret store when none is given.
    core::PasswordSource* passwords = nullptr;
    // The secret store to ask when no passwords are given; the desktop's own (where the
    // session has one) when none is given either.
    core::SecretStore* secretStore = nullptr;
    // The notification area the tray icon lives in.
    tray::TrayShell* trayShell = nullptr;
    // Exchange and log files lie directly in this folder.
    QString temporaryFolder;
    // The folder of the front end's executable (optional cursor, skin, samples).
    QString applicationFolder;
    // The folder the helper programs are found from: the running executable's, even where
    // applicationFolder stands in for it.
    QString executableFolder;
    // What monitoring remembers across runs (catch-up); empty: nothing.
    QString stateFile;
    core::RandomSource random = core::systemRandomSource();
    core::Clock clock = core::systemClock();
    // The last step of closing; the real program leaves its event loop.
    std::function<void()> endProgram;
};

} // namespace corvanta::frontend
