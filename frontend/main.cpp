#include "desktoplauncher.h"
#include "folderchooser.h"
#include "form1.h"
#include "messageboxes.h"
#include "notificationtrayshell.h"
#include "product.h"
#include "sessionend.h"
#include "settingsstore.h"
#include "systemtrayshell.h"
#include "temporaryfolder.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The program ends only through the window's closing sequence: a window hidden in the
    // tray or a closed message box must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    corvanta::SettingsStore settings;
    corvanta::QtMessageBoxes messageBoxes;
    corvanta::QtDesktopLauncher launcher;
    corvanta::QtFolderChooser folderChooser;
    SystemTrayShell iconShell;
    NotificationTrayShell trayShell(iconShell, corvanta::kProductName,
                                    QStringLiteral("corvanta-archive-watch"));
    corvanta::Form1 window(corvanta::Form1Services{
        .settings = settings,
        .messageBoxes = messageBoxes,
        .launcher = launcher,
        .folderChooser = &folderChooser,
        .trayShell = &trayShell,
        .temporaryFolder = corvanta::ResolveTemporaryFolder(),
        .applicationFolder = QCoreApplication::applicationDirPath(),
        .endProgram = [] { QCoreApplication::exit(0); },
    });
    messageBoxes.setParent(&window);
    corvanta::CloseOnSessionEnd(&window, [&window] { window.close(); });
    window.show();
    return app.exec();
}
