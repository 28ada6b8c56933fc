// The window's side of the tray icon.

#include "form1.h"

namespace corvanta {

void Form1::PutTrayTip()
{
    // Hook for start-up label 156 (tray tip "Corvanta Archive Watch"): no-op until the
    // tray control is wired in.
}

void Form1::PutIconInTray()
{
    // Hook for start-up label 158 (icon into the tray): no-op until the tray control is
    // wired in.
}

void Form1::TakeIconOutOfTray()
{
    // Hook for closing step 4 (icon out of the tray): no-op until the tray control is
    // wired in.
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
