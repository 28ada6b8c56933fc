#include "monitor.h"

#include "catchup.h"
#include "exchangefiles.h"
#include "filehelpers.h"
#include "pathstatus.h"
#include "qttext.h"
#include "runandwait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace corvanta::core {

QString folderNameRefusal(const QString& folder)
{
    if (!folder.contains(u'\n') && !folder.contains(u'\r'))
        return {};
    return QStringLiteral("The folder \"%1\" cannot be watched: its name holds a line break. "
                          "Please select another folder.")
        .arg(onOneLine(folder));
}

Monitor::Monitor(QString temporaryFolder, Clock clock, QObject* parent)
    : QObject(parent), m_temporaryFolder(std::move(temporaryFolder)), m_clock(std::move(clock)),
      m_poller(temporaryFile(exchange::kResultName))
{
    qRegisterMetaType<ExtractionOutcome>();

    m_catchUp = new CatchUp(m_clock, this);
    m_catchUp->setLogFile(temporaryFile(exchange::kLogName));
    connect(m_catchUp, &CatchUp::logLine, this, [this](const QString& line) {
        try {
            appendLog(line);
        } catch (const std::exception& error) {
            qWarning("%s", error.what());
        }
    });
    // Logged, and shown where the user looks (a notification, standard error).
    connect(m_catchUp, &CatchUp::problemFound, this, &Monitor::onWatcherNotice);

    m_extractions = new ExtractionQueue(this);
    connect(m_extractions, &ExtractionQueue::finished, this, &Monitor::onExtractionFinished);
    connect(m_extractions, &ExtractionQueue::progress, this, &Monitor::extractionProgress);
    connect(m_extractions, &ExtractionQueue::errorReported, this, &Monitor::errorReported);

    m_watcher = new WatcherProcess(this);
    connect(m_watcher, &WatcherProcess::ended, this, &Monitor::onWatcherEnded);
    connect(m_watcher, &WatcherProcess::noticeReceived, this, &Monitor::onWatcherNotice);
    connect(m_watcher, &WatcherProcess::catchUpSummaryReceived, m_catchUp,
            &CatchUp::takeWatcherLine);
    connect(m_watcher, &WatcherProcess::itemSkipped, this, &Monitor::takeSkipped);

    // Reports left by an earlier run belong to it: the poll starts behind them.
    try {
        m_poller.skipExisting(m_lastChecksum);
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }

    // The file-change notification reads a report as soon as it is written; the tick is the
    // fallback where notification is not in place, and runs while extractions do.
    m_resultWatcher = new QFileSystemWatcher(this);
    if (QDir(m_temporaryFolder).exists())
        m_resultWatcher->addPath(m_temporaryFolder);
    connect(m_resultWatcher, &QFileSystemWatcher::fileChanged, this, &Monitor::schedulePoll);
    connect(m_resultWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        // The result file may have been made again or replaced: its watch goes to the new one.
        m_resultWatcher->removePath(m_poller.path());
        schedulePoll();
    });
    watchResultFile();

    m_pollTimer = new QTimer(this);
    m_pollTimer->setSingleShot(true);
    m_pollTimer->setInterval(kPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &Monitor::pollResults);
    m_pollTimer->start();
}

Monitor::~Monitor()
{
    shutDown();
}

QString Monitor::temporaryFile(std::string_view name) const
{
    return exchangeFilePath(m_temporaryFolder, name);
}

bool Monitor::isPolling() const
{
    return m_pollTimer->isActive();
}

qint64 Monitor::watcherProcessId() const
{
    return m_watcher->processId();
}

void Monitor::showErrorReport(const QString& caption, const QString& text)
{
    // Queued by whoever shows it: the monitor goes on at once.
    emit errorReported(caption, text);
}

void Monitor::appendLog(const QString& line)
{
    appendTextLine(temporaryFile(exchange::kLogName), line);
    emit logLineWritten(line);
}

void Monitor::setOptions(const MonitorOptions& options)
{
    setFolders(options.folders);
    setIncludeSubfolders(options.includeSubfolders);
    // The other folder first: the mode that needs it applies from the next archive on.
    setOtherFolder(options.otherFolder);
    setExtractionMode(options.mode);
    setMoveToTrash(options.moveToTrash);
    setExtractNested(options.extractNested);
    setWatchedKinds(options.kinds);
    setMissingPartWait(options.missingPartWait);
    setNameEncoding(options.nameEncoding);
    setScan(options.scan);
    setCatchUp(options.catchUp);
}

void Monitor::setFolder(const QString& folder)
{
    setFolders({folder});
}

void Monitor::setFolders(const QStringList& folders)
{
    if (folders == this->folders())
        return;
    m_folder = folders.value(0);
    m_moreFolders = folders.mid(1);
    if (m_on)
        restart();
}

void Monitor::setStateFile(const QString& path)
{
    m_catchUp->setStateFile(path);
}

void Monitor::setCatchUp(bool on)
{
    m_catchUp->setEnabled(on);
}

void Monitor::setScan(const ScanChoice& scan)
{
    if (scan == m_scan)
        return;
    m_scan = scan;
    if (m_on)
        restart();
}

void Monitor::setIncludeSubfolders(bool include)
{
    if (include == m_includeSubfolders)
        return;
    m_includeSubfolders = include;
    if (m_on)
        restart();
}

void Monitor::setExtractionMode(ExtractionMode mode)
{
    m_extractions->setExtractionMode(mode);
}

QString Monitor::otherFolder() const
{
    return m_extractions->otherFolder();
}

void Monitor::setOtherFolder(const QString& folder)
{
    m_extractions->setOtherFolder(folder);
}

void Monitor::setNameEncoding(const QString& codePage)
{
    m_extractions->setNameEncoding(codePage);
}

void Monitor::setWatchedKinds(WatchedKinds kinds)
{
    if (kinds == m_kinds)
        return;
    m_kinds = kinds;
    if (m_on)
        restart();
}

void Monitor::setHelper(const HelperProgram& helper)
{
    m_helperPaths[helper.name.toStdString()] = helper.path;
    if (helper.name == qtText(exchange::extractorExecutableName()))
        m_extractions->setExtractor(helper.path);
    setHelperUnusable(helper.name, helper.problem);
}

void Monitor::setHelperUnusable(const QString& helperName, const QString& reason)
{
    if (reason.isEmpty())
        m_unusableHelpers.erase(helperName.toStdString());
    else
        m_unusableHelpers[helperName.toStdString()] = reason;
    if (helperName == qtText(exchange::extractorExecutableName()))
        m_extractions->setExtractorUnusable(reason);
}

Monitor::TurnOnResult Monitor::turnOn(Start start)
{
    if (m_on || m_shutDown)
        return TurnOnResult::On;
    namespace labels = errorlabels::monitorswitch;
    ErrorTrap trap(*this, labels::kHandler, ErrorReportForm::Short);
    bool empty = false;
    trap.step(labels::kCheckFolderChosen, [&] { empty = m_folder.isEmpty(); });
    if (empty)
        return TurnOnResult::NoFolder;
    bool exists = false;
    trap.step(labels::kCheckFoldersExist, [&] {
        exists = std::all_of(m_moreFolders.cbegin(), m_moreFolders.cend(), folderExists) &&
                 folderExists(m_folder);
    });
    if (!exists)
        return TurnOnResult::FolderMissing;
    for (const QString& folder : folders()) {
        if (!folderNameRefusal(folder).isEmpty())
            return TurnOnResult::FolderNameUnusable;
    }

    m_on = true;
    m_resumeNext = start == Start::Resumed;
    emit stateChanged(true);
    trap.step(labels::kLogStarted, [&] {
        appendLog(QStringLiteral("Monitoring Started at") + dateTimeText(m_clock()));
    });
    trap.step(labels::kRestart, [&] { restart(); });
    return TurnOnResult::On;
}

void Monitor::turnOff()
{
    if (!m_on || m_shutDown)
        return;
    namespace labels = errorlabels::monitorswitch;
    ErrorTrap trap(*this, labels::kHandler, ErrorReportForm::Short);
    m_on = false;
    m_restartPending = false;
    emit stateChanged(false);
    trap.step(labels::kWriteStopMarker, [&] {
        writeTextFile(temporaryFile(exchange::kStopMarkerName), qtText(exchange::kStopMarkerText));
    });
    m_watcher->stop();
    m_catchUp->end();
    trap.step(labels::kLogStopped, [&] {
        appendLog(QStringLiteral("Monitoring Stopped at") + dateTimeText(m_clock()));
    });
}

void Monitor::writeStopMarker()
{
    try {
        writeTextFile(temporaryFile(exchange::kStopMarkerName), qtText(exchange::kStopMarkerText));
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
}

void Monitor::restart()
{
    if (m_shutDown)
        return;
    // Never two watchers: the new one starts once the previous one has ended.
    if (m_watcher->isRunning()) {
        m_restartPending = true;
        if (!m_watcher->isStopping()) {
            writeStopMarker();
            m_watcher->stop();
        }
        return;
    }
    restartNow();
}

void Monitor::restartNow()
{
    m_restartPending = false;
    namespace labels = errorlabels::restart;
    ErrorTrap trap(*this, labels::kHandler);

    // The lines the previous watcher wrote are still handled before its file goes.
    pollResults();
    trap.step(labels::kDeleteResults,
              [&] { deleteFileQuietly(temporaryFile(exchange::kResultName)); });
    trap.step(labels::kForgetChecksum, [&] { m_lastChecksum.clear(); });
    trap.step(labels::kDeleteStopMarker,
              [&] { deleteFileQuietly(temporaryFile(exchange::kStopMarkerName)); });
    trap.step(labels::kDeleteWatchList,
              [&] { deleteFileQuietly(temporaryFile(exchange::kWatchListName)); });
    trap.step(labels::kWriteWatchList, [&] {
        QStringList lines;
        m_watchedFolders.clear();
        for (const QString& folder : folders()) {
            lines << QString::fromStdString(
                exchange::formatWatchListLine(folder.toStdString(), m_includeSubfolders));
            m_watchedFolders << folder.toUtf8();
        }
        writeTextFile(temporaryFile(exchange::kWatchListName),
                      lines.join(qtText(exchange::kLineEnd)));
    });
    beginCatchUp();
    trap.step(labels::kLaunchWatcher, [&] { launchWatcher(); });
}

void Monitor::beginCatchUp()
{
    if (!m_on || m_shutDown)
        return;
    CatchUp::Beginning beginning = m_catchUp->begin(
        m_watchedFolders, std::exchange(m_resumeNext, false), settingText(m_kinds));
    m_catchUpArguments = beginning.watcherArguments;
    // Reported to an earlier run and not finished: first of all, extracted again where cut off.
    qsizetype queued = 0;
    for (const CatchUp::Unfinished& archive : beginning.unfinished) {
        if (!pathStatus(archive.path)) // gone meanwhile: nothing to finish
            continue;
        m_catchUp->retake(archive.folder, archive.path);
        m_extractions->enqueue(
            {archive.path,
             archive.folder,
             errorlabels::resultpoll::kLaterReportRow,
             {},
             true,
             m_moveToTrash ? archiveParts(archive.path) : std::vector<ArchivePart>{}});
        ++queued;
    }
    if (queued == 0)
        return;
    try {
        appendLog(QStringLiteral("Resumed at ") + dateTimeText(m_clock()) +
                  QStringLiteral(": %1 %2 not finished when monitoring last ran %3 extracted again")
                      .arg(queued)
                      .arg(queued == 1 ? QStringLiteral("archive") : QStringLiteral("archives"),
                           queued == 1 ? QStringLiteral("is") : QStringLiteral("are")));
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
}

void Monitor::launchWatcher()
{
    // A button press or a folder change may have turned monitoring off meanwhile.
    if (!m_on || m_shutDown)
        return;
    const QString name = qtText(exchange::watcherExecutableName());
    if (const auto unusable = m_unusableHelpers.find(name.toStdString());
        unusable != m_unusableHelpers.end()) {
        onWatcherEnded(unusable->second, false);
        return;
    }
    const QString program = m_helperPaths[name.toStdString()];
    if (program.isEmpty()) {
        onWatcherEnded(QStringLiteral("no program is known for %1").arg(name), false);
        return;
    }
    m_watcher->start(program,
                     WatcherProcess::arguments(QCoreApplication::applicationPid(), m_kinds,
                                               m_missingPartWait, m_scan) +
                         std::exchange(m_catchUpArguments, {}),
                     m_temporaryFolder);
}

void Monitor::onWatcherNotice(const QString& message)
{
    try {
        appendLog(message);
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
    if (m_noticesShown.insert(message).second)
        emit noticeToShow(message);
}

void Monitor::onWatcherEnded(const QString& reason, bool stopAsked)
{
    if (m_shutDown)
        return;
    if (m_restartPending) {
        restartNow();
        return;
    }
    if (!m_on || stopAsked)
        return;

    // Nothing is watched any more: the switch must not claim otherwise.
    m_on = false;
    m_catchUp->end();
    emit stateChanged(false);
    const QString message = QStringLiteral("Monitoring stopped at ") + dateTimeText(m_clock()) +
                            QStringLiteral(": ") + reason;
    try {
        appendLog(message);
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
    emit monitoringStopped(reason, message);
}

void Monitor::schedulePoll()
{
    if (m_pollScheduled || m_shutDown)
        return;
    m_pollScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_pollScheduled = false;
        pollResults();
    });
}

void Monitor::watchResultFile()
{
    // The file itself only: a link would watch whatever it leads to, and the tick goes on.
    const QString path = m_poller.path();
    const QFileInfo file(path);
    if (!m_resultWatcher->files().contains(path) && file.isFile() && !file.isSymLink())
        m_resultWatcher->addPath(path);
}

void Monitor::pollResults()
{
    if (m_shutDown)
        return;
    m_pollTimer->stop();
    namespace labels = errorlabels::resultpoll;
    ErrorTrap trap(*this, labels::kHandler);

    // Only new complete lines come back, so nothing is handled twice and nothing is lost to
    // a report written while an earlier one is being extracted.
    // Watched before it is read: what is appended after the read is then told of.
    watchResultFile();
    const bool firstReport = m_lastChecksum.isEmpty();
    QList<QByteArray> lines;
    trap.step(firstReport ? labels::kFirstPoll : labels::kLaterPoll,
              [&] { lines = m_poller.poll(m_lastChecksum); });
    for (const QByteArray& line : lines)
        trap.step(firstReport ? labels::kFirstTake : labels::kLaterTake,
                  [&] { takeReport(line, firstReport); });
    // Idle with notification in place, nothing wakes the program.
    if (!notificationInPlace() || m_extractions->isBusy() || m_extractions->pendingCount() > 0)
        m_pollTimer->start(kPollIntervalMs);
}

bool Monitor::notificationInPlace() const
{
    // The folder tells of the result file's creation and deletion, the file of its appends.
    const QString path = m_poller.path();
    return m_resultWatcher->directories().contains(m_temporaryFolder) &&
           (m_resultWatcher->files().contains(path) || !pathExists(path));
}

std::optional<QByteArray> Monitor::watchedFolderOf(const QByteArray& path)
{
    // The watcher reports only what lies beneath the folder it was given; any other line was
    // not written by it and is never acted on.
    // Before any watcher of this run, the folder shown is the one reports belong to.
    if (m_watchedFolders.isEmpty())
        m_watchedFolders = {m_folder.toUtf8()};
    const auto beneath =
        std::find_if(m_watchedFolders.cbegin(), m_watchedFolders.cend(),
                     [&](const QByteArray& folder) { return liesBeneath(path, folder); });
    if (beneath != m_watchedFolders.cend())
        return *beneath;
    const QString line = QStringLiteral("Report ignored at ") + dateTimeText(m_clock()) +
                         QStringLiteral(": ") + displayArchivePath(path) +
                         QStringLiteral(" is not in the watched folder ") +
                         displayPath(m_watchedFolders.join(QByteArrayLiteral(", ")));
    appendLog(line);
    return std::nullopt;
}

void Monitor::takeReport(const QByteArray& path, bool firstReport)
{
    const std::optional<QByteArray> watchedFolder = watchedFolderOf(path);
    if (!watchedFolder)
        return;
    ExtractionJob job{path,
                      *watchedFolder,
                      firstReport ? errorlabels::resultpoll::kFirstReportRow
                                  : errorlabels::resultpoll::kLaterReportRow,
                      {},
                      false,
                      {}};
    // A set that lacks a part is reported by that part; it fails under its first part.
    if (const auto missing = missingSetPart(displayPath(path))) {
        job.archive = missing->firstPart.toUtf8();
        job.failure = missing->reason;
    } else if (m_moveToTrash) {
        // What the watcher saw complete is what may go to the trash later, nothing written
        // since.
        job.parts = archiveParts(job.archive);
    }
    // Taken already by an earlier run (a catch-up finds it again): not twice.
    if (!m_catchUp->take(job.watchedFolder, job.archive))
        return;
    m_extractions->enqueue(std::move(job));
}

void Monitor::takeSkipped(const QByteArray& path, exchange::SkipReason reason)
{
    namespace labels = errorlabels::resultpoll;
    ErrorTrap trap(*this, labels::kHandler);
    const bool firstReport = m_lastChecksum.isEmpty();
    trap.step(firstReport ? labels::kFirstTake : labels::kLaterTake, [&] {
        const std::optional<QByteArray> watchedFolder = watchedFolderOf(path);
        if (!watchedFolder)
            return;
        // A row, a log line and a notification of its own, as any archive that failed; nothing
        // to finish later, so it is not taken into the state.
        m_extractions->enqueue({path,
                                *watchedFolder,
                                firstReport ? labels::kFirstReportRow : labels::kLaterReportRow,
                                notExtractedReason(reason, path),
                                false,
                                {}});
    });
}

void Monitor::onExtractionFinished(ExtractionOutcome outcome)
{
    m_catchUp->finished(outcome.watchedFolder, outcome.reportedPath);
    if (outcome.silent)
        return;
    outcome.finishedAt = m_clock();
    const QString when = dateTimeText(outcome.finishedAt);
    // ZIP archives keep the design's words; the other kinds say "extracted".
    const QString verb = extractionVerb(outcome.archive);
    if (outcome.ok)
        outcome.message = outcome.archive + QStringLiteral(" was %1 at ").arg(verb) + when;
    else if (needsPassword(outcome))
        outcome.message =
            outcome.archive + QStringLiteral(" needs a password: not %1 at ").arg(verb) + when;
    else
        outcome.message = outcome.archive + QStringLiteral(" could not be %1 at ").arg(verb) +
                          when + QStringLiteral(": ") + outcome.reason;
    moveToTrashIfChosen(outcome);

    // The tick's last steps for each line, now run when its extraction has ended.
    ErrorTrap trap(*this, errorlabels::resultpoll::kHandler);
    trap.step(outcome.rowLabels.logLine, [&] { appendLog(outcome.message); });
    emit extractionFinished(outcome);
}

void Monitor::moveToTrashIfChosen(ExtractionOutcome& outcome)
{
    // Only an extraction that wrote everything (status 0): after a failure, or with files
    // kept because names were taken, the archive is still the only whole copy.
    if (!outcome.ok || !m_moveToTrash)
        return;
    const TrashResult result =
        outcome.parts.empty()
            ? TrashResult{false, QStringLiteral("it was reported before moving to the trash "
                                                "was chosen")}
            : moveArchiveToTrash(outcome.parts);
    outcome.trashed = result.moved;
    outcome.trashProblem = result.reason;
    outcome.message += result.moved
                           ? QStringLiteral("; the archive was moved to the trash")
                           : QStringLiteral("; the archive stays where it is: ") + result.reason;
}

void Monitor::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_pollTimer->stop();
    m_restartPending = false;
    // What is queued or running stays unfinished in the state: the next resumed start does it.
    m_catchUp->end();

    // A running extractor is stopped first; the files it was writing never get their names,
    // and a folder made for it and still empty goes.
    m_extractions->terminate();

    // Closing reports nothing and never stops half-way.
    writeStopMarker();
    m_watcher->endNow();
    // One pass of pending events while the stop marker still exists, as closing always had:
    // what was queued before closing runs before the exchange files go.
    letPendingEventsRun();
    for (const std::string_view name : exchange::closingDeletionOrder())
        deleteFileQuietly(temporaryFile(name));
}

} // namespace corvanta::core
