#include "extractionqueue.h"

#include "exchangefiles.h"
#include "extractorprotocol.h"
#include "passwordsource.h"
#include "pathstatus.h"
#include "qttext.h"
#include "runtimeerror.h"

#include <QThread>
#include <algorithm>

namespace corvanta::core {

namespace {

// Failed jobs remembered for a second try.
constexpr size_t kFailedKept = 256;

// Why the reported path cannot be an archive to open: only a regular file is one, and a FIFO
// would stall every later extraction. Empty when it may be (a missing one is the extractor's
// to report).
// Why the item at path is no archive to extract, as it is now: the watcher's reasons, for a
// second try or an item replaced after it was reported. Empty for a regular file.
QString archiveRefusal(const QByteArray& path)
{
    using exchange::SkipReason;
    if (path.contains('\n') || path.contains('\r'))
        return notExtractedReason(SkipReason::LineBreak, path);
    using Kind = PathStatus::Kind;
    const auto status = pathStatus(path);
    if (!status || status->kind == Kind::Regular)
        return {};
    return notExtractedReason(status->kind == Kind::Link        ? SkipReason::SymbolicLink
                              : status->kind == Kind::NamedPipe ? SkipReason::NamedPipe
                                                                : SkipReason::NotAFile,
                              path);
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

// Whether path is folder or lies beneath it.
bool isAtOrBeneath(const QString& path, const QString& folder)
{
    return path == folder ||
           (path.startsWith(folder) && (folder.endsWith(u'/') || path.at(folder.size()) == u'/'));
}

} // namespace

QString displayPath(const QByteArray& path)
{
    return QString::fromUtf8(path);
}

QString onOneLine(QString text)
{
    return text.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
}

QString displayArchivePath(const QByteArray& path)
{
    return onOneLine(displayPath(path));
}

QString notExtractedReason(exchange::SkipReason reason, const QByteArray& path)
{
    const QString shown = displayArchivePath(path);
    switch (reason) {
    case exchange::SkipReason::LineBreak:
        return QStringLiteral("%1 has a line break in its name (shown as \\n); nothing was "
                              "extracted: rename it to extract it")
            .arg(shown);
    case exchange::SkipReason::SymbolicLink:
        return QStringLiteral("%1 is a symbolic link; nothing was extracted").arg(shown);
    case exchange::SkipReason::NamedPipe:
        return QStringLiteral("%1 is a named pipe, not a file; nothing was extracted").arg(shown);
    case exchange::SkipReason::NotAFile:
        break;
    }
    return QStringLiteral("%1 is not a regular file; nothing was extracted").arg(shown);
}

ExtractionQueue::ExtractionQueue(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<ExtractionOutcome>();
}

ExtractionQueue::~ExtractionQueue()
{
    terminate();
}

void ExtractionQueue::showErrorReport(const QString& caption, const QString& text)
{
    // Queued by whoever shows it: the queue goes on at once.
    emit errorReported(caption, text);
}

qint64 ExtractionQueue::runningProcessId() const
{
    const QList<qint64> running = runningProcessIds();
    return running.isEmpty() ? 0 : running.first();
}

QList<qint64> ExtractionQueue::runningProcessIds() const
{
    QList<qint64> running;
    for (const auto& current : m_running) {
        if (const qint64 processId = current->run ? current->run->processId() : 0)
            running << processId;
    }
    return running;
}

void ExtractionQueue::enqueue(ExtractionJob job)
{
    // Placed now, while the extraction that may have written it is still remembered as recent.
    auto parent = job.askedAgain ? nullptr : m_nesting.parentOf(displayPath(job.archive));
    m_pending.push_back({std::move(job), std::move(parent)});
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

QString ExtractionQueue::foreseenDestination(const ExtractionJob& job) const
{
    // What prepare() will choose, made of the same bytes and mode; a job known to fail
    // writes nothing.
    if (m_mode == ExtractionMode::None || !job.failure.isEmpty())
        return {};
    try {
        if (m_mode == ExtractionMode::IntoOtherFolder)
            return displayPath(extractionDestinationInto(job.archive, m_otherFolder.toUtf8()));
        return displayPath(extractionDestination(job.archive, m_mode));
    } catch (const std::exception&) {
        return {};
    }
}

bool ExtractionQueue::nextMayStart(const QString& destination) const
{
    if (m_running.empty())
        return true;
    if (qsizetype(m_running.size()) >= kMaxAhead)
        return false;
    const ExtractionJob& job = m_pending.front().job;
    if (!job.failure.isEmpty())
        return true; // it fails at once and touches nothing
    if (destination.isEmpty())
        return false;
    int running = 0;
    const QString archive = displayPath(job.archive);
    const std::shared_ptr<ExtractionRecord>& parent = m_pending.front().parent;
    const NestingBudget* const budget = parent ? parent->budget.get() : nullptr;
    for (const auto& current : m_running) {
        running += current->outcome ? 0 : 1;
        // Archives of one tree run one at a time: each is given what the budget has left.
        if (budget && !current->outcome && current->record &&
            current->record->budget.get() == budget)
            return false;
        const QString& other = current->foreseenDestination;
        // One whose folder could not be foreseen runs alone; once ended, it wrote nothing.
        if (other.isEmpty()) {
            if (current->outcome)
                continue;
            return false;
        }
        // Neither writes where the other writes or reads, ended ones included: the outcome of
        // an ended one still counts what its folder holds, and an archive it wrote waits for it.
        if (isAtOrBeneath(destination, other) || isAtOrBeneath(other, destination) ||
            isAtOrBeneath(archive, other) || isAtOrBeneath(current->archive, destination))
            return false;
    }
    return running < maxRunning();
}

int ExtractionQueue::maxRunning()
{
    // The processors this process may run on (a process pinned to two counts two).
    static const int most = QThread::idealThreadCount() >= 8 ? 4 : 2;
    return most;
}

bool ExtractionQueue::isRunning(const Current* current) const
{
    return std::any_of(m_running.begin(), m_running.end(),
                       [current](const auto& running) { return running.get() == current; });
}

ExtractionQueue::Current* ExtractionQueue::runningOf(const ExtractorRun* run) const
{
    for (const auto& current : m_running) {
        if (current->run == run && !current->outcome)
            return current.get();
    }
    return nullptr;
}

void ExtractionQueue::startNext()
{
    m_nextScheduled = false;
    if (m_pending.empty())
        return;
    // The options are read when the archive's turn comes.
    const QString foreseen = foreseenDestination(m_pending.front().job);
    if (!nextMayStart(foreseen))
        return; // the end of one started earlier schedules the next again
    m_running.push_back(std::make_unique<Current>());
    Current* const mine = m_running.back().get();
    mine->pending = std::move(m_pending.front());
    m_pending.pop_front();
    mine->archive = displayArchivePath(mine->pending.job.archive);
    mine->foreseenDestination = foreseen;
    // Another may start beside this one.
    scheduleNext();

    const std::shared_ptr<ExtractionRecord>& parent = mine->pending.parent;
    if (parent && !m_extractNested) {
        complete(mine, false,
                 QStringLiteral("archives inside extracted archives are not extracted"), true);
        return;
    }
    if (parent && parent->budget && parent->budget->spentTold) {
        completeBudgetSpent(mine);
        return;
    }
    const QString refusal = m_nesting.refusal(mine->archive, parent);
    if (!refusal.isEmpty()) {
        complete(mine, false, refusal);
        return;
    }
    QString failure;
    std::optional<ExtractionCommand> command = prepare(*mine, failure);
    // Whoever shows an error report of the preparation may let the queue be stopped meanwhile.
    if (!isRunning(mine))
        return;
    if (!command) {
        complete(mine, false, failure);
        return;
    }

    mine->record = m_nesting.begin(mine->archive, mine->destination, mine->pending.parent);
    if (const std::optional<qint64> limit = m_nesting.writeLimit(mine->record)) {
        if (*limit <= 0) {
            completeBudgetSpent(mine);
            return;
        }
        command->arguments << qtText(exchange::kExtractorMaxBytesOption) << QString::number(*limit);
    }
    auto* run = new ExtractorRun(*command, m_stallLimit, this);
    mine->run = run;
    connect(run, &ExtractorRun::progress, this, [this, run](qint64 done, qint64 total) {
        // Only the one to be told of next shows its progress.
        const Current* const current = runningOf(run);
        if (current && runningProcessId() == run->processId())
            emit progress(current->archive, done, total);
    });
    connect(run, &ExtractorRun::ended, this, [this, run](bool ok, const QString& reason) {
        if (Current* const current = runningOf(run))
            complete(current, ok, reason);
    });
    run->start();
}

std::optional<ExtractionCommand> ExtractionQueue::prepare(Current& current, QString& failure)
{
    namespace labels = errorlabels::extraction;
    ErrorTrap trap(*this, labels::kHandler);
    const ExtractionJob& job = current.pending.job;
    if (!job.failure.isEmpty()) {
        failure = job.failure;
        return std::nullopt;
    }
    if (const QString refusal = archiveRefusal(job.archive); !refusal.isEmpty()) {
        failure = refusal;
        return std::nullopt;
    }

    // The options are read when the archive's turn comes.
    const ExtractionMode mode = m_mode;
    QByteArray destination;
    // The folder the destination is reached from without following links.
    QByteArray base = job.watchedFolder;
    if (mode == ExtractionMode::IntoOtherFolder) {
        // The folder may have been unmounted or come inside the watched tree meanwhile: this
        // archive fails, naming it; the choice stays.
        failure = otherFolderRefusal(m_otherFolder, displayPath(job.watchedFolder));
        if (failure.isEmpty())
            failure = otherFolderProblem(m_otherFolder);
        if (!failure.isEmpty())
            return std::nullopt;
        base = m_otherFolder.toUtf8();
        trap.step(labels::kDestination,
                  [&] { destination = extractionDestinationInto(job.archive, base); });
    } else if (mode != ExtractionMode::None) {
        trap.step(mode == ExtractionMode::NewSubfolder ? labels::kDestination
                                                       : labels::kDestinationInFolder,
                  [&] { destination = extractionDestination(job.archive, mode); });
    }
    current.destination = displayPath(destination);
    bool linked = false;
    if (destination.isEmpty())
        trap.step(labels::kOpenDestination,
                  [&] { createFolder(QString()); }); // names what is missing
    else
        trap.step(labels::kOpenDestination, [&] {
            // Made or used only as a real folder beneath the watched one: a link planted there
            // fails this archive alone.
            switch (current.folder.open(base, destination, mode != ExtractionMode::InFolder)) {
            case DestinationFolder::Outcome::Opened:
                break;
            case DestinationFolder::Outcome::SymbolicLink:
            case DestinationFolder::Outcome::Outside:
                linked = true;
                break;
            case DestinationFolder::Outcome::CannotOpen:
                throw RuntimeError(current.folder.reason());
            }
        });
    if (linked) {
        failure = current.folder.reason();
        return std::nullopt;
    }

    if (!m_extractorUnusable.isEmpty()) {
        failure = m_extractorUnusable;
        return std::nullopt;
    }
    if (m_extractor.isEmpty()) {
        const std::string_view name = exchange::extractorExecutableName();
        failure = QStringLiteral("no program is known for %1")
                      .arg(QString::fromUtf8(name.data(), qsizetype(name.size())));
        return std::nullopt;
    }

    ExtractionCommand command;
    command.archive = current.archive;
    command.destination = current.destination;
    trap.step(labels::kProgram, [&] { command.program = m_extractor; });
    trap.step(labels::kArguments, [&] {
        // Arguments travel as bytes on standard input: a process's argument list is text here
        // and would change a name that is not UTF-8. The extractor opens the destination from
        // the watched folder again without following a link.
        command.arguments = {qtText(exchange::kExtractorArgumentsOnStdin),
                             qtText(exchange::kExtractorProgressOption)};
        command.standardInput =
            argumentsOnStandardInput({job.archive, qtBytes(exchange::kExtractorDestinationOption),
                                      destination, qtBytes(exchange::kExtractorBeneathOption),
                                      base}) +
            (job.resume ? argumentsOnStandardInput({qtBytes(exchange::kExtractorResumeOption)})
                        : QByteArray()) +
            (m_nameEncoding.isEmpty()
                 ? QByteArray()
                 : argumentsOnStandardInput(
                       {qtBytes(exchange::kExtractorNameEncodingOption), m_nameEncoding.toUtf8()}));
        addPasswords(command, job);
    });
    return command;
}

void ExtractionQueue::addPasswords(ExtractionCommand& command, const ExtractionJob& job) const
{
    // A password entered for this archive is tried alone: the remembered ones failed already.
    QList<QByteArray> passwords;
    if (!job.password.isEmpty())
        passwords.append(job.password);
    else if (m_passwordSource != nullptr)
        passwords = m_passwordSource->passwords();
    if (passwords.isEmpty())
        return;
    // After the arguments and an empty record, each ended by a NUL byte: on the extractor's
    // standard input, never its command line, which every user can read.
    command.arguments.append(qtText(exchange::kExtractorPasswordsOnStdin));
    command.standardInput += '\0';
    for (const QByteArray& password : std::as_const(passwords)) {
        if (!password.isEmpty() && !password.contains('\0'))
            command.standardInput += password + '\0';
    }
    wipePasswords(passwords);
}

void ExtractionQueue::noteEnded(const ExtractionJob& job, const QString& archive, bool ok,
                                const QString& reason)
{
    // Remembered only once it opened the archive: a mistyped one is not kept for ever.
    if (job.rememberPassword && !job.password.isEmpty() && m_passwordSource != nullptr &&
        !wantsPassword(archive, reason))
        m_passwordSource->remember(job.password);
    std::erase_if(m_failed, [&](const auto& kept) { return kept.first == archive; });
    if (ok)
        return;
    ExtractionJob kept = job;
    // A second try brings its own password, if any; and the extractor itself tells whether a
    // set still lacks a part.
    kept.password.clear();
    kept.rememberPassword = false;
    kept.failure.clear();
    m_failed.emplace_back(archive, std::move(kept));
    if (m_failed.size() > kFailedKept)
        m_failed.pop_front();
}

std::optional<ExtractionJob> ExtractionQueue::takeFailedJob(const QString& archive)
{
    const auto failed = std::find_if(m_failed.begin(), m_failed.end(),
                                     [&](const auto& kept) { return kept.first == archive; });
    if (failed == m_failed.end())
        return std::nullopt;
    ExtractionJob job = std::move(failed->second);
    m_failed.erase(failed);
    return job;
}

void ExtractionQueue::completeBudgetSpent(Current* current)
{
    const std::shared_ptr<ExtractionRecord>& parent = current->pending.parent;
    const bool told = std::exchange(parent->budget->spentTold, true);
    complete(current, false, nestingBudgetSpent(parent->budget->outerArchive), told);
}

void ExtractionQueue::complete(Current* current, bool ok, const QString& reason, bool silent)
{
    // A nested extraction stopped by its bound (or by the disk itself) spent its tree's budget.
    if (!ok && current->record && current->record->parent && current->record->budget &&
        extractorFailure(reason) == exchange::ExtractorFailure::NotEnoughFreeSpace) {
        completeBudgetSpent(current);
        return;
    }
    ExtractionOutcome& outcome = current->outcome.emplace();
    outcome.archive = current->archive;
    outcome.destination = current->destination;
    outcome.ok = ok;
    outcome.reason = reason;
    outcome.silent = silent;
    outcome.rowLabels = current->pending.job.rowLabels;
    outcome.reportedPath = current->pending.job.archive;
    outcome.watchedFolder = current->pending.job.watchedFolder;
    outcome.parts = current->pending.job.parts;
    noteEnded(current->pending.job, current->archive, ok, reason);
    if (ok) {
        outcome.fileCount = current->run ? current->run->fileCount() : -1;
        // Counted now: no other extraction writes there while this one waits to be told of.
        if (current->folder.created())
            outcome.byteCount = current->folder.bytesBelow();
    }
    if (current->record)
        m_nesting.end(current->record);
    current->record.reset();
    if (current->run) {
        current->run->disconnect(this);
        current->run->deleteLater();
        current->run = nullptr;
    }
    // A folder made for this archive and left empty by a failure would only mislead.
    if (!ok)
        current->folder.removeIfCreatedAndEmpty();
    // The next one starts only after the report of this one.
    scheduleNext();
    tellEnded();
}

void ExtractionQueue::tellEnded()
{
    // In the order reported: an ended one waits for those before it. A receiver may stop the
    // queue, which empties it.
    while (!m_running.empty() && m_running.front()->outcome) {
        const std::unique_ptr<Current> done = std::move(m_running.front());
        m_running.pop_front();
        emit finished(*done->outcome);
    }
}

void ExtractionQueue::terminate()
{
    m_pending.clear();
    std::deque<std::unique_ptr<Current>> stopped;
    stopped.swap(m_running);
    for (const auto& current : stopped) {
        if (current->run) {
            current->run->disconnect(this);
            current->run->terminate();
            delete current->run;
        }
        // A folder made for a stopped archive, or for one never told of, and still empty
        // would claim an extraction.
        current->folder.removeIfCreatedAndEmpty();
    }
}

} // namespace corvanta::core
