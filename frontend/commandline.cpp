/*
 * Decides from the arguments alone what the program is to do, and returns that with any text to
 * show; printing and exiting are left to the caller. The checks run in a fixed order: the headless
 * switch, then mistakes, then help before version. An ordinary start falls through them all with
 * the default action.
 */
#include "commandline.h"

#include "product.h"

#include <QCommandLineParser>

namespace corvanta::frontend {

namespace {

// One line and where to look: the whole help would bury the reason.
QString refusal(const QString& error)
{
    return QStringLiteral("corvanta-archive-watch: %1\n"
                          "Try 'corvanta-archive-watch --help' for more information.\n")
        .arg(error);
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        core::kProductName +
        QStringLiteral(": watches a folder for arriving archives (ZIP, 7z, RAR, tar and its "
                       "compressions, sets split into parts) and extracts each one."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    // The option class takes names without dashes, so mid(2) cuts them off: "--headless" becomes
    // "headless".
    const QCommandLineOption autostart(
        core::startup::kAutostartArgument.mid(2),
        QStringLiteral("Started with the session: resume monitoring if it was on at the last "
                       "close."));
    // Registered so that the help lists it; the exact switch is caught before the parser runs.
    const QCommandLineOption headless(
        kHeadlessOption.mid(2),
        QStringLiteral("Run without a window, tray or display (see --headless --help)."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(autostart);
    parser.addOption(headless);

    CommandLine result;
    // The program without a window reads the rest of the command line itself.
    if (arguments.indexOf(kHeadlessOption, 1) > 0) {
        // The search starts at 1 to pass over the program's name and finds the switch anywhere
        // after it, so even "--help --headless" ends here.
        result.action = CommandLine::Action::RunHeadless;
        return result;
    }
    QString usage = parser.helpText();
    // Without an application object Qt cannot know the program's name.
    usage.replace(QStringLiteral("<executable_name>"), QStringLiteral("corvanta-archive-watch"));
    // parse() only reports an error, where process() would print it and exit by itself. A wrong
    // option is refused even beside --help.
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Action::Refuse;
        result.text = refusal(parser.errorText());
        return result;
    }
    // The parser accepts stray words without complaint, so they are refused here, naming the
    // first.
    if (!parser.positionalArguments().isEmpty()) {
        result.action = CommandLine::Action::Refuse;
        result.text = refusal(QStringLiteral("Unexpected argument '%1'.")
                                  .arg(parser.positionalArguments().constFirst()));
        return result;
    }
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::ShowHelp;
        result.text = usage;
    } else if (parser.isSet(version)) {
        result.action = CommandLine::Action::ShowVersion;
        result.text =
            QStringLiteral("corvanta-archive-watch %1\n").arg(QStringLiteral(CORVANTA_VERSION));
    }
    result.autostart = parser.isSet(autostart);
    return result;
}

} // namespace corvanta::frontend
