#pragma once

// The real pieces the main window reaches on a desktop, put together once for the program and
// for the window benchmark, which must measure the window as the program builds it.

#include "desktoplauncher.h"
#include "folderchooser.h"
#include "mainwindowservices.h"
#include "messageboxes.h"
#include "settingsstore.h"
#include "systemtrayshell.h"

#include <memory>

namespace corvanta::frontend {

class DesktopServices
{
public:
    DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    // Closing ends the event loop.
    MainWindowServices forWindow(const QString& temporaryFolder, core::RandomSource random);
    // Boxes are centred on their parent, which exists only after the window.
    QtMessageBoxes& messageBoxes() { return m_messageBoxes; }

private:
    core::SettingsStore m_settings;
    QtMessageBoxes m_messageBoxes;
    QtDesktopLauncher m_launcher;
    QtFolderChooser m_folderChooser;
    tray::SystemTrayShell m_iconShell;
    // Null where the icon shows the balloons itself.
    std::unique_ptr<tray::TrayShell> m_balloonShell;
};

} // namespace corvanta::frontend
