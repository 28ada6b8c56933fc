#pragma once

// The program's command line, read before any application object exists, so that --help,
// --version and a mistyped option answer without a screen.

#include "startupregistration.h"

#include <QString>
#include <QStringList>

namespace corvanta::frontend {

struct CommandLine
{
    enum class Action
    {
        Run,
        ShowHelp,    // the usage on standard output, exit 0
        ShowVersion, // the version on standard output, exit 0
        Refuse,      // the error and the usage on standard error, exit 2
        RunHeadless, // hand over to the program without a window, arguments and all
    };
    Action action = Action::Run;
    // Started by the desktop's autostart entry.
    bool autostart = false;
    // What to print for ShowHelp, ShowVersion and Refuse.
    QString text;
};

// Selects the program without a window; its own options follow.
inline const QString kHeadlessOption = QStringLiteral("--headless");

// arguments as main() received them, the program's name first.
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace corvanta::frontend
