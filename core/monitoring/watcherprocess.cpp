/*
 * Runs the watcher as a child process and turns its end into an ended() signal with a reason.
 * m_process marks the current run: start() sets it, the handlers act only while it still names
 * their process, and finish() or endNow() clears it. While the watcher runs, its standard error is
 * sorted line by line into signals, and what remains serves as the reason. Neither stop() nor
 * endNow() tells the watcher to stop; they only limit the wait, so the stop marker has to be
 * written first.
 */
#include "watcherprocess.h"

#include "exchangefiles.h"
#include "qttext.h"
#include "runandwait.h"
#include "terminationrequest.h"

#include <QProcess>
#include <QTimer>

namespace corvanta::core {

namespace {

// Enough for the watcher's reason line.
constexpr qsizetype kErrorsKept = 4096;

// The watcher's last line on standard error, without the program's name in front.
QString watcherReason(const QByteArray& standardError)
{
    const QStringList lines = QString::fromUtf8(standardError).split(u'\n');
    // Searched from the end, skipping blank lines, because the last thing the watcher said
    // explains its end best.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QString text = line->trimmed();
        if (text.isEmpty())
            continue;
        const QString prefix = qtText(exchange::watcherExecutableName()) + QStringLiteral(": ");
        if (text.startsWith(prefix))
            text.remove(0, prefix.size());
        return text;
    }
    return {};
}

} // namespace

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

QStringList WatcherProcess::arguments(qint64 frontEndProcessId, WatchedKinds kinds,
                                      std::chrono::seconds missingPartWait, const ScanChoice& scan)
{
    return QStringList{
               qtText(exchange::kFrontEndOption),    QString::number(frontEndProcessId),
               qtText(exchange::kTypesOption),       settingText(kinds),
               qtText(exchange::kMissingPartOption), QString::number(missingPartWait.count())} +
           watcherScanArguments(scan);
}

WatcherProcess::WatcherProcess(QObject* parent) : QObject(parent)
{
    m_killTimer = new QTimer(this);
    m_killTimer->setSingleShot(true);
    m_killTimer->setInterval(kStopWait);
    connect(m_killTimer, &QTimer::timeout, this, [this] {
        if (m_process)
            m_process->kill();
    });
}

WatcherProcess::~WatcherProcess()
{
    endNow();
}

qint64 WatcherProcess::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void WatcherProcess::start(const QString& program, const QStringList& arguments,
                           const QString& workingFolder)
{
    if (m_process) {
        qWarning("A watcher runs already");
        return;
    }
    auto* process = new QProcess(this);
    // Set before the process starts: a failure may be signalled from within QProcess::start(), and
    // the handler ignores a process that is not m_process.
    m_process = process;
    m_errors.clear();
    m_stopRequested = false;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setWorkingDirectory(workingFolder);
    process->setStandardInputFile(QProcess::nullDevice());
    // Nothing here reads standard output, so it is discarded instead of piling up in QProcess;
    // standard error stays a pipe.
    process->setStandardOutputFile(QProcess::nullDevice());

    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        if (m_process == process)
            takeStandardError();
    });
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                if (m_process != process)
                    return;
                // The last output may arrive together with the end, so it is collected before the
                // reason is looked for.
                takeStandardError();
                QString reason = watcherReason(m_errors);
                if (reason.isEmpty())
                    reason = status == QProcess::CrashExit
                                 ? QStringLiteral("the watcher ended abnormally")
                                 : watcherExitReason(exitCode);
                // A stop sent to the whole group may reach the watcher before this program:
                // its own request, still on the way, is the one that counts.
                if (status == QProcess::CrashExit && isTerminationSignal(exitCode) &&
                    !m_stopRequested) {
                    // During this grace the process is over but m_process is still set, so
                    // isRunning() stays true and start() refuses. A stop() in the meantime
                    // finishes the run itself; the timer may still fire before deleteLater() takes
                    // effect, hence the check.
                    QTimer::singleShot(kGroupTerminationGrace, process, [this, process, reason] {
                        if (m_process == process)
                            finish(reason);
                    });
                    return;
                }
                finish(reason);
            });
    // Other errors are left alone: a crash is followed by finished(), whereas a process that
    // failed to start never emits it.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || m_process != process)
            return;
        finish(QStringLiteral("the watcher %1 could not be started: %2")
                   .arg(process->program(), process->errorString()));
    });
    process->start();
}

// Between calls m_errors holds lines that were not announced, then perhaps the start of an
// unfinished one. Announced lines leave the buffer, so the next call does not emit them again.
void WatcherProcess::takeStandardError()
{
    m_errors += m_process->readAllStandardError();
    // Whole lines only; a notice is never the reason for an end.
    const QByteArray prefix(exchange::kWatcherNoticePrefix.data(),
                            qsizetype(exchange::kWatcherNoticePrefix.size()));
    QByteArray kept;
    qsizetype start = 0;
    for (qsizetype end; (end = m_errors.indexOf('\n', start)) >= 0; start = end + 1) {
        // The line keeps its line feed, which catchUpSummaryReceived() therefore passes on, while
        // a notice is trimmed.
        const QByteArray line = m_errors.mid(start, end + 1 - start);
        if (line.startsWith(QByteArrayView(exchange::kWatcherCatchUpPrefix.data(),
                                           qsizetype(exchange::kWatcherCatchUpPrefix.size())))) {
            emit catchUpSummaryReceived(line);
            continue;
        }
        if (const auto skipped =
                exchange::parseSkipLine(std::string_view(line.constData(), size_t(line.size())))) {
            emit itemSkipped(QByteArray::fromStdString(skipped->path), skipped->reason);
            continue;
        }
        if (!line.startsWith(prefix)) {
            kept += line;
            continue;
        }
        emit noticeReceived(QString::fromUtf8(line.mid(prefix.size())).trimmed());
    }
    // The unfinished rest goes back behind the kept lines: after "first\nsec", "first\n" is kept
    // and "sec" waits for its remaining bytes.
    m_errors = kept + m_errors.mid(start);
    // The front is dropped, not the end, since watcherReason() wants the last line.
    if (m_errors.size() > kErrorsKept)
        m_errors = m_errors.right(kErrorsKept);
}

void WatcherProcess::stop()
{
    if (!m_process)
        return;
    m_stopRequested = true;
    // The process is over but its end was held back by the grace in the finished() handler. No
    // further signal would report it, so the end is told here, with no reason because the stop was
    // asked for.
    if (m_process->state() == QProcess::NotRunning) {
        finish({});
        return;
    }
    m_killTimer->start();
}

// Every path that emits ended() comes through here. The members are reset before the signal, so a
// slot may call start() at once, and the kill timer is stopped lest it hit that next watcher. The
// process is deleted later because this may run inside one of its own signals.
void WatcherProcess::finish(const QString& reason)
{
    const bool stopAsked = m_stopRequested;
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
    m_killTimer->stop();
    m_stopRequested = false;
    emit ended(reason, stopAsked);
}

void WatcherProcess::endNow()
{
    if (!m_process)
        return;
    // Detached and disconnected before the wait, so that an end seen during it reaches no handler
    // and ended() is not emitted.
    QProcess* const process = m_process;
    m_process = nullptr;
    m_killTimer->stop();
    m_stopRequested = false;
    process->disconnect(this);
    // Blocks the caller: one kStopWait for the watcher to end by itself, then another after the
    // kill.
    if (!waitForProcessEnd(*process, kStopWait)) {
        process->kill();
        waitForProcessEnd(*process, kStopWait);
    }
    // Deleted directly, as deleteLater() would need an event loop that may no longer run at
    // closing.
    delete process;
}

} // namespace corvanta::core
