#include "desktoplauncher.h"
#include "form1.h"
#include "messageboxes.h"
#include "settingsstore.h"
#include "temporaryfolder.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    corvanta::SettingsStore settings;
    corvanta::QtMessageBoxes messageBoxes;
    corvanta::QtDesktopLauncher launcher;
    corvanta::Form1 window(corvanta::Form1Services{
        .settings = settings,
        .messageBoxes = messageBoxes,
        .launcher = launcher,
        .temporaryFolder = corvanta::ResolveTemporaryFolder(),
        .applicationFolder = QCoreApplication::applicationDirPath(),
        .endProgram = [] { QCoreApplication::exit(0); },
    });
    messageBoxes.setParent(&window);
    window.show();
    return app.exec();
}
