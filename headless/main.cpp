// The program without a window. The front end hands `corvanta-archive-watch --headless` over
// to it before anything of a screen is loaded; it links Qt Core alone.

#include "headlessoptions.h"
#include "headlessservice.h"
#include "settingsstore.h"
#include "temporaryfolder.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Parsed before any application object exists, so help, version and a refused command line end
    // here without reading settings or the temporary folder.
    const corvanta::headless::HeadlessOptions options =
        corvanta::headless::parseHeadlessCommandLine(arguments);
    switch (options.action) {
    case corvanta::headless::HeadlessOptions::Action::ShowHelp:
    case corvanta::headless::HeadlessOptions::Action::ShowVersion:
        // The text is written as it stands, so a percent sign in it is no format code, and fputs
        // adds no line end of its own.
        std::fputs(qPrintable(options.text), stdout);
        return 0;
    case corvanta::headless::HeadlessOptions::Action::Refuse:
        std::fputs(qPrintable(options.text), stderr);
        return int(corvanta::headless::HeadlessExit::BadCommandLine);
    case corvanta::headless::HeadlessOptions::Action::Run:
        break;
    }

    // Created before runHeadless, which needs its event loop, and declared first so that it is
    // destroyed after the settings.
    QCoreApplication app(argc, argv);
    corvanta::core::SettingsStore settings;
    const corvanta::core::TemporaryFolder temporary = corvanta::core::resolveTemporaryFolder();
    // Refused before runHeadless puts its lock file there; the process then exits with 5.
    if (!temporary.refusal.isEmpty()) {
        std::fprintf(stderr, "corvanta-archive-watch: %s\n", qUtf8Printable(temporary.refusal));
        return int(corvanta::headless::HeadlessExit::CannotPrepare);
    }
    return int(corvanta::headless::runHeadless(options, temporary.path, settings));
}
