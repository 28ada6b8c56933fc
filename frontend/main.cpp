#include "commandline.h"
#include "desktopservices.h"
#include "display.h"
#include "headlesslaunch.h"
#include "mainwindow.h"
#include "product.h"
#include "singleinstance.h"
#include "temporaryfolder.h"
#include "terminationrequest.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>

namespace {

QStringList rawArguments(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Tests that start the program fix the draw that now and then opens the home page, so a
// run never depends on chance: CORVANTA_RANDOM_DRAW=<number> gives that number every time.
corvanta::core::RandomSource randomSource()
{
    bool isNumber = false;
    const int fixed = qEnvironmentVariableIntValue("CORVANTA_RANDOM_DRAW", &isNumber);
    if (!isNumber)
        return corvanta::core::systemRandomSource();
    return [fixed](int, int) { return fixed; };
}

} // namespace

int main(int argc, char* argv[])
{
    // The command line is answered before anything needs a screen.
    const corvanta::frontend::CommandLine commandLine =
        corvanta::frontend::parseCommandLine(rawArguments(argc, argv));
    switch (commandLine.action) {
    case corvanta::frontend::CommandLine::Action::ShowHelp:
    case corvanta::frontend::CommandLine::Action::ShowVersion:
        std::fputs(qPrintable(commandLine.text), stdout);
        return 0;
    case corvanta::frontend::CommandLine::Action::Refuse:
        std::fputs(qPrintable(commandLine.text), stderr);
        return 2;
    case corvanta::frontend::CommandLine::Action::RunHeadless:
        // Before anything of a screen is loaded: that program links Qt Core alone.
        return corvanta::frontend::runHeadlessProgram(argv);
    case corvanta::frontend::CommandLine::Action::Run:
        break;
    }

    if (!corvanta::frontend::displayAvailable(QProcessEnvironment::systemEnvironment())) {
        std::fputs("corvanta-archive-watch: no display: start it with --headless to run without "
                   "a window\n",
                   stderr);
        return 1;
    }

    QApplication app(argc, argv);
    // The program ends only through the window's closing sequence: a window hidden in the
    // tray or a closed message box must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start brings the running window forward and leaves its files alone.
    const corvanta::core::TemporaryFolder temporary = corvanta::core::resolveTemporaryFolder();
    if (!temporary.refusal.isEmpty()) {
        // Files another user could plant or redirect are never trusted: nothing starts.
        std::fprintf(stderr, "corvanta-archive-watch: %s\n", qUtf8Printable(temporary.refusal));
        QMessageBox::critical(nullptr, corvanta::core::kProductName, temporary.refusal);
        return 5;
    }
    const QString temporaryFolder = temporary.path;
    corvanta::core::SingleInstance instance(temporaryFolder);
    switch (instance.claim()) {
    case corvanta::core::SingleInstance::Claim::OtherAsked:
        return 0;
    case corvanta::core::SingleInstance::Claim::OtherUnreachable:
        // A copy without a window has nothing to bring forward: this one is refused.
        std::fprintf(stderr,
                     "corvanta-archive-watch: already running for %s (without a window, or not "
                     "answering); this copy does not start\n",
                     qUtf8Printable(temporaryFolder));
        return 4;
    case corvanta::core::SingleInstance::Claim::First:
        break;
    }

    // The end of the user's session arrives as a termination request; it closes the window, so
    // the closing sequence (stop marker, clean-up, icon out of the tray) runs then too. One that
    // arrives while the window is still being built closes it as soon as it exists.
    QPointer<corvanta::frontend::MainWindow> window;
    bool closeRequested = false;
    corvanta::frontend::DesktopServices services;
    corvanta::core::onTerminationRequest(&app, [&window, &closeRequested, &services] {
        closeRequested = true;
        // A box open now (an error report during start-up, say) would hold the event loop
        // until a person answers it; the closing sequence cannot wait for that.
        services.messageBoxes().dismissAll();
        if (window)
            window->close();
    });

    corvanta::frontend::MainWindow mainWindow(services.forWindow(temporaryFolder, randomSource()));
    window = &mainWindow;
    QObject::connect(&instance, &corvanta::core::SingleInstance::showRequested, &mainWindow,
                     &corvanta::frontend::MainWindow::bringToFront);
    services.messageBoxes().setParent(&mainWindow);
    if (closeRequested) {
        mainWindow.close();
        return 0;
    }
    if (commandLine.autostart)
        mainWindow.resumeMonitoring();
    mainWindow.showAfterStartUp();
    return app.exec();
}
