#pragma once

// The program's command line, read before any application object exists, so that --help,
// --version and a mistyped option answer without a screen.

#include "startupregistration.h"

#include <QString>
#include <QStringList>

namespace corvanta {

struct CommandLine
{
    enum class Action
    {
        Run,
        ShowHelp,    // the usage on standard output, exit 0
        ShowVersion, // the version on standard output, exit 0
        Refuse,      // the error and the usage on standard error, exit 2
    };
    Action action = Action::Run;
    // Started by the desktop's autostart entry.
    bool autostart = false;
    // What to print for ShowHelp, ShowVersion and Refuse.
    QString text;
};

// arguments as main() received them, the program's name first.
CommandLine ParseCommandLine(const QStringList& arguments);

} // namespace corvanta
