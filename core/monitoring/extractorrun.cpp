#include "extractorrun.h"

#include "extractorprotocol.h"
#include "extractorwatchdog.h"
#include "processactivity.h"
#include "qttext.h"
#include "runandwait.h"
#include "terminationrequest.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

namespace corvanta::core {

namespace {

// Enough for the extractor's summary line; a hostile archive can make it write a line per
// entry, of which only the last counts.
constexpr qsizetype kOutputKept = 16 * 1024;
constexpr std::chrono::milliseconds kStopWait{3000};
// A progress line is short; anything longer without a line end is not one.
constexpr qsizetype kProgressLineMax = 256;

void keepTail(QByteArray& kept, const QByteArray& more)
{
    kept += more;
    if (kept.size() > kOutputKept)
        kept = kept.right(kOutputKept);
}

} // namespace

ExtractorRun::ExtractorRun(ExtractionCommand command, std::chrono::milliseconds stallLimit,
                           QObject* parent)
    : QObject(parent), m_command(std::move(command)), m_watchdog(new ExtractorWatchdog(this))
{
    m_watchdog->setStallLimit(stallLimit);
    connect(m_watchdog, &ExtractorWatchdog::stalled, this, [this] {
        if (!m_process)
            return;
        // Its files being written have no names yet: killing it leaves none half-written.
        m_stalled = true;
        m_process->kill();
    });
}

ExtractorRun::~ExtractorRun()
{
    terminate();
}

qint64 ExtractorRun::processId() const
{
    return m_process ? m_process->processId() : 0;
}

qint64 ExtractorRun::fileCount() const
{
    return extractorFileCount(m_standardOutput);
}

void ExtractorRun::start()
{
    auto* process = new QProcess(this);
    m_process = process;
    process->setProgram(m_command.program);
    process->setArguments(m_command.arguments);
    if (m_command.standardInput.isEmpty())
        process->setStandardInputFile(QProcess::nullDevice());

    connect(process, &QProcess::readyReadStandardOutput, this, &ExtractorRun::takeStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this,
            [this] { keepTail(m_standardError, m_process->readAllStandardError()); });
    connect(process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        onFinished(exitCode, status == QProcess::CrashExit);
    });
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        const int number = startErrorNumber(m_command.program);
        finish(false, QStringLiteral("the extractor could not be started (error %1: %2)")
                          .arg(startErrorResult(number))
                          .arg(m_process->errorString()));
    });
    connect(process, &QProcess::started, this, [this] {
        m_startedProcessId = m_process->processId();
        m_watchdog->start(m_startedProcessId);
    });
    process->start();
    if (!m_command.standardInput.isEmpty() && m_process) {
        // Kept until the process takes it; closing ends the list.
        process->write(m_command.standardInput);
        process->closeWriteChannel();
    }
}

void ExtractorRun::takeStandardOutput()
{
    // Only the summary line is of interest in what is kept; progress lines are taken as they
    // come.
    const QByteArray output = m_process->readAllStandardOutput();
    keepTail(m_standardOutput, output);
    m_progressPending += output;
    qsizetype start = 0;
    std::optional<std::pair<qint64, qint64>> latest;
    for (qsizetype end = m_progressPending.indexOf('\n'); end >= 0;
         start = end + 1, end = m_progressPending.indexOf('\n', start)) {
        if (const auto parsed = parseProgressLine(m_progressPending.mid(start, end - start)))
            latest = parsed;
    }
    m_progressPending.remove(0, start);
    if (m_progressPending.size() > kProgressLineMax)
        m_progressPending.clear();
    // Only the newest counts when several lines arrive at once.
    if (latest) {
        m_watchdog->noteProgress(latest->first);
        emit progress(latest->first, latest->second);
    }
}

void ExtractorRun::onFinished(int exitCode, bool crashed)
{
    m_standardError += m_process->readAllStandardError();
    m_standardOutput += m_process->readAllStandardOutput();
    m_watchdog->stop();
    if (m_stalled) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(m_watchdog->stallLimit());
        finish(false, QStringLiteral("stopped: the decoder made no progress for %1 seconds")
                          .arg(seconds.count()));
    } else if (crashed) {
        // On a crash the exit code is the signal's number.
        const QString reason =
            QStringLiteral("the extractor crashed (%1)").arg(signalName(exitCode));
        // A stop sent to the whole group may reach the extractor before this program, whose
        // closing then leaves the archive unfinished, to be extracted at the next start,
        // rather than failed.
        if (isTerminationSignal(exitCode)) {
            QTimer::singleShot(kGroupTerminationGrace, this, [this, reason] {
                if (m_process)
                    finish(false, reason);
            });
            return;
        }
        finish(false, reason);
    } else if (exitCode == 0) {
        finish(true, {});
    } else {
        // The extractor names the archive in front of its reason as it was given.
        const QString archiveArgument =
            m_command.standardInput.isEmpty() ? m_command.arguments.value(0) : m_command.archive;
        finish(false, extractorReason(m_standardError, archiveArgument, exitCode));
    }
}

void ExtractorRun::finish(bool ok, const QString& reason)
{
    m_watchdog->stop();
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
    emit ended(ok, reason);
}

void ExtractorRun::terminate()
{
    m_watchdog->stop();
    if (!m_process)
        return;
    QProcess* const process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    // Its number is gone once it ended (held back after a stop sent to the group).
    const qint64 processId = m_startedProcessId;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!waitForProcessEnd(*process, kStopWait)) {
            process->kill();
            waitForProcessEnd(*process, kStopWait);
        }
    }
    if (processId > 0)
        removeExtractorLeftovers(m_command.destination, processId);
    delete process;
}

qint64 extractorFileCount(const QByteArray& standardOutput)
{
    static const QByteArray prefix = qtBytes(exchange::kExtractorSummaryPrefix);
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
        const QString prefix = archiveArgument + qtText(exchange::kExtractorReasonSeparator);
        if (text.startsWith(prefix))
            text.remove(0, prefix.size());
        return text;
    }
    return QStringLiteral("the extractor ended with exit status %1").arg(exitCode);
}

std::optional<std::pair<qint64, qint64>> parseProgressLine(const QByteArray& line)
{
    const auto parsed =
        exchange::parseProgressLine(std::string_view(line.constData(), size_t(line.size())));
    if (!parsed)
        return std::nullopt;
    return std::make_pair(qint64(parsed->done), qint64(parsed->total));
}

void removeExtractorLeftovers(const QString& destination, qint64 processId)
{
    if (destination.isEmpty() || processId <= 0)
        return;
    const QString prefix =
        qtText(exchange::kExtractorTemporaryPrefix) + QString::number(processId) + u'-';
    const QString suffix = qtText(exchange::kExtractorTemporarySuffix);
    const QRegularExpression own(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(prefix) + QStringLiteral("[0-9]+") +
        QRegularExpression::escape(suffix)));
    QDirIterator files(destination, {prefix + u'*' + suffix},
                       QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        if (own.match(files.fileName()).hasMatch())
            QFile::remove(files.filePath());
    }
}

} // namespace corvanta::core
