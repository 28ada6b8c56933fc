#include "desktopservices.h"

#include "desktoptray.h"
#include "monitoringstate.h"

#include <QCoreApplication>

namespace corvanta::frontend {

DesktopServices::DesktopServices() : m_balloonShell(makeBalloonShell(m_iconShell)) {}

MainWindowServices DesktopServices::forWindow(const QString& temporaryFolder,
                                              core::RandomSource random)
{
    return MainWindowServices{
        .settings = m_settings,
        .messageBoxes = m_messageBoxes,
        .launcher = m_launcher,
        .folderChooser = &m_folderChooser,
        .trayShell = m_balloonShell ? m_balloonShell.get() : &m_iconShell,
        .temporaryFolder = temporaryFolder,
        .applicationFolder = QCoreApplication::applicationDirPath(),
        .executableFolder = QCoreApplication::applicationDirPath(),
        .stateFile = core::MonitoringState::defaultFilePath(),
        .random = std::move(random),
        .endProgram = [] { QCoreApplication::exit(0); },
    };
}

} // namespace corvanta::frontend
