#pragma once

// The monitor: switching monitoring on and off, the exchange files, restarting the watcher
// (WatcherProcess) when a choice changes, the poll of its result file, handing each report to
// the extractions (ExtractionQueue), and the texts and log lines of what each leads to. It
// drives both and hears from them by signals only. It knows nothing of windows; whoever shows
// its results (the window, a log without a screen) listens to its signals.

#include "archivekinds.h"
#include "datetimetext.h"
#include "destinationfolder.h"
#include "errortrap.h"
#include "extractiondestination.h"
#include "extractionqueue.h"
#include "helperprograms.h"
#include "monitoroptions.h"
#include "resultpoller.h"
#include "scanchoice.h"
#include "watcherprocess.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

class QFileSystemWatcher;
class QTimer;

namespace corvanta::core {

class CatchUp;
class PasswordSource;

// Why folder cannot be watched by name: the watch list holds one folder per line, so a line
// break would make the watcher watch another folder. Empty when it can.
QString folderNameRefusal(const QString& folder);

class Monitor : public QObject, private ErrorReportSink
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 500;
    static constexpr int kBalloonSeconds = 30;

    enum class TurnOnResult
    {
        On,                 // monitoring is on (or was already)
        NoFolder,           // the folder is empty text: nothing happens
        FolderMissing,      // the caller tells the user to choose another folder
        FolderNameUnusable, // the caller shows folderNameRefusal(folder())
    };
    // Who turns monitoring on: a person starts afresh; a start that resumes by itself (the
    // session's autostart, the program without a window) first catches up on what arrived
    // while nothing watched and finishes what an earlier run left unfinished.
    enum class Start
    {
        ByPerson,
        Resumed,
    };

    // Exchange and log files lie directly in temporaryFolder. A result file left
    // there by an earlier run is never replayed: the poll starts at its end.
    explicit Monitor(QString temporaryFolder, Clock clock = systemClock(),
                     QObject* parent = nullptr);
    ~Monitor() override;

    bool isOn() const { return m_on; }

    // Every choice at once, as the front ends fill them; each applies as its own setter says.
    void setOptions(const MonitorOptions& options);

    // The choices, set from outside one by one, as a person changes them. A change of folder or
    // subfolders while monitoring restarts the watcher with it; the extraction mode applies from
    // the next archive on.
    QString folder() const { return m_folder; }
    void setFolder(const QString& folder);
    // Several folders, each its own watch-list line (the program without a window); the first
    // is folder().
    QStringList folders() const { return QStringList{m_folder} + m_moreFolders; }
    void setFolders(const QStringList& folders);
    bool includeSubfolders() const { return m_includeSubfolders; }
    void setIncludeSubfolders(bool include);
    ExtractionMode extractionMode() const { return m_extractions->extractionMode(); }
    void setExtractionMode(ExtractionMode mode);
    // The folder IntoOtherFolder extracts into; applies from the next archive on.
    QString otherFolder() const;
    void setOtherFolder(const QString& folder);
    // Whether an archive extracted in full then goes to the trash; applies to the archives
    // reported from now on.
    bool movesToTrash() const { return m_moveToTrash; }
    void setMoveToTrash(bool on) { m_moveToTrash = on; }
    // The code page of ZIP names without the UTF-8 flag (empty: told from the names); applies
    // from the next archive on.
    void setNameEncoding(const QString& codePage);
    // Whether archives found inside extracted archives are extracted in turn (on by default);
    // applies from the next such archive on.
    bool extractsNested() const { return m_extractions->extractsNested(); }
    void setExtractNested(bool on) { m_extractions->setExtractNested(on); }
    // A change while monitoring restarts the watcher with it.
    WatchedKinds watchedKinds() const { return m_kinds; }
    void setWatchedKinds(WatchedKinds kinds);
    // How long a split set may go without a new part before it fails, naming the part it
    // lacks; applies from the next start of the watcher.
    void setMissingPartWait(std::chrono::seconds wait) { m_missingPartWait = wait; }
    // The periodic scan of folders where notification is blind; a change while monitoring restarts
    // the watcher with it.
    const ScanChoice& scan() const { return m_scan; }
    void setScan(const ScanChoice& scan);

    TurnOnResult turnOn(Start start = Start::ByPerson);

    // Where monitoring's memory across runs is kept (catchup.h); empty, the default, keeps none
    // and never catches up.
    void setStateFile(const QString& path);
    // Whether a resumed start catches up on archives that arrived meanwhile (on by default).
    void setCatchUp(bool on);
    void turnOff();

    // Where a helper is run from, or why it cannot be (see setHelperUnusable). A helper never
    // set is never run.
    void setHelper(const HelperProgram& helper);
    // A helper that cannot be used is never run; what needs it fails with this reason. An
    // empty reason makes it usable again.
    void setHelperUnusable(const QString& helperName, const QString& reason);

    // Where the passwords for encrypted archives come from (not owned); none: no password is
    // given. A password the user entered goes back there once it opened its archive.
    void setPasswordSource(PasswordSource* source);
    // Queues an archive that ended anew ("Try again"): the same path, the watched folder it
    // was reported beneath. With a password, that one alone is tried ("Enter password…"),
    // and remembered if asked once it opened the archive.
    void extractAgain(const QString& archive, const QByteArray& password = {},
                      bool rememberPassword = false);

    // The monitor's part of closing: the running extractor is stopped, the stop marker
    // written, the watcher ended and the exchange files removed. No signal follows.
    void shutDown();

    // For tests and diagnostics.
    qint64 watcherProcessId() const;
    const QString& lastChecksum() const { return m_lastChecksum; }
    // Whether the result file's tick runs: only where notification is not in place, or while
    // extractions run.
    bool isPolling() const;
    ExtractionQueue* extractions() const { return m_extractions; }
    QString temporaryFile(std::string_view name) const;

signals:
    void stateChanged(bool on);
    void extractionFinished(const corvanta::core::ExtractionOutcome& outcome);
    // The running extraction's progress in bytes, a few times a second at most.
    void extractionProgress(const QString& archive, qint64 done, qint64 total);
    // Monitoring ended without being turned off; message is the log line written.
    void monitoringStopped(const QString& reason, const QString& message);
    // An error report to show (the handler's name and label in the text). Never waited for.
    void errorReported(const QString& caption, const QString& text);
    void logLineWritten(const QString& line);
    // The watcher told something the user should know once (a folder watched by a scan):
    // logged each time, this signal the first time in the monitor's life.
    void noticeToShow(const QString& message);

private:
    void showErrorReport(const QString& caption, const QString& text) override;

    void appendLog(const QString& line);
    void restart();
    void restartNow();
    void writeStopMarker();
    void launchWatcher();
    // reason: why it ended or could not start; stopAsked: it was asked to stop.
    void onWatcherEnded(const QString& reason, bool stopAsked);
    void onWatcherNotice(const QString& message);
    void pollResults();
    void schedulePoll();
    void watchResultFile();
    bool notificationInPlace() const;
    // The watched folder path lies beneath; none (the log says so) for a path beneath none.
    std::optional<QByteArray> watchedFolderOf(const QByteArray& path);
    void takeReport(const QByteArray& path, bool firstReport);
    // An item the watcher named as not reported gets its row: it failed, saying why.
    void takeSkipped(const QByteArray& path, exchange::SkipReason reason);
    void beginCatchUp();
    void onExtractionFinished(ExtractionOutcome outcome);
    void moveToTrashIfChosen(ExtractionOutcome& outcome);

    QString m_temporaryFolder;
    Clock m_clock;
    QString m_folder;
    bool m_includeSubfolders = true;
    bool m_moveToTrash = false;
    WatchedKinds m_kinds = WatchedKinds::All;
    std::chrono::seconds m_missingPartWait = settings::kMissingPartWait.defaultValue;
    bool m_on = false;
    bool m_shutDown = false;

    WatcherProcess* m_watcher = nullptr;
    bool m_restartPending = false;

    ResultPoller m_poller;
    QString m_lastChecksum;
    QTimer* m_pollTimer = nullptr;
    QFileSystemWatcher* m_resultWatcher = nullptr;
    bool m_pollScheduled = false;

    // The folders the running watcher was given, as the watch list names them: reports name
    // paths beneath them.
    QList<QByteArray> m_watchedFolders;
    QStringList m_moreFolders;
    CatchUp* m_catchUp = nullptr;
    bool m_resumeNext = false;
    QStringList m_catchUpArguments;

    ExtractionQueue* m_extractions = nullptr;
    std::map<std::string, QString> m_helperPaths;
    std::map<std::string, QString> m_unusableHelpers;
    ScanChoice m_scan;
    std::set<QString> m_noticesShown;
};

} // namespace corvanta::core
