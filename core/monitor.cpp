#include "monitor.h"

#include "exchangefiles.h"
#include "extractionqueue.h"
#include "filehelpers.h"
#include "runtimeerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <sys/stat.h>

namespace corvanta {

namespace {

// Enough for the watcher's reason line.
constexpr qsizetype kWatcherErrorsKept = 4096;

QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// What the watcher's exit status means when it wrote no reason.
QString watcherExitReason(int exitCode)
{
    switch (static_cast<exchange::WatcherExit>(exitCode)) {
    case exchange::WatcherExit::Stopped:
        return QStringLiteral("the watcher found the stop marker");
    case exchange::WatcherExit::WatchListUnusable:
        return QStringLiteral("the watch list names no folder that can be watched");
    case exchange::WatcherExit::WatchedFolderGone:
        return QStringLiteral("the watched folder is gone");
    case exchange::WatcherExit::WatchLimitReached:
        return QStringLiteral("the limit of watched folders (fs.inotify.max_user_watches) "
                              "was reached");
    case exchange::WatcherExit::ReportNotWritten:
        return QStringLiteral("the watcher could not write its result file");
    default:
        return QStringLiteral("the watcher ended with exit status %1").arg(exitCode);
    }
}

// The watcher's last line on standard error, without the program's name in front.
QString watcherReason(const QByteArray& standardError)
{
    const QStringList lines = QString::fromUtf8(standardError).split(u'\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QString text = line->trimmed();
        if (text.isEmpty())
            continue;
        const QString prefix = fromView(exchange::watcherExecutableName()) + QStringLiteral(": ");
        if (text.startsWith(prefix))
            text.remove(0, prefix.size());
        return text;
    }
    return {};
}

// Why the reported path cannot be an archive to open: only a regular file is one, and a FIFO
// would stall every later extraction. Empty when it may be (a missing one is the extractor's
// to report).
QString archiveRefusal(const QByteArray& path)
{
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    return displayPath(path) +
           (S_ISLNK(st.st_mode) ? QStringLiteral(" is a symbolic link; nothing was extracted")
                                : QStringLiteral(" is not a regular file; nothing was extracted"));
}

// What the extractor reads with --args-stdin: each argument ended by a NUL byte, so any bytes
// of a name arrive unchanged.
QByteArray argumentsOnStandardInput(const QList<QByteArray>& arguments)
{
    QByteArray bytes;
    for (const QByteArray& argument : arguments) {
        bytes += argument;
        bytes += '\0';
    }
    return bytes;
}

} // namespace

QString folderNameRefusal(const QString& folder)
{
    if (!folder.contains(u'\n') && !folder.contains(u'\r'))
        return {};
    QString shown = folder;
    shown.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
    return QStringLiteral("The folder \"%1\" cannot be watched: its name holds a line break. "
                          "Please select another folder.")
        .arg(shown);
}

QString displayPath(const QByteArray& path)
{
    return QString::fromUtf8(path);
}

Monitor::Monitor(QString temporaryFolder, Clock clock, QObject* parent)
    : QObject(parent), m_temporaryFolder(std::move(temporaryFolder)), m_clock(std::move(clock)),
      m_poller(temporaryFile(exchange::kResultName))
{
    qRegisterMetaType<ExtractionOutcome>();

    m_extractions = new ExtractionQueue(this);
    m_extractions->setStarter([this](const QString& archive) { startExtraction(archive); });
    m_extractions->setDestinationOf(
        [this](const QString& archive) { return foreseenDestination(archive); });
    connect(m_extractions, &ExtractionQueue::finished, this, &Monitor::onExtractionFinished);
    connect(m_extractions, &ExtractionQueue::progress, this, &Monitor::extractionProgress);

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

    m_watcherKillTimer = new QTimer(this);
    m_watcherKillTimer->setSingleShot(true);
    m_watcherKillTimer->setInterval(kWatcherStopWaitMs);
    connect(m_watcherKillTimer, &QTimer::timeout, this, [this] {
        if (m_watcher)
            m_watcher->kill();
    });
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
    return m_watcher ? m_watcher->processId() : 0;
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

void Monitor::setFolder(const QString& folder)
{
    if (folder == m_folder)
        return;
    m_folder = folder;
    if (m_on)
        restart();
}

void Monitor::setLooking(const LookingChoice& looking)
{
    if (looking == m_looking)
        return;
    m_looking = looking;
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
    m_mode = mode;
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
    setHelperUnusable(helper.name, helper.problem);
}

void Monitor::setHelperUnusable(const QString& helperName, const QString& reason)
{
    if (reason.isEmpty())
        m_unusableHelpers.erase(helperName.toStdString());
    else
        m_unusableHelpers[helperName.toStdString()] = reason;
}

Monitor::TurnOnResult Monitor::turnOn()
{
    if (m_on || m_shutDown)
        return TurnOnResult::On;
    ErrorTrap trap(*this, QStringLiteral("PushButton3_Click"), ErrorReportForm::Short);
    bool empty = false;
    trap.step(102, [&] { empty = m_folder.isEmpty(); });
    if (empty)
        return TurnOnResult::NoFolder;
    bool exists = false;
    trap.step(104, [&] { exists = folderExists(m_folder); });
    if (!exists)
        return TurnOnResult::FolderMissing;
    if (!folderNameRefusal(m_folder).isEmpty())
        return TurnOnResult::FolderNameUnusable;

    m_on = true;
    emit stateChanged(true);
    trap.step(
        110, [&] { appendLog(QStringLiteral("Monitoring Started at") + dateTimeText(m_clock())); });
    trap.step(112, [&] { restart(); });
    return TurnOnResult::On;
}

void Monitor::turnOff()
{
    if (!m_on || m_shutDown)
        return;
    ErrorTrap trap(*this, QStringLiteral("PushButton3_Click"), ErrorReportForm::Short);
    m_on = false;
    m_restartPending = false;
    emit stateChanged(false);
    trap.step(120, [&] {
        writeTextFile(temporaryFile(exchange::kStopMarkerName),
                      fromView(exchange::kStopMarkerText));
    });
    stopWatcher();
    trap.step(
        122, [&] { appendLog(QStringLiteral("Monitoring Stopped at") + dateTimeText(m_clock())); });
}

void Monitor::restart()
{
    // Never two watchers: the new one starts once the previous one has ended.
    if (m_watcher) {
        m_restartPending = true;
        if (!m_watcherStopRequested) {
            try {
                writeTextFile(temporaryFile(exchange::kStopMarkerName),
                              fromView(exchange::kStopMarkerText));
            } catch (const std::exception& error) {
                qWarning("%s", error.what());
            }
            stopWatcher();
        }
        return;
    }
    restartNow();
}

void Monitor::restartNow()
{
    m_restartPending = false;
    ErrorTrap trap(*this, QStringLiteral("RestartMonitor"));

    // The lines the previous watcher wrote are still handled before its file goes.
    pollResults();
    trap.step(100, [&] { deleteFileQuietly(temporaryFile(exchange::kResultName)); });
    trap.step(102, [&] { m_lastChecksum.clear(); });
    trap.step(108, [&] { deleteFileQuietly(temporaryFile(exchange::kStopMarkerName)); });
    trap.step(110, [&] { deleteFileQuietly(temporaryFile(exchange::kWatchListName)); });
    trap.step(112, [&] {
        const std::string line =
            exchange::formatWatchListLine(m_folder.toStdString(), m_includeSubfolders);
        writeTextFile(temporaryFile(exchange::kWatchListName), QString::fromStdString(line));
        m_watchedFolder = m_folder.toUtf8();
    });
    trap.step(118, [&] { launchWatcher(); });
}

void Monitor::launchWatcher()
{
    // A button press or a folder change may have turned monitoring off meanwhile.
    if (!m_on || m_shutDown)
        return;
    const QString name = fromView(exchange::watcherExecutableName());
    if (const auto unusable = m_unusableHelpers.find(name.toStdString());
        unusable != m_unusableHelpers.end()) {
        onWatcherEnded(nullptr, unusable->second);
        return;
    }
    const QString program = m_helperPaths[name.toStdString()];
    if (program.isEmpty()) {
        onWatcherEnded(nullptr, QStringLiteral("no program is known for %1").arg(name));
        return;
    }

    auto* process = new QProcess(this);
    m_watcher = process;
    m_watcherErrors.clear();
    m_watcherStopRequested = false;
    process->setProgram(program);
    // Ends by itself within moments of this program ending in any way.
    process->setArguments(QStringList{fromView(exchange::kFrontEndOption),
                                      QString::number(QCoreApplication::applicationPid()),
                                      fromView(exchange::kTypesOption), settingText(m_kinds),
                                      fromView(exchange::kMissingPartOption),
                                      QString::number(m_missingPartWait.count())} +
                          watcherLookingArguments(m_looking));
    process->setWorkingDirectory(m_temporaryFolder);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());

    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        if (m_watcher != process)
            return;
        m_watcherErrors += process->readAllStandardError();
        takeWatcherNotices();
        if (m_watcherErrors.size() > kWatcherErrorsKept)
            m_watcherErrors = m_watcherErrors.right(kWatcherErrorsKept);
    });
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                if (m_watcher != process)
                    return;
                m_watcherErrors += process->readAllStandardError();
                takeWatcherNotices();
                QString reason = watcherReason(m_watcherErrors);
                if (reason.isEmpty())
                    reason = status == QProcess::CrashExit
                                 ? QStringLiteral("the watcher ended abnormally")
                                 : watcherExitReason(exitCode);
                onWatcherEnded(process, reason);
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || m_watcher != process)
            return;
        onWatcherEnded(process, QStringLiteral("the watcher %1 could not be started: %2")
                                    .arg(process->program(), process->errorString()));
    });
    process->start();
}

void Monitor::takeWatcherNotices()
{
    // Whole lines only; a notice is never the reason for an end.
    const QByteArray prefix(exchange::kWatcherNoticePrefix.data(),
                            qsizetype(exchange::kWatcherNoticePrefix.size()));
    QByteArray kept;
    qsizetype start = 0;
    for (qsizetype end; (end = m_watcherErrors.indexOf('\n', start)) >= 0; start = end + 1) {
        const QByteArray line = m_watcherErrors.mid(start, end + 1 - start);
        if (!line.startsWith(prefix)) {
            kept += line;
            continue;
        }
        const QString message = QString::fromUtf8(line.mid(prefix.size())).trimmed();
        try {
            appendLog(message);
        } catch (const std::exception& error) {
            qWarning("%s", error.what());
        }
        if (m_noticesShown.insert(message).second)
            emit noticeToShow(message);
    }
    m_watcherErrors = kept + m_watcherErrors.mid(start);
}

void Monitor::stopWatcher()
{
    // The stop marker has been written; a watcher that does not end soon is ended.
    if (!m_watcher)
        return;
    m_watcherStopRequested = true;
    if (m_watcher->state() == QProcess::NotRunning) {
        onWatcherEnded(m_watcher, {});
        return;
    }
    m_watcherKillTimer->start();
}

void Monitor::onWatcherEnded(QProcess* process, const QString& reason)
{
    const bool expected = m_watcherStopRequested || !process;
    if (process) {
        process->disconnect(this);
        process->deleteLater();
        m_watcher = nullptr;
        m_watcherKillTimer->stop();
        m_watcherStopRequested = false;
    }
    if (m_shutDown)
        return;
    if (m_restartPending) {
        restartNow();
        return;
    }
    if (!m_on || (expected && process))
        return;

    // Nothing is watched any more: the switch must not claim otherwise.
    m_on = false;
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
    ErrorTrap trap(*this, QStringLiteral("Timer1_Timer"));

    // Only new complete lines come back, so nothing is handled twice and nothing is lost to
    // a report written while an earlier one is being extracted.
    // Watched before it is read: what is appended after the read is then told of.
    watchResultFile();
    const bool firstReport = m_lastChecksum.isEmpty();
    QList<QByteArray> lines;
    trap.step(firstReport ? 108 : 132, [&] { lines = m_poller.poll(m_lastChecksum); });
    for (const QByteArray& line : lines)
        trap.step(firstReport ? 118 : 140, [&] { takeReport(line, firstReport); });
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

void Monitor::takeReport(const QByteArray& path, bool firstReport)
{
    // The watcher reports only what lies beneath the folder it was given; any other line was
    // not written by it and is never acted on.
    // Before any watcher of this run, the folder shown is the one reports belong to.
    if (m_watchedFolder.isEmpty())
        m_watchedFolder = m_folder.toUtf8();
    if (!liesBeneath(path, m_watchedFolder)) {
        const QString line = QStringLiteral("Report ignored at ") + dateTimeText(m_clock()) +
                             QStringLiteral(": ") + displayPath(path) +
                             QStringLiteral(" is not in the watched folder ") +
                             displayPath(m_watchedFolder);
        appendLog(line);
        return;
    }
    // A set that lacks a part is reported by that part; it fails under its first part.
    QByteArray reported = path;
    if (const auto missing = missingSetPart(displayPath(path))) {
        m_incompleteSets[missing->firstPart] = missing->reason;
        reported = missing->firstPart.toUtf8();
    }
    QueuedReport queued;
    queued.path = reported;
    queued.watchedFolder = m_watchedFolder;
    queued.rowLabel = firstReport ? 120 : 142;
    m_queued.push_back(std::move(queued));
    m_extractions->enqueue(displayPath(reported));
}

void Monitor::startExtraction(const QString& archivePath)
{
    ErrorTrap trap(*this, QStringLiteral("UnzipFile"));
    // Another may still be running: this one is the first report not started yet.
    const auto next = std::find_if(m_queued.begin(), m_queued.end(),
                                   [](const QueuedReport& report) { return !report.started; });
    if (next == m_queued.end() || displayPath(next->path) != archivePath) {
        m_extractions->fail(archivePath, QStringLiteral("the report of this archive was lost"));
        return;
    }
    QueuedReport& queued = *next;
    queued.started = true;
    const QByteArray archive = queued.path;
    const QByteArray watchedFolder = queued.watchedFolder;

    if (const auto incomplete = m_incompleteSets.find(archivePath);
        incomplete != m_incompleteSets.end()) {
        const QString reason = incomplete->second;
        m_incompleteSets.erase(incomplete);
        m_extractions->fail(archivePath, reason);
        return;
    }
    if (const QString refusal = archiveRefusal(archive); !refusal.isEmpty()) {
        m_extractions->fail(archivePath, refusal);
        return;
    }

    // The options are read when the archive's turn comes.
    const ExtractionMode mode = m_mode;
    QByteArray destination;
    if (mode != ExtractionMode::None)
        trap.step(mode == ExtractionMode::NewSubfolder ? 102 : 108,
                  [&] { destination = extractionDestination(archive, mode); });
    queued.destination = displayPath(destination);
    bool linked = false;
    if (destination.isEmpty())
        trap.step(110, [&] { createFolder(QString()); }); // names what is missing
    else
        trap.step(110, [&] {
            // Made or used only as a real folder beneath the watched one: a link planted there
            // fails this archive alone.
            switch (queued.folder.open(watchedFolder, destination,
                                       mode == ExtractionMode::NewSubfolder)) {
            case DestinationFolder::Outcome::Opened:
                break;
            case DestinationFolder::Outcome::SymbolicLink:
            case DestinationFolder::Outcome::Outside:
                linked = true;
                break;
            case DestinationFolder::Outcome::CannotOpen:
                throw RuntimeError(queued.folder.reason());
            }
        });
    if (linked) {
        // A copy: the report of this archive forgets the folder it names.
        const QString reason = queued.folder.reason();
        m_extractions->fail(archivePath, reason);
        return;
    }

    const QString extractor = fromView(exchange::extractorExecutableName());
    if (const auto unusable = m_unusableHelpers.find(extractor.toStdString());
        unusable != m_unusableHelpers.end()) {
        m_extractions->fail(archivePath, unusable->second);
        return;
    }
    if (m_helperPaths[extractor.toStdString()].isEmpty()) {
        m_extractions->fail(archivePath,
                            QStringLiteral("no program is known for %1").arg(extractor));
        return;
    }

    ExtractionCommand command;
    command.archive = archivePath;
    command.destination = queued.destination;
    trap.step(116, [&] { command.program = m_helperPaths[extractor.toStdString()]; });
    trap.step(118, [&] {
        // Arguments travel as bytes on standard input: a process's argument list is text here
        // and would change a name that is not UTF-8. The extractor opens the destination from
        // the watched folder again without following a link.
        command.arguments = {QStringLiteral("--args-stdin"), QStringLiteral("--progress")};
        command.standardInput =
            argumentsOnStandardInput({archive, QByteArrayLiteral("-d"), destination,
                                      QByteArrayLiteral("--beneath"), watchedFolder});
    });
    trap.step(124, [&] { m_extractions->run(command); });
}

QString Monitor::foreseenDestination(const QString& archive) const
{
    // What startExtraction will choose for the next report, made of the same bytes and mode.
    const auto next = std::find_if(m_queued.begin(), m_queued.end(),
                                   [](const QueuedReport& report) { return !report.started; });
    if (next == m_queued.end() || displayPath(next->path) != archive ||
        m_mode == ExtractionMode::None)
        return {};
    try {
        return displayPath(extractionDestination(next->path, m_mode));
    } catch (const std::exception&) {
        return {};
    }
}

void Monitor::onExtractionFinished(const QString& archive, bool ok, const QString& reason)
{
    // Told of in the order reported, so it is the first report.
    QueuedReport done;
    if (!m_queued.empty()) {
        done = std::move(m_queued.front());
        m_queued.pop_front();
    }
    ExtractionOutcome outcome;
    outcome.archive = archive;
    outcome.destination = done.destination;
    outcome.ok = ok;
    outcome.reason = reason;
    outcome.rowLabel = done.rowLabel;
    if (ok) {
        outcome.fileCount = m_extractions->lastFileCount();
        if (done.folder.created())
            outcome.byteCount = done.folder.bytesBelow();
    }
    // A folder made for this archive and left empty by a failure would only mislead.
    if (!ok)
        done.folder.removeIfCreatedAndEmpty();

    outcome.finishedAt = m_clock();
    const QString when = dateTimeText(outcome.finishedAt);
    // ZIP archives keep the design's words; the other kinds say "extracted".
    const QString verb = extractionVerb(archive);
    outcome.message = ok ? archive + QStringLiteral(" was %1 at ").arg(verb) + when
                         : archive + QStringLiteral(" could not be %1 at ").arg(verb) + when +
                               QStringLiteral(": ") + reason;

    // The tick's last steps for each line, now run when its extraction has ended.
    ErrorTrap trap(*this, QStringLiteral("Timer1_Timer"));
    trap.step(outcome.rowLabel + 2, [&] { appendLog(outcome.message); });
    emit extractionFinished(outcome);
}

void Monitor::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_pollTimer->stop();
    m_restartPending = false;

    // A running extractor is stopped first; the files it was writing never get their names.
    m_extractions->terminate();
    // A folder made for a stopped archive and still empty would claim an extraction.
    for (QueuedReport& report : m_queued)
        report.folder.removeIfCreatedAndEmpty();
    m_queued.clear();
    m_incompleteSets.clear();

    try {
        writeTextFile(temporaryFile(exchange::kStopMarkerName),
                      fromView(exchange::kStopMarkerText));
    } catch (const std::exception& error) {
        // Closing reports nothing and never stops half-way.
        qWarning("%s", error.what());
    }
    if (m_watcher) {
        QProcess* const watcher = m_watcher;
        m_watcher = nullptr;
        watcher->disconnect(this);
        if (!watcher->waitForFinished(kWatcherStopWaitMs)) {
            watcher->kill();
            watcher->waitForFinished(kWatcherStopWaitMs);
        }
        delete watcher;
    }
    for (const std::string_view name : exchange::closingDeletionOrder())
        deleteFileQuietly(temporaryFile(name));
}

} // namespace corvanta
