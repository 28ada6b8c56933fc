/*
 * Turns the command line of the windowless mode into a HeadlessOptions value, and then lays that
 * value over other choices or stores it. parseHeadlessCommandLine reads the arguments and either
 * fills in the options or returns an action with a text: help, version or a refusal. An option not
 * given stays an empty optional, and that emptiness is what the other two functions go by:
 * givenOver keeps the existing choice there, and saveGiven leaves the stored setting untouched. A
 * new stored option therefore needs a place in the parser, in the test for an idle --save, in
 * givenOver and in saveGiven.
 */
#include "headlessoptions.h"

#include "product.h"
#include "scanchoice.h"
#include "settingstable.h"
#include "storedchoices.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace corvanta::headless {

namespace {

// Appended to the help that Qt builds. It is plain text, tied to no constant, so a change to an
// exit status has to be made here as well.
const QString kExitStatuses = QStringLiteral(
    "\nExit status:\n"
    "  0  closed by SIGTERM, SIGINT or SIGHUP (or --help, --version)\n"
    "  1  monitoring stopped: the watcher could not start or ended (the watched\n"
    "     folder deleted, moved or unmounted, the inotify watch limit reached)\n"
    "  2  bad command line (also --extract-into a folder inside a watched one, or one\n"
    "     that does not exist or cannot be written), or a --password-file that others\n"
    "     may read or change\n"
    "  3  no folder to watch, a folder does not exist or lies inside another one watched\n"
    "     with its subfolders, or its name holds a line break\n"
    "  4  another copy already runs on the same temporary folder\n"
    "  5  a helper program is missing, the settings could not be written, or the\n"
    "     temporary folder is not the user's alone\n"
    "  6  a folder to watch cannot be read (its permissions refuse this user)\n"
    "The service unit restarts the program after 1 and 3, which may mend themselves (a\n"
    "folder unmounted for a while), never after 2, 4, 5 or 6.\n"
    "Every error is told in one line on standard error; the closing sequence has run by then.\n");

// One line and where to look: the whole help would bury the reason.
HeadlessOptions refuse(const QString& error)
{
    // Starts from a fresh value, so nothing read from the options before the faulty one travels
    // along with the refusal.
    HeadlessOptions result;
    result.action = HeadlessOptions::Action::Refuse;
    result.text = QStringLiteral("corvanta-archive-watch --headless: %1\n"
                                 "Try 'corvanta-archive-watch --headless --help' for more "
                                 "information.\n")
                      .arg(error);
    return result;
}

} // namespace

// Checks the options one after another and returns at the first that is wrong, so one call reports
// one error. Nothing is printed and the program is not ended here; the caller acts on the action
// and text. Files and folders are not opened or tested either, their paths are just made absolute.
HeadlessOptions parseHeadlessCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        core::kProductName +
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
    // The parser takes option names without dashes, so the two leading characters are cut off. The
    // option has to be known here, although nothing below asks for it, because parse refuses
    // unknown ones.
    const QCommandLineOption headless(kHeadlessOption.mid(2),
                                      QStringLiteral("Run without a window (this way)."));
    // May be given several times; the parser keeps every value, in order.
    const QCommandLineOption folder(
        QStringLiteral("folder"),
        QStringLiteral("Watch <folder> instead of the stored one; give it again to watch several "
                       "folders."),
        QStringLiteral("folder"));
    const QCommandLineOption noCatchUp(
        QStringLiteral("no-catch-up"),
        QStringLiteral("Leave alone the archives that arrived while the program was not running, "
                       "at this start and later ones (by default they are extracted first, "
                       "oldest first)."));
    const QCommandLineOption subfolders(QStringLiteral("subfolders"),
                                        QStringLiteral("Watch its subfolders too."));
    const QCommandLineOption noSubfolders(QStringLiteral("no-subfolders"),
                                          QStringLiteral("Watch the folder alone."));
    const QCommandLineOption extractTo(
        QStringLiteral("extract-to"),
        QStringLiteral("Extract each archive into a new subfolder named after it (subfolder) or "
                       "into the archive's own folder (folder)."),
        QStringLiteral("subfolder|folder"));
    const QCommandLineOption extractInto(
        QStringLiteral("extract-into"),
        QStringLiteral("Extract each archive into a new subfolder named after it inside "
                       "<folder>, which must not lie inside the watched folder."),
        QStringLiteral("folder"));
    const QCommandLineOption trashArchive(
        QStringLiteral("trash-archive"),
        QStringLiteral("Move each archive extracted in full to the trash (never one that "
                       "failed, kept files, or changed after it arrived)."));
    const QCommandLineOption noNested(
        QStringLiteral("no-nested"),
        QStringLiteral("Leave archives found inside extracted archives as they are (by default "
                       "they are extracted in turn, sharing the free space the outer one began "
                       "with)."));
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
        QStringLiteral(
            "Try the passwords in <file> (one per line) on encrypted ZIP and RAR archives, "
            "instead of those remembered in the desktop's secret store. The file "
            "must be yours and private (chmod 600)."),
        QStringLiteral("file"));
    const QCommandLineOption nameEncoding(
        QStringLiteral("name-encoding"),
        QStringLiteral("Read ZIP names that have no UTF-8 flag and are not UTF-8 in <codepage> "
                       "(CP866, CP932, CP936, KOI8-R...) instead of telling it from the names "
                       "(auto, the default)."),
        QStringLiteral("codepage"));
    // An option declared above but neither listed here nor added below would be refused as
    // unknown. The help shows options in the order they are added.
    parser.addOptions({help, version, headless, folder, subfolders, noSubfolders, extractTo,
                       extractInto, trashArchive, noNested, types, scan, scanInterval, nameEncoding,
                       noCatchUp, save, json});
    parser.addOption(passwordFile);

    // Needs the declared options but not the arguments, so it can be made before parsing.
    QString usage = parser.helpText() + kExitStatuses;
    // Without an application object Qt cannot know the program's name.
    // This program is reached through the window's program; the usage line says how.
    usage.replace(QStringLiteral("<executable_name>"),
                  QStringLiteral("corvanta-archive-watch --headless"));

    // Unlike process, parse does not print or exit on an error, which leaves the wording to
    // refuse. It takes the first argument for the program's name and skips it, so the list must
    // begin with that.
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    // A folder typed without --folder lands here, rather than being ignored while another folder
    // is watched.
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("Unexpected argument '%1'.")
                          .arg(parser.positionalArguments().constFirst()));

    HeadlessOptions result;
    // Help comes before the checks of values, so --help together with --types rar shows the help;
    // an unknown option has already been refused by then. With both --help and --version, help
    // wins.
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
    for (const QString& given : parser.values(folder)) {
        if (given.isEmpty())
            return refuse(QStringLiteral("--folder needs a folder."));
        // The watcher runs in the temporary folder: a relative path would name another place.
        const QString absolute = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
        // Compared after cleaning, so /a/b/ and /a/./b count as one folder, /a/b, and the first
        // mention sets the order. Cleaning works on the text alone: a symbolic link and its target
        // remain two folders.
        if (!result.folders.contains(absolute))
            result.folders.append(absolute);
    }
    // Refused rather than letting one win, since the order in which they were typed is not looked
    // at.
    if (parser.isSet(subfolders) && parser.isSet(noSubfolders))
        return refuse(QStringLiteral("--subfolders and --no-subfolders exclude each other."));
    // Three outcomes: true, false, or empty when neither is given, in which case the existing
    // choice applies.
    if (parser.isSet(subfolders))
        result.includeSubfolders = true;
    else if (parser.isSet(noSubfolders))
        result.includeSubfolders = false;
    // The value is compared exactly, so Folder with a capital is refused.
    if (parser.isSet(extractTo)) {
        const QString where = parser.value(extractTo);
        if (where == QStringLiteral("subfolder"))
            result.mode = core::ExtractionMode::NewSubfolder;
        else if (where == QStringLiteral("folder"))
            result.mode = core::ExtractionMode::InFolder;
        else
            return refuse(
                QStringLiteral("--extract-to takes subfolder or folder, not '%1'.").arg(where));
    }
    if (parser.isSet(extractInto)) {
        // Both options set the extraction mode, so the second would silently overrule the first.
        if (parser.isSet(extractTo))
            return refuse(QStringLiteral("--extract-to and --extract-into exclude each other."));
        const QString given = parser.value(extractInto);
        if (given.isEmpty())
            return refuse(QStringLiteral("--extract-into needs a folder."));
        // Mode and folder are set together, as this mode means nothing without its folder. Whether
        // the folder exists or lies inside a watched one is not looked at here.
        result.mode = core::ExtractionMode::IntoOtherFolder;
        result.otherFolder = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    }
    // Can only switch the trash on: without the option the field stays empty and an existing
    // choice to use the trash still holds. --no-nested below works the same way in the other
    // direction.
    if (parser.isSet(trashArchive))
        result.moveToTrash = true;
    if (parser.isSet(noNested))
        result.extractNested = false;
    if (parser.isSet(types)) {
        const QString kinds = parser.value(types);
        if (kinds == QStringLiteral("zip"))
            result.kinds = core::WatchedKinds::ZipOnly;
        else if (kinds == QStringLiteral("all"))
            result.kinds = core::WatchedKinds::All;
        else
            return refuse(QStringLiteral("--types takes zip or all, not '%1'.").arg(kinds));
    }
    if (parser.isSet(scan)) {
        result.scan = core::parseScanWhen(parser.value(scan));
        // Tests whether there is a value, not what it is: an empty result means the text was not
        // understood. The interval and the name encoding below are checked in the same way.
        if (!result.scan)
            return refuse(QStringLiteral("--scan takes auto, always or never, not '%1'.")
                              .arg(parser.value(scan)));
    }
    if (parser.isSet(scanInterval)) {
        result.scanIntervalSeconds = core::parseScanInterval(parser.value(scanInterval));
        if (!result.scanIntervalSeconds)
            return refuse(
                QStringLiteral("--scan-interval takes a number of seconds from 0.1 to 86400, "
                               "not '%1'.")
                    .arg(parser.value(scanInterval)));
    }
    if (parser.isSet(nameEncoding)) {
        result.nameEncoding = core::nameEncodingFromText(parser.value(nameEncoding));
        if (!result.nameEncoding)
            return refuse(QStringLiteral("--name-encoding takes auto or the name of a code page "
                                         "(CP866, CP932...), not '%1'.")
                              .arg(parser.value(nameEncoding)));
    }
    // A plain bool, not an optional: true means no more than that --no-catch-up was absent.
    // givenOver combines it with that in mind.
    result.catchUp = !parser.isSet(noCatchUp);
    if (parser.isSet(passwordFile)) {
        const QString given = parser.value(passwordFile);
        if (given.isEmpty())
            return refuse(QStringLiteral("--password-file needs a file."));
        // Just the path is kept, made absolute like the folders; the passwords are not read here.
        result.passwordFile = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    }
    result.save = parser.isSet(save);
    // The window watches one folder; storing one of several would silently drop the others.
    if (result.save && result.folders.size() > 1)
        return refuse(QStringLiteral("--save stores one folder, as the window watches one; "
                                     "give --folder once to store it."));
    result.json = parser.isSet(json);
    // The tests ask whether an option was given, so --save --no-subfolders passes although its
    // value is false, while --save --json is refused, as saveGiven stores nothing for it. The same
    // goes for --no-catch-up and --password-file. --extract-into needs no test of its own because
    // it sets the mode too. Keep this list in step with saveGiven.
    if (result.save && result.folders.isEmpty() && !result.includeSubfolders && !result.mode &&
        !result.moveToTrash && !result.extractNested && !result.kinds && !result.scan &&
        !result.scanIntervalSeconds && !result.nameEncoding)
        return refuse(QStringLiteral("--save stores --folder, --subfolders, --no-subfolders, "
                                     "--extract-to, --extract-into, --trash-archive, "
                                     "--no-nested, --types, --scan, --scan-interval or "
                                     "--name-encoding; none was "
                                     "given."));
    return result;
}

// Works on its own copy of the choices and returns it, so the caller's stay as they were.
core::MonitorOptions givenOver(const HeadlessOptions& options, core::MonitorOptions choices)
{
    // Given folders replace the whole list rather than adding to it: with /a in choices, --folder
    // /b watches /b alone.
    if (!options.folders.isEmpty())
        choices.folders = options.folders;
    // Both sides must agree to catch up. The command line can turn it off but not on: if choices
    // says false, leaving out --no-catch-up keeps it false.
    choices.catchUp = options.catchUp && choices.catchUp;
    choices.includeSubfolders = options.includeSubfolders.value_or(choices.includeSubfolders);
    choices.mode = options.mode.value_or(choices.mode);
    // With --extract-to the mode changes but the folder from choices stays in place.
    choices.otherFolder = options.otherFolder.value_or(choices.otherFolder);
    choices.moveToTrash = options.moveToTrash.value_or(choices.moveToTrash);
    choices.extractNested = options.extractNested.value_or(choices.extractNested);
    choices.kinds = options.kinds.value_or(choices.kinds);
    choices.nameEncoding = options.nameEncoding.value_or(choices.nameEncoding);
    // When to scan and how often are taken separately, so --scan-interval 5 alone changes the pace
    // and keeps the existing auto, always or never.
    choices.scan.when = options.scan.value_or(choices.scan.when);
    choices.scan.intervalSeconds =
        options.scanIntervalSeconds.value_or(choices.scan.intervalSeconds);
    return choices;
}

// Writes the options given and leaves the other settings alone. False means that at least one
// write failed; those that succeeded are not undone. The catch-up choice, --json and the password
// file are not stored.
bool saveGiven(const HeadlessOptions& options, core::StoredChoices& stored)
{
    namespace settings = core::settings;
    bool saved = true;
    // Asks whether the optional holds a value, so a given false, as from --no-subfolders, is
    // written too. The &= does not short-circuit: after one failed write the remaining ones are
    // still tried, and the failure is remembered.
    const auto storeIfGiven = [&](const auto& setting, const auto& given) {
        if (given)
            saved &= stored.write(setting, *given);
    };
    // The window watches one folder: --save with several is refused on the command line.
    if (!options.folders.isEmpty())
        saved &= stored.write(settings::kFolders, options.folders.constFirst());
    storeIfGiven(settings::kSub, options.includeSubfolders);
    // After --extract-into this writes the folder and the next step the mode; after --extract-to
    // the folder is empty here, so a stored one is kept.
    storeIfGiven(settings::kExtractIntoFolder, options.otherFolder);
    if (options.mode)
        saved &= stored.setExtractionMode(*options.mode);
    storeIfGiven(settings::kTrashArchive, options.moveToTrash);
    storeIfGiven(settings::kExtractNested, options.extractNested);
    storeIfGiven(settings::kTypes, options.kinds);
    storeIfGiven(settings::kScan, options.scan);
    storeIfGiven(settings::kScanInterval, options.scanIntervalSeconds);
    storeIfGiven(settings::kNameEncoding, options.nameEncoding);
    return saved;
}

} // namespace corvanta::headless
