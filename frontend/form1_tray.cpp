// The window's side of the tray icon.

#include "csystray.h"
#include "form1.h"
#include "product.h"

namespace corvanta {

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
    // Hiding into the tray on the first minimize: not built yet.
}

void Form1::cSysTray1_MouseDblClick(int button, int id)
{
    Q_UNUSED(button);
    Q_UNUSED(id);
    // Bringing the window back: not built yet.
}

} // namespace corvanta
