// The window's side of the tray icon.

#include "mainwindow.h"
#include "notifier.h"
#include "product.h"
#include "trayiconcontrol.h"

#include <QApplication>
#include <QTimer>

namespace corvanta::frontend {

namespace {

// The hint shown once, when the first minimize of a run hides the window.
const QString kMinimizeHint =
    QStringLiteral("has been minimized to the system tray.\r\n"
                   "Click on the blue 'P' icon (P for Pelmorin) to bring the software back.");
constexpr int kMinimizeHintSeconds = 5;

constexpr int kLeftButton = 1;

} // namespace

void MainWindow::putTrayTip()
{
    // The product name first, then whether monitoring is on, and for which folder.
    m_trayIcon->setTrayTip(trayTipText());
}

void MainWindow::putIconInTray()
{
    m_trayIcon->setInTray(true);
}

void MainWindow::takeIconOutOfTray()
{
    // The process ends right after closing, so the icon must leave the tray here.
    m_trayIcon->setInTray(false);
    m_trayIcon->setContextMenu(nullptr);
}

void MainWindow::onWindowResized()
{
    if (!(windowState() & Qt::WindowMinimized) || m_minimizeHintShown)
        return;
    // Without a notification area a hidden window could never come back: minimize normally.
    if (!m_trayIcon->isTrayAvailable())
        return;
    // Hiding inside the state change confuses the window manager; do it once that is done.
    QTimer::singleShot(0, this, &MainWindow::hideIntoTray);
}

void MainWindow::hideIntoTray()
{
    // The state may have changed again, or the window closed, before this ran.
    if (m_unloaded || m_minimizeHintShown || !(windowState() & Qt::WindowMinimized) ||
        !m_trayIcon->isTrayAvailable())
        return;
    // The state stays minimized while hidden: on X11, leaving the minimized state maps the
    // window again behind our back. The double-click makes it normal just before showing it.
    hide();
    m_minimizeHintShown = true;
    m_notifier->showHintOnce(kMinimizeHint, kMinimizeHintSeconds);
}

void MainWindow::onTrayIconDoubleClicked(int button, int id)
{
    Q_UNUSED(id);
    if (m_unloaded || button != kLeftButton)
        return;
    if (!isHidden() && !(windowState() & Qt::WindowMinimized))
        return;
    bringToFront();
}

void MainWindow::bringToFront()
{
    if (m_unloaded)
        return;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    // A box that was open while the window was minimized went down with it and, being
    // modal, would leave a window that ignores every click: it comes forward too.
    if (QWidget* box = QApplication::activeModalWidget(); box && box != this) {
        box->setWindowState(box->windowState() & ~Qt::WindowMinimized);
        box->show();
        box->raise();
        box->activateWindow();
    }
}

void MainWindow::showAfterStartUp()
{
    // A box open during start-up lets the deferred hide of "Start in system tray" run before
    // this: showing the window now would leave it on screen while the hint says it is hidden.
    if (m_minimizeHintShown && isHidden())
        return;
    show();
}

} // namespace corvanta::frontend
