/*
 * Owns the desktop pieces and lends them to the main window, so this object must outlive that
 * window.
 */
#include "desktopservices.h"

#include "monitoringstate.h"
#include "product.h"

#include <QCoreApplication>

namespace corvanta::frontend {

// The tray shell is given m_iconShell, which is declared before it and therefore already
// constructed.
DesktopServices::DesktopServices()
    : m_trayShell(m_iconShell, core::kProductName, QStringLiteral("corvanta-archive-watch"))
{
}

MainWindowServices DesktopServices::forWindow(const QString& temporaryFolder,
                                              core::RandomSource random)
{
    // The folder chooser and tray shell go in as pointers to members, not as copies.
    return MainWindowServices{
        .settings = m_settings,
        .messageBoxes = m_messageBoxes,
        .launcher = m_launcher,
        .folderChooser = &m_folderChooser,
        .trayShell = &m_trayShell,
        .temporaryFolder = temporaryFolder,
        .applicationFolder = QCoreApplication::applicationDirPath(),
        .executableFolder = QCoreApplication::applicationDirPath(),
        .stateFile = core::MonitoringState::defaultFilePath(),
        .random = std::move(random),
        .endProgram = [] { QCoreApplication::exit(0); },
    };
}

} // namespace corvanta::frontend
