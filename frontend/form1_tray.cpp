// The window's side of the tray icon.

#include "csystray.h"
#include "form1.h"
#include "product.h"

#include <QTimer>

namespace corvanta {

namespace {

// The hint shown once, when the first minimize of a run hides the window.
const QString kMinimizeHint =
    QStringLiteral("has been minimized to the system tray.\r\n"
                   "Click on the blue 'P' icon (P for Pelmorin) to bring the software back.");
constexpr int kMinimizeHintSeconds = 5;

constexpr int kLeftButton = 1;

} // namespace

void Form1::PutTrayTip()
{
    cSysTray1->setTrayTip(kProductName);
}

void Form1::PutIconInTray()
{
    cSysTray1->setInTray(true);
}

void Form1::TakeIconOutOfTray()
{
    // The process ends right after closing, so the icon must leave the tray here.
    cSysTray1->setInTray(false);
}

void Form1::Form_Resize()
{
    if (!(windowState() & Qt::WindowMinimized) || MinimizeHintShown)
        return;
    // Without a notification area a hidden window could never come back: minimize normally.
    if (!cSysTray1->TrayAvailable())
        return;
    // Hiding inside the state change confuses the window manager; do it once that is done.
    QTimer::singleShot(0, this, &Form1::hideIntoTray);
}

void Form1::hideIntoTray()
{
    // The state may have changed again, or the window closed, before this ran.
    if (m_unloaded || MinimizeHintShown || !(windowState() & Qt::WindowMinimized) ||
        !cSysTray1->TrayAvailable())
        return;
    // The state stays minimized while hidden: on X11, leaving the minimized state maps the
    // window again behind our back. The double-click makes it normal just before showing it.
    hide();
    MinimizeHintShown = true;
    cSysTray1->ShowBalloon(kMinimizeHint, kProductName, kMinimizeHintSeconds, true);
}

void Form1::cSysTray1_MouseDblClick(int button, int id)
{
    Q_UNUSED(id);
    if (m_unloaded || button != kLeftButton)
        return;
    if (!isHidden() && !(windowState() & Qt::WindowMinimized))
        return;
    bringToFront();
}

void Form1::bringToFront()
{
    if (m_unloaded)
        return;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

} // namespace corvanta
