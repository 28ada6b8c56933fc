#pragma once

// The labels of the statements of every handler that reports errors (ErrorTrap::step), by
// handler. An error report names its handler and label ("Form1.Form_Load at line 104"), and
// people send that text to support, who read it against these numbers and against the reports
// of every earlier version: so a value never changes and is never reused, and a new statement
// takes a number of its own. The gaps are statements that cannot fail.

#include <QString>
#include <array>

namespace corvanta::core::errorlabels {

// The window's start-up sequence.
namespace startup {
inline const QString kHandler = QStringLiteral("Form_Load");
constexpr int kBeginLoading = 100;
constexpr int kApplySkin = 102;
constexpr int kTitleAndIcon = 106;
constexpr int kLookForCursor = 108;
constexpr int kLoadCursor = 110;
constexpr int kHomePage = 112;
constexpr int kResultsHeader = 130;
constexpr int kResultsColumnWidth = 132;
// Each helper program: where it was looked for, and where it was written out.
struct HelperLabels
{
    int lookedFor;
    int written;
};
// In exchange::helperFileNames() order: the watcher, the extractor. A helper added there
// takes a row here.
constexpr std::array<HelperLabels, 2> kHelpers{{{134, 136}, {138, 140}}};
constexpr int kFolder = 154;
constexpr int kTrayTip = 156;
constexpr int kIconInTray = 158;
constexpr int kExtractionMode = 160;
constexpr int kNewSubfolderOption = 164;
constexpr int kInFolderOption = 166;
constexpr int kIncludeSubfolders = 168;
constexpr int kLoadAtLogin = 170;
constexpr int kStartInTray = 172;
constexpr int kMinimize = 176;
constexpr int kEndLoading = 178;
} // namespace startup

// The folder chooser ("...").
namespace browse {
inline const QString kHandler = QStringLiteral("PushButton1_Click");
constexpr int kChooseFolder = 100;
// 102: a cancelled chooser, which changes nothing.
constexpr int kShowFolder = 104;
constexpr int kStoreFolder = 106;
} // namespace browse

// "Help".
namespace help {
inline const QString kHandler = QStringLiteral("PushButton2_Click");
constexpr int kShowHelp = 100;
} // namespace help

// The monitor switch: turning on (the monitor and the window), turning off.
namespace monitorswitch {
inline const QString kHandler = QStringLiteral("PushButton3_Click");
constexpr int kCheckFolderChosen = 102;
constexpr int kCheckFoldersExist = 104;
constexpr int kLogStarted = 110;
constexpr int kRestart = 112;
constexpr int kSayFolderMissing = 114;
constexpr int kWriteStopMarker = 120;
constexpr int kLogStopped = 122;
} // namespace monitorswitch

// "View Log".
namespace viewlog {
inline const QString kHandler = QStringLiteral("PushButton4_Click");
constexpr int kFindLog = 100;
constexpr int kOpenLog = 102;
} // namespace viewlog

// "Load Sample/Example Folder".
namespace samples {
inline const QString kHandler = QStringLiteral("PushButton5_Click");
constexpr int kChooseSamplesFolder = 100;
constexpr int kAskToOpen = 102;
constexpr int kOpenSamplesFolder = 104;
constexpr int kRemindToTurnOn = 106;
} // namespace samples

// "Clear List".
namespace clearlist {
inline const QString kHandler = QStringLiteral("PushButton6_Click");
constexpr int kClearList = 100;
} // namespace clearlist

// A new watcher for the folders chosen.
namespace restart {
inline const QString kHandler = QStringLiteral("RestartMonitor");
constexpr int kDeleteResults = 100;
constexpr int kForgetChecksum = 102;
constexpr int kDeleteStopMarker = 108;
constexpr int kDeleteWatchList = 110;
constexpr int kWriteWatchList = 112;
constexpr int kLaunchWatcher = 118;
} // namespace restart

// The poll of the watcher's reports, and what becomes of each report line.
namespace resultpoll {
inline const QString kHandler = QStringLiteral("Timer1_Timer");
// The poll and each line taken: while nothing had been taken yet (the first report), and later.
constexpr int kFirstPoll = 108;
constexpr int kFirstTake = 118;
constexpr int kLaterPoll = 132;
constexpr int kLaterTake = 140;
// A line's row, its log line and its notification, which run once its extraction has ended.
struct RowLabels
{
    int row;
    int logLine;
    int notification;
};
constexpr RowLabels kFirstReportRow{120, 122, 124};
// A later report's, and an archive's asked for again (a password, "Try again").
constexpr RowLabels kLaterReportRow{142, 144, 146};
} // namespace resultpoll

// One archive's extraction made ready.
namespace extraction {
inline const QString kHandler = QStringLiteral("UnzipFile");
// Into a new subfolder, or into the other folder.
constexpr int kDestination = 102;
constexpr int kDestinationInFolder = 108;
constexpr int kOpenDestination = 110;
constexpr int kProgram = 116;
constexpr int kArguments = 118;
} // namespace extraction

} // namespace corvanta::core::errorlabels
