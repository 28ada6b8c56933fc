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

} // namespace

struct ExtractionQueue::Current
{
    Pending job;
    std::shared_ptr<ExtractionRecord> record;
    QProcess* process = nullptr;
    QString archiveArgument;
    QString destination;
    QByteArray standardError;
    QByteArray standardOutput;  // its tail, for the summary line
    QByteArray progressPending; // an unfinished progress line
    bool stalled = false;       // ended by the watchdog
};

ExtractionQueue::ExtractionQueue(QObject* parent)
    : QObject(parent), m_watchdog(new ExtractorWatchdog(this))
{
    connect(m_watchdog, &ExtractorWatchdog::stalled, this, [this] {
        if (!m_current || !m_current->process)
            return;
        // Its files being written have no names yet: killing it leaves none half-written.
        m_current->stalled = true;
        m_current->process->kill();
    });
}

ExtractionQueue::~ExtractionQueue()
{
    terminate();
}

qint64 ExtractionQueue::runningProcessId() const
{
    return m_current && m_current->process ? m_current->process->processId() : 0;
}

void ExtractionQueue::enqueue(const QString& archive)
{
    // Placed now, while the extraction that may have written it is still remembered as recent.
    m_pending.push_back({archive, m_nesting.parentOf(archive)});
    if (!m_current)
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

void ExtractionQueue::startNext()
{
    m_nextScheduled = false;
    if (m_current || m_pending.empty())
        return;
    m_current = std::make_unique<Current>();
    m_current->job = std::move(m_pending.front());
    m_pending.pop_front();
    Current* const mine = m_current.get();

    const QString refusal = m_nesting.refusal(mine->job.archive, mine->job.parent);
    if (!refusal.isEmpty()) {
        complete(false, refusal);
        return;
    }
    if (m_starter)
        m_starter(mine->job.archive);
    // The starter may show a message box, during which the queue can be stopped.
    if (m_current.get() == mine && !mine->process)
        complete(false, QStringLiteral("the extractor was not started"));
}

void ExtractionQueue::run(const ExtractionCommand& command)
{
    if (!m_current || m_current->process || m_current->job.archive != command.archive) {
        qWarning("Extraction of \"%s\" is not due now", qUtf8Printable(command.archive));
        return;
    }
    Current& current = *m_current;
    current.record = m_nesting.begin(command.archive, command.destination, current.job.parent);
    // The extractor names the archive in front of its reason as it was given.
    current.archiveArgument =
        command.standardInput.isEmpty() ? command.arguments.value(0) : command.archive;
    current.destination = command.destination;

    auto* process = new QProcess(this);
    current.process = process;
    process->setProgram(command.program);
    process->setArguments(command.arguments);
    if (command.standardInput.isEmpty())
        process->setStandardInputFile(QProcess::nullDevice());

    // Only the summary line is of interest in what is kept; progress lines are taken as they come.
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (!m_current || m_current->process != process)
            return;
        const QByteArray output = process->readAllStandardOutput();
        QByteArray& kept = m_current->standardOutput;
        kept += output;
        if (kept.size() > kStandardErrorKept)
            kept = kept.right(kStandardErrorKept);
        QByteArray& pending = m_current->progressPending;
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
        // Only the newest counts when several lines arrive at once.
        if (latest) {
            m_watchdog->noteProgress(latest->first);
            emit progress(m_current->job.archive, latest->first, latest->second);
        }
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        if (!m_current || m_current->process != process)
            return;
        QByteArray& kept = m_current->standardError;
        kept += process->readAllStandardError();
        if (kept.size() > kStandardErrorKept)
            kept = kept.right(kStandardErrorKept);
    });
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                if (!m_current || m_current->process != process)
                    return;
                m_current->standardError += process->readAllStandardError();
                m_current->standardOutput += process->readAllStandardOutput();
                m_watchdog->stop();
                if (m_current->stalled) {
                    const auto seconds =
                        std::chrono::duration_cast<std::chrono::seconds>(m_watchdog->stallLimit());
                    processEnded(exitCode, false,
                                 QStringLiteral("stopped: the decoder made no progress for %1 "
                                                "seconds")
                                     .arg(seconds.count()));
                } else if (status == QProcess::CrashExit) {
                    // On a crash the exit code is the signal's number.
                    processEnded(
                        exitCode, false,
                        QStringLiteral("the extractor crashed (%1)").arg(signalName(exitCode)));
                } else if (exitCode == 0) {
                    processEnded(0, true, {});
                } else {
                    processEnded(exitCode, false,
                                 extractorReason(m_current->standardError,
                                                 m_current->archiveArgument, exitCode));
                }
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, program = command.program](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart || !m_current || m_current->process != process)
                    return;
                const int number = startErrorNumber(program);
                processEnded(startErrorResult(number), false,
                             QStringLiteral("the extractor could not be started (error %1: %2)")
                                 .arg(startErrorResult(number))
                                 .arg(process->errorString()));
            });
    connect(process, &QProcess::started, this, [this, process] {
        if (m_current && m_current->process == process)
            m_watchdog->start(process->processId());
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
    if (!m_current || m_current->process || m_current->job.archive != archive)
        return;
    complete(false, reason);
}

void ExtractionQueue::processEnded(int result, bool ok, const QString& reason)
{
    Q_UNUSED(result); // the outcome is ok and reason; result follows the start-and-wait rules
    complete(ok, reason);
}

void ExtractionQueue::complete(bool ok, const QString& reason)
{
    m_watchdog->stop();
    const std::unique_ptr<Current> done = std::move(m_current);
    m_lastFileCount = ok ? extractorFileCount(done->standardOutput) : -1;
    if (done->record)
        m_nesting.end(done->record);
    if (done->process) {
        done->process->disconnect(this);
        done->process->deleteLater();
    }
    // The next one starts only after the report of this one.
    scheduleNext();
    emit finished(done->job.archive, ok, reason);
}

void ExtractionQueue::terminate()
{
    m_pending.clear();
    m_watchdog->stop();
    const std::unique_ptr<Current> stopped = std::move(m_current);
    if (!stopped || !stopped->process)
        return;
    QProcess* const process = stopped->process;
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
        removeExtractorLeftovers(stopped->destination, processId);
    delete process;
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
