#include "extractionqueue.h"

#include "processactivity.h"
#include "runandwait.h"

#include <QDirIterator>
#include <QRegularExpression>

namespace corvanta {

namespace {

// Enough for the extractor's summary line; a hostile archive can make it write a line per
// entry, of which only the last counts.
constexpr qsizetype kStandardErrorKept = 16 * 1024;
constexpr int kStopWaitMs = 3000;
// A progress line is short; anything longer without a line end is not one.
constexpr qsizetype kProgressLineMax = 256;

// Whether path is folder or lies beneath it.
bool isAtOrBeneath(const QString& path, const QString& folder)
{
    return path == folder ||
           (path.startsWith(folder) && (folder.endsWith(u'/') || path.at(folder.size()) == u'/'));
}

} // namespace

struct ExtractionQueue::Current
{
    Pending job;
    QString destinationFolder; // as foreseen before it started; empty when unknown
    std::shared_ptr<ExtractionRecord> record;
    QProcess* process = nullptr;
    ExtractorWatchdog* watchdog = nullptr;
    QString archiveArgument;
    QString destination;
    QByteArray standardError;
    QByteArray standardOutput;  // its tail, for the summary line
    QByteArray progressPending; // an unfinished progress line
    bool stalled = false;       // ended by the watchdog
    // Ended, waiting for those reported before it to be told of.
    bool ended = false;
    bool ok = false;
    QString reason;
    qint64 fileCount = -1;
};

ExtractionQueue::ExtractionQueue(QObject* parent)
    : QObject(parent), m_watchdog(new ExtractorWatchdog(this))
{
}

ExtractionQueue::~ExtractionQueue()
{
    terminate();
}

qint64 ExtractionQueue::runningProcessId() const
{
    for (const auto& job : m_running) {
        if (!job->ended && job->process)
            return job->process->processId();
    }
    return 0;
}

void ExtractionQueue::enqueue(const QString& archive)
{
    // Placed now, while the extraction that may have written it is still remembered as recent.
    m_pending.push_back({archive, m_nesting.parentOf(archive)});
    scheduleNext();
}

void ExtractionQueue::scheduleNext()
{
    if (m_nextScheduled || m_pending.empty())
        return;
    m_nextScheduled = true;
    // Queued, so the caller (a tick, or the report of the previous archive) finishes first.
    QMetaObject::invokeMethod(this, &ExtractionQueue::startNext, Qt::QueuedConnection);
}

bool ExtractionQueue::nextMayStart(const QString& destination) const
{
    if (m_running.empty())
        return true;
    if (destination.isEmpty() || qsizetype(m_running.size()) >= kMaxAhead)
        return false;
    int running = 0;
    const QString& archive = m_pending.front().archive;
    for (const auto& job : m_running) {
        running += job->ended ? 0 : 1;
        // Neither writes where the other writes or reads, ended ones included: the report of
        // an ended one still counts what its folder holds.
        if (job->destinationFolder.isEmpty() ||
            isAtOrBeneath(destination, job->destinationFolder) ||
            isAtOrBeneath(job->destinationFolder, destination) ||
            isAtOrBeneath(archive, job->destinationFolder) ||
            isAtOrBeneath(job->job.archive, destination))
            return false;
    }
    return running < kMaxRunning;
}

void ExtractionQueue::startNext()
{
    m_nextScheduled = false;
    if (m_pending.empty() || m_starting)
        return;
    const QString destination =
        m_destinationOf ? m_destinationOf(m_pending.front().archive) : QString();
    if (!nextMayStart(destination))
        return; // the end of a running one schedules the next again
    m_running.push_back(std::make_unique<Current>());
    Current* const mine = m_running.back().get();
    mine->job = std::move(m_pending.front());
    mine->destinationFolder = destination;
    m_pending.pop_front();
    // Another may start beside this one.
    scheduleNext();

    const QString refusal = m_nesting.refusal(mine->job.archive, mine->job.parent);
    if (!refusal.isEmpty()) {
        complete(mine, false, refusal);
        return;
    }
    m_starting = mine;
    if (m_starter)
        m_starter(mine->job.archive);
    const bool stillHere = m_starting == mine;
    m_starting = nullptr;
    // The starter may show a message box, during which the queue can be stopped.
    if (stillHere && !mine->process && !mine->ended)
        complete(mine, false, QStringLiteral("the extractor was not started"));
}

ExtractionQueue::Current* ExtractionQueue::jobOf(const QProcess* process) const
{
    for (const auto& job : m_running) {
        if (job->process == process && !job->ended)
            return job.get();
    }
    return nullptr;
}

void ExtractionQueue::run(const ExtractionCommand& command)
{
    if (!m_starting || m_starting->process || m_starting->job.archive != command.archive) {
        qWarning("Extraction of \"%s\" is not due now", qUtf8Printable(command.archive));
        return;
    }
    Current& current = *m_starting;
    current.record = m_nesting.begin(command.archive, command.destination, current.job.parent);
    // The extractor names the archive in front of its reason as it was given.
    current.archiveArgument =
        command.standardInput.isEmpty() ? command.arguments.value(0) : command.archive;
    current.destination = command.destination;

    auto* process = new QProcess(this);
    current.process = process;
    auto* watchdog = new ExtractorWatchdog(this);
    current.watchdog = watchdog;
    watchdog->setStallLimit(m_watchdog->stallLimit());
    connect(watchdog, &ExtractorWatchdog::stalled, this, [this, process] {
        Current* const job = jobOf(process);
        if (!job)
            return;
        // Its files being written have no names yet: killing it leaves none half-written.
        job->stalled = true;
        process->kill();
    });
    process->setProgram(command.program);
    process->setArguments(command.arguments);
    if (command.standardInput.isEmpty())
        process->setStandardInputFile(QProcess::nullDevice());

    // Only the summary line is of interest in what is kept; progress lines are taken as they come.
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        Current* const job = jobOf(process);
        if (!job)
            return;
        const QByteArray output = process->readAllStandardOutput();
        QByteArray& kept = job->standardOutput;
        kept += output;
        if (kept.size() > kStandardErrorKept)
            kept = kept.right(kStandardErrorKept);
        QByteArray& pending = job->progressPending;
        pending += output;
        qsizetype start = 0;
        std::optional<std::pair<qint64, qint64>> latest;
        for (qsizetype end = pending.indexOf('\n'); end >= 0;
             start = end + 1, end = pending.indexOf('\n', start)) {
            if (const auto parsed = parseProgressLine(pending.mid(start, end - start)))
                latest = parsed;
        }
        pending.remove(0, start);
        if (pending.size() > kProgressLineMax)
            pending.clear();
        // Only the newest counts when several lines arrive at once; only the one to be told
        // of next shows its progress.
        if (latest) {
            job->watchdog->noteProgress(latest->first);
            if (runningProcessId() == process->processId())
                emit progress(job->job.archive, latest->first, latest->second);
        }
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        Current* const job = jobOf(process);
        if (!job)
            return;
        QByteArray& kept = job->standardError;
        kept += process->readAllStandardError();
        if (kept.size() > kStandardErrorKept)
            kept = kept.right(kStandardErrorKept);
    });
    connect(
        process, &QProcess::finished, this,
        [this, process](int exitCode, QProcess::ExitStatus status) {
            Current* const job = jobOf(process);
            if (!job)
                return;
            job->standardError += process->readAllStandardError();
            job->standardOutput += process->readAllStandardOutput();
            job->watchdog->stop();
            if (job->stalled) {
                const auto seconds =
                    std::chrono::duration_cast<std::chrono::seconds>(job->watchdog->stallLimit());
                processEnded(job, false,
                             QStringLiteral("stopped: the decoder made no progress for %1 "
                                            "seconds")
                                 .arg(seconds.count()));
            } else if (status == QProcess::CrashExit) {
                // On a crash the exit code is the signal's number.
                processEnded(
                    job, false,
                    QStringLiteral("the extractor crashed (%1)").arg(signalName(exitCode)));
            } else if (exitCode == 0) {
                processEnded(job, true, {});
            } else {
                processEnded(job, false,
                             extractorReason(job->standardError, job->archiveArgument, exitCode));
            }
        });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, program = command.program](QProcess::ProcessError error) {
                Current* const job = jobOf(process);
                if (error != QProcess::FailedToStart || !job)
                    return;
                const int number = startErrorNumber(program);
                processEnded(job, false,
                             QStringLiteral("the extractor could not be started (error %1: %2)")
                                 .arg(startErrorResult(number))
                                 .arg(process->errorString()));
            });
    connect(process, &QProcess::started, this, [this, process] {
        if (Current* const job = jobOf(process))
            job->watchdog->start(process->processId());
    });
    process->start();
    if (!command.standardInput.isEmpty()) {
        // Kept until the process takes it; closing ends the list.
        process->write(command.standardInput);
        process->closeWriteChannel();
    }
}

void ExtractionQueue::fail(const QString& archive, const QString& reason)
{
    if (!m_starting || m_starting->process || m_starting->job.archive != archive)
        return;
    complete(m_starting, false, reason);
}

void ExtractionQueue::processEnded(Current* job, bool ok, const QString& reason)
{
    complete(job, ok, reason);
}

void ExtractionQueue::complete(Current* job, bool ok, const QString& reason)
{
    if (job == m_starting)
        m_starting = nullptr;
    job->ended = true;
    job->ok = ok;
    job->reason = reason;
    job->fileCount = ok ? extractorFileCount(job->standardOutput) : -1;
    if (job->watchdog) {
        job->watchdog->stop();
        job->watchdog->deleteLater();
        job->watchdog = nullptr;
    }
    if (job->record)
        m_nesting.end(job->record);
    if (job->process) {
        job->process->disconnect(this);
        job->process->deleteLater();
        job->process = nullptr;
    }
    // The next one starts only after the report of this one.
    scheduleNext();
    tellEnded();
}

void ExtractionQueue::tellEnded()
{
    // In the order reported: an ended one waits for those before it. A receiver may stop the
    // queue, which empties it.
    while (!m_running.empty() && m_running.front()->ended) {
        const std::unique_ptr<Current> done = std::move(m_running.front());
        m_running.pop_front();
        m_lastFileCount = done->fileCount;
        emit finished(done->job.archive, done->ok, done->reason);
    }
}

void ExtractionQueue::terminate()
{
    m_pending.clear();
    m_starting = nullptr;
    std::deque<std::unique_ptr<Current>> stopped;
    stopped.swap(m_running);
    for (const auto& job : stopped) {
        if (job->watchdog)
            job->watchdog->stop();
        QProcess* const process = job->process;
        if (!process)
            continue;
        process->disconnect(this);
        const qint64 processId = process->processId();
        if (process->state() != QProcess::NotRunning) {
            // Files being written have no name yet; stopping leaves no partial file behind.
            process->terminate();
            if (!process->waitForFinished(kStopWaitMs)) {
                process->kill();
                process->waitForFinished(kStopWaitMs);
            }
        }
        if (processId > 0)
            removeExtractorLeftovers(job->destination, processId);
        delete process;
    }
}

qint64 extractorFileCount(const QByteArray& standardOutput)
{
    static const QByteArray prefix = "Extracted ";
    const QList<QByteArray> lines = standardOutput.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (!line->startsWith(prefix))
            continue;
        const qsizetype end = line->indexOf(' ', prefix.size());
        bool isNumber = false;
        const qint64 count = line->mid(prefix.size(), end - prefix.size()).toLongLong(&isNumber);
        return isNumber ? count : -1;
    }
    return -1;
}

QString extractorReason(const QByteArray& standardError, const QString& archiveArgument,
                        int exitCode)
{
    const QStringList lines = QString::fromUtf8(standardError).split(u'\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QString text = line->trimmed();
        if (text.isEmpty())
            continue;
        // "ARCHIVE: reason": the path is already in front of the whole message.
        const QString prefix = archiveArgument + QStringLiteral(": ");
        if (text.startsWith(prefix))
            text.remove(0, prefix.size());
        return text;
    }
    return QStringLiteral("the extractor ended with exit status %1").arg(exitCode);
}

std::optional<std::pair<qint64, qint64>> parseProgressLine(const QByteArray& line)
{
    const QList<QByteArray> fields = line.trimmed().split(' ');
    if (fields.size() != 3 || fields[0] != "PROGRESS")
        return std::nullopt;
    bool doneOk = false;
    bool totalOk = false;
    const qint64 done = fields[1].toLongLong(&doneOk);
    const qint64 total = fields[2].toLongLong(&totalOk);
    if (!doneOk || !totalOk || done < 0 || total < 0 || done > total)
        return std::nullopt;
    return std::make_pair(done, total);
}

void removeExtractorLeftovers(const QString& destination, qint64 processId)
{
    if (destination.isEmpty() || processId <= 0)
        return;
    const QRegularExpression own(QStringLiteral("^\\.cvw%1-[0-9]+\\.tmp$").arg(processId));
    QDirIterator files(destination, {QStringLiteral(".cvw%1-*.tmp").arg(processId)},
                       QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        if (own.match(files.fileName()).hasMatch())
            QFile::remove(files.filePath());
    }
}

} // namespace corvanta
