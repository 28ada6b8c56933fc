#include "desktopservices.h"

#include "monitoringstate.h"
#include "product.h"

#include <QCoreApplication>

namespace corvanta {

DesktopServices::DesktopServices()
    : m_trayShell(m_iconShell, kProductName, QStringLiteral("corvanta-archive-watch"))
{
}

MainWindowServices DesktopServices::forWindow(const QString& temporaryFolder, RandomSource random)
{
    return MainWindowServices{
        .settings = m_settings,
        .messageBoxes = m_messageBoxes,
        .launcher = m_launcher,
        .folderChooser = &m_folderChooser,
        .trayShell = &m_trayShell,
        .temporaryFolder = temporaryFolder,
        .applicationFolder = QCoreApplication::applicationDirPath(),
        .executableFolder = QCoreApplication::applicationDirPath(),
        .stateFile = MonitoringState::defaultFilePath(),
        .random = std::move(random),
        .endProgram = [] { QCoreApplication::exit(0); },
    };
}

} // namespace corvanta
