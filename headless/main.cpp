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
    const corvanta::HeadlessOptions options = corvanta::parseHeadlessCommandLine(arguments);
    switch (options.action) {
    case corvanta::HeadlessOptions::Action::ShowHelp:
    case corvanta::HeadlessOptions::Action::ShowVersion:
        std::fputs(qPrintable(options.text), stdout);
        return 0;
    case corvanta::HeadlessOptions::Action::Refuse:
        std::fputs(qPrintable(options.text), stderr);
        return int(corvanta::HeadlessExit::BadCommandLine);
    case corvanta::HeadlessOptions::Action::Run:
        break;
    }

    QCoreApplication app(argc, argv);
    corvanta::SettingsStore settings;
    const corvanta::TemporaryFolder temporary = corvanta::resolveTemporaryFolder();
    if (!temporary.refusal.isEmpty()) {
        std::fprintf(stderr, "corvanta-archive-watch: %s\n", qUtf8Printable(temporary.refusal));
        return int(corvanta::HeadlessExit::CannotPrepare);
    }
    return int(corvanta::runHeadless(options, temporary.path, settings));
}
