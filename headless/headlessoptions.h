#pragma once

// The command line of the program without a window: what to watch and how to tell of it.

#include "archivekinds.h"
#include "extractiondestination.h"
#include "monitoroptions.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace corvanta::core {
class StoredChoices;
}

namespace corvanta::headless {

// How the program without a window ends; --help lists them.
enum class HeadlessExit : int
{
    Closed = 0,            // a termination request (SIGTERM, SIGINT, SIGHUP) closed it
    MonitoringStopped = 1, // the watcher could not start or ended (folder gone, watch limit)
    BadCommandLine = 2,
    FolderUnusable = 3,   // no folder chosen, it does not exist, or its name holds a line break
    AlreadyRunning = 4,   // another copy runs on the same temporary folder
    CannotPrepare = 5,    // a helper missing, settings not written, temporary folder refused
    FolderUnreadable = 6, // a folder to watch that this user may not read: a restart cannot help
};

struct HeadlessOptions
{
    enum class Action
    {
        Run,
        ShowHelp,    // the usage on standard output, exit 0
        ShowVersion, // the version on standard output, exit 0
        Refuse,      // the error and the usage on standard error, BadCommandLine
    };
    Action action = Action::Run;
    // Given on the command line; the stored settings apply where absent.
    // Absolute, each once, in the order given; empty: the stored one.
    QStringList folders;
    std::optional<bool> includeSubfolders;
    std::optional<core::ExtractionMode> mode;
    std::optional<QString> otherFolder; // --extract-into, absolute; mode is IntoOtherFolder
    std::optional<bool> moveToTrash;    // --trash-archive
    std::optional<bool> extractNested;  // --no-nested: false
    std::optional<core::WatchedKinds> kinds;
    std::optional<QString> scan; // auto, always or never
    std::optional<double> scanIntervalSeconds;
    std::optional<QString> nameEncoding; // --name-encoding; empty for auto
    bool catchUp = true;                 // --no-catch-up: leave what arrived while closed alone
    bool save = false;                   // store the choices given
    bool json = false;                   // one JSON object per outcome instead of the log line
    // The absolute path of a file of passwords for encrypted archives, one per line, tried in
    // place of those in the secret store.
    std::optional<QString> passwordFile;
    // What to print for ShowHelp, ShowVersion and Refuse.
    QString text;
};

// The option that selects this way of running in the front end's command line.
inline const QString kHeadlessOption = QStringLiteral("--headless");

// arguments as main() received them, the program's name first. Works without an
// application object.
HeadlessOptions parseHeadlessCommandLine(const QStringList& arguments);

// The stored choices with each one given on the command line in its place.
core::MonitorOptions givenOver(const HeadlessOptions& options, core::MonitorOptions stored);
// --save: stores what the command line gave, each in its row; false when the file could not
// be written.
bool saveGiven(const HeadlessOptions& options, core::StoredChoices& stored);

} // namespace corvanta::headless
