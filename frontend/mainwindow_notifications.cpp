// The window's notifications: the notifier shows them (one of its own per archive, a burst
// summed up in one) and hands back what a click on one asks for; and the tray icon that shows
// whether monitoring is on.

#include "mainwindow.h"
#include "notifier.h"
#include "trayiconcontrol.h"
#include "traypicture.h"

namespace corvanta::frontend {

void MainWindow::setUpNotifications()
{
    m_notifier = new Notifier(m_trayIcon, m_services.clock, this);
    // Nothing a notification asks for is done once the window has closed.
    connect(m_notifier, &Notifier::openFolderRequested, this, &MainWindow::openFolder);
    connect(m_notifier, &Notifier::showArchiveRequested, this, [this](const QString& archive) {
        if (!m_unloaded)
            showArchiveInFolder(archive);
    });
    connect(m_notifier, &Notifier::passwordRequested, this, [this](const QString& archive) {
        if (!m_unloaded)
            emit passwordRequested(archive);
    });
    connect(m_notifier, &Notifier::windowRequested, this, &MainWindow::bringToFront);
    connect(m_monitor, &core::Monitor::stateChanged, this, &MainWindow::showMonitoringInTrayIcon);

    m_trayIconOn = tray::trayPicture(tray::TrayPicture::Active);
    m_trayIconOff = tray::trayPicture(tray::TrayPicture::Inactive);
    showMonitoringInTrayIcon(m_monitor->isOn());
}

void MainWindow::showMonitoringInTrayIcon(bool on)
{
    if (m_trayIconOn.isNull())
        return;
    m_trayIcon->setTrayIcon(QVariant::fromValue(on ? m_trayIconOn : m_trayIconOff));
}

} // namespace corvanta::frontend
