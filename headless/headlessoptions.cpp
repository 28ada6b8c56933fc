#include "headlessoptions.h"

#include "lookingchoice.h"
#include "product.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace corvanta {

namespace {

const QString kExitStatuses = QStringLiteral(
    "\nExit status:\n"
    "  0  closed by SIGTERM, SIGINT or SIGHUP (or --help, --version)\n"
    "  1  monitoring stopped: the watcher could not start or ended (the watched\n"
    "     folder deleted, moved or unmounted, the inotify watch limit reached)\n"
    "  2  bad command line, or a --password-file that others may read or change\n"
    "  3  no folder to watch, the folder does not exist, or its name holds a line break\n"
    "  4  another copy already runs on the same temporary folder\n"
    "  5  a helper program is missing, the settings could not be written, or the\n"
    "     temporary folder is not the user's alone\n"
    "Every error is told in one line on standard error; the closing sequence has run by then.\n");

// One line and where to look: the whole help would bury the reason.
HeadlessOptions refuse(const QString& error)
{
    HeadlessOptions result;
    result.action = HeadlessOptions::Action::Refuse;
    result.text = QStringLiteral("corvanta-archive-watch --headless: %1\n"
                                 "Try 'corvanta-archive-watch --headless --help' for more "
                                 "information.\n")
                      .arg(error);
    return result;
}

} // namespace

HeadlessOptions parseHeadlessCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        kProductName +
        QStringLiteral(" without a window: watches a folder for arriving archives (ZIP, "
                       "7z, RAR, tar and its compressions, sets split into parts) and "
                       "extracts each one, with no display, tray or person needed. Monitoring "
                       "starts at once; the stored settings of the window apply unless options "
                       "say otherwise. Each outcome is one line on standard output, the log "
                       "line's text (or a JSON object with --json); the log file is written as "
                       "in the window."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption headless(kHeadlessOption.mid(2),
                                      QStringLiteral("Run without a window (this way)."));
    const QCommandLineOption folder(QStringLiteral("folder"),
                                    QStringLiteral("Watch <folder> instead of the stored one."),
                                    QStringLiteral("folder"));
    const QCommandLineOption subfolders(QStringLiteral("subfolders"),
                                        QStringLiteral("Watch its subfolders too."));
    const QCommandLineOption noSubfolders(QStringLiteral("no-subfolders"),
                                          QStringLiteral("Watch the folder alone."));
    const QCommandLineOption extractTo(
        QStringLiteral("extract-to"),
        QStringLiteral("Extract each archive into a new subfolder named after it (subfolder) or "
                       "into the archive's own folder (folder)."),
        QStringLiteral("subfolder|folder"));
    const QCommandLineOption types(
        QStringLiteral("types"),
        QStringLiteral("Watch ZIP archives alone (zip) or every recognised kind (all)."),
        QStringLiteral("zip|all"));
    const QCommandLineOption save(QStringLiteral("save"),
                                  QStringLiteral("Store the choices given as the settings (the "
                                                 "window uses them too)."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON object per outcome: archive, "
                                                 "destination, ok, reason, time, files, bytes."));
    const QCommandLineOption scan(
        QStringLiteral("scan"),
        QStringLiteral("Also look for new archives at an interval: on network file systems and "
                       "FUSE mounts, where change notification misses what other computers "
                       "write (auto, the default), in every folder (always), or nowhere "
                       "(never)."),
        QStringLiteral("auto|always|never"));
    const QCommandLineOption scanInterval(
        QStringLiteral("scan-interval"),
        QStringLiteral("Look every <seconds> seconds (default 2)."), QStringLiteral("seconds"));
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        QStringLiteral("Try the passwords in <file> (one per line) on encrypted ZIP archives, "
                       "instead of those remembered in the desktop's secret store. The file "
                       "must be yours and private (chmod 600)."),
        QStringLiteral("file"));
    parser.addOptions({help, version, headless, folder, subfolders, noSubfolders, extractTo, types,
                       scan, scanInterval, save, json});
    parser.addOption(passwordFile);

    QString usage = parser.helpText() + kExitStatuses;
    // Without an application object Qt cannot know the program's name.
    // This program is reached through the window's program; the usage line says how.
    usage.replace(QStringLiteral("<executable_name>"),
                  QStringLiteral("corvanta-archive-watch --headless"));

    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("Unexpected argument '%1'.")
                          .arg(parser.positionalArguments().constFirst()));

    HeadlessOptions result;
    if (parser.isSet(help)) {
        result.action = HeadlessOptions::Action::ShowHelp;
        result.text = usage;
        return result;
    }
    if (parser.isSet(version)) {
        result.action = HeadlessOptions::Action::ShowVersion;
        result.text =
            QStringLiteral("corvanta-archive-watch %1\n").arg(QStringLiteral(CORVANTA_VERSION));
        return result;
    }
    if (parser.isSet(folder)) {
        const QString given = parser.value(folder);
        if (given.isEmpty())
            return refuse(QStringLiteral("--folder needs a folder."));
        // The watcher runs in the temporary folder: a relative path would name another place.
        result.folder = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    }
    if (parser.isSet(subfolders) && parser.isSet(noSubfolders))
        return refuse(QStringLiteral("--subfolders and --no-subfolders exclude each other."));
    if (parser.isSet(subfolders))
        result.includeSubfolders = true;
    else if (parser.isSet(noSubfolders))
        result.includeSubfolders = false;
    if (parser.isSet(extractTo)) {
        const QString where = parser.value(extractTo);
        if (where == QStringLiteral("subfolder"))
            result.mode = ExtractionMode::NewSubfolder;
        else if (where == QStringLiteral("folder"))
            result.mode = ExtractionMode::InFolder;
        else
            return refuse(
                QStringLiteral("--extract-to takes subfolder or folder, not '%1'.").arg(where));
    }
    if (parser.isSet(types)) {
        const QString kinds = parser.value(types);
        if (kinds == QStringLiteral("zip"))
            result.kinds = WatchedKinds::ZipOnly;
        else if (kinds == QStringLiteral("all"))
            result.kinds = WatchedKinds::All;
        else
            return refuse(QStringLiteral("--types takes zip or all, not '%1'.").arg(kinds));
    }
    if (parser.isSet(scan)) {
        result.scan = parseLookingWhen(parser.value(scan));
        if (!result.scan)
            return refuse(QStringLiteral("--scan takes auto, always or never, not '%1'.")
                              .arg(parser.value(scan)));
    }
    if (parser.isSet(scanInterval)) {
        result.scanIntervalSeconds = parseLookingInterval(parser.value(scanInterval));
        if (!result.scanIntervalSeconds)
            return refuse(
                QStringLiteral("--scan-interval takes a number of seconds from 0.1 to 86400, "
                               "not '%1'.")
                    .arg(parser.value(scanInterval)));
    }
    if (parser.isSet(passwordFile)) {
        const QString given = parser.value(passwordFile);
        if (given.isEmpty())
            return refuse(QStringLiteral("--password-file needs a file."));
        result.passwordFile = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    }
    result.save = parser.isSet(save);
    result.json = parser.isSet(json);
    if (result.save && !result.folder && !result.includeSubfolders && !result.mode &&
        !result.kinds && !result.scan && !result.scanIntervalSeconds)
        return refuse(QStringLiteral("--save stores --folder, --subfolders, --no-subfolders, "
                                     "--extract-to, --types, --scan or --scan-interval; none was "
                                     "given."));
    return result;
}

} // namespace corvanta
