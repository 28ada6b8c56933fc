#pragma once

// The extractions, in the order the archives were reported. For each it works out the
// destination when the archive's turn comes (by the extraction mode then), makes or opens that
// folder beneath the watched one, runs the extractor (ExtractorRun) and ends with finished(),
// which tells what the archive came to. Several may run at once where none can touch what
// another reads or writes (maxRunning()); they may end in any order, but finished() tells of them
// in the order they were reported. An encrypted archive's extractor gets the passwords to try on
// its standard input. It is driven by enqueue() and the setters and reports by signals only.

#include "archivetrash.h"
#include "destinationfolder.h"
#include "errorlabels.h"
#include "errortrap.h"
#include "exchangefiles.h"
#include "extractiondestination.h"
#include "extractionfailure.h"
#include "extractorrun.h"
#include "extractorwatchdog.h"
#include "nesting.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace corvanta::core {

class PasswordSource;

// One reported archive.
struct ExtractionJob
{
    QByteArray archive;       // as the watcher wrote it: bytes, which need not be UTF-8
    QByteArray watchedFolder; // the folder it was reported beneath
    // The error-report labels of its row, its log line and its notification: the first
    // report's for a line taken while nothing had been taken yet, else a later one's.
    errorlabels::resultpoll::RowLabels rowLabels = errorlabels::resultpoll::kFirstReportRow;
    // Known to fail before its turn (a split set lacking a part): why. Empty otherwise.
    QString failure;
    // Reported to an earlier run whose extraction may have been cut off: what that run
    // finished counts as extracted (the extractor's --resume).
    bool resume = false;
    // The archive's files as they were when reported: only those may go to the trash.
    std::vector<ArchivePart> parts;
    // A password entered for this archive ("Enter password…"): tried alone, the remembered
    // ones having failed already. Empty: those of the password source are tried.
    QByteArray password{};
    // The entered password goes to the password source once it opened the archive.
    bool rememberPassword = false;
    // Asked for again by a person ("Try again", "Enter password…"): taken as an archive that
    // arrived by itself, with a budget of its own, whatever extraction wrote it.
    bool askedAgain = false;
};

// What one reported archive came to.
struct ExtractionOutcome
{
    QString archive; // as the watcher reported it, on one line (displayArchivePath)
    QString destination;
    bool ok = false;
    QString reason; // why not, when !ok
    // Files written, as the extractor tells them; -1 when it does not.
    qint64 fileCount = -1;
    // Bytes in the files written: known where the folder was made for this archive, so that
    // all it holds came from it; else -1.
    qint64 byteCount = -1;
    // When it finished, as the log line gives it (set by the monitor).
    QDateTime finishedAt;
    // The log line, which is also the balloon's text (set by the monitor).
    QString message;
    // The error-report labels of the row, the log line and the notification (the job's).
    errorlabels::resultpoll::RowLabels rowLabels = errorlabels::resultpoll::kFirstReportRow;
    // The report it came from, as bytes.
    QByteArray reportedPath;
    QByteArray watchedFolder;
    // The archive's files as reported (ExtractionJob::parts).
    std::vector<ArchivePart> parts;
    // Whether the archive (every part of a set) went to the trash after it was extracted;
    // when it was to go but stays, trashProblem says why (set by the monitor).
    bool trashed = false;
    QString trashProblem;
    // No row, log line or notification of its own: an archive inside an extracted one when
    // those are not extracted, or one whose reason the row of another archive of the same
    // outer archive told already (its nesting budget spent).
    bool silent = false;
};

class ExtractionQueue : public QObject, private ErrorReportSink
{
    Q_OBJECT

public:
    explicit ExtractionQueue(QObject* parent = nullptr);
    ~ExtractionQueue() override;

    // Read when an archive's turn comes, so a change applies from the next archive on.
    void setExtractionMode(ExtractionMode mode) { m_mode = mode; }
    ExtractionMode extractionMode() const { return m_mode; }
    // The folder IntoOtherFolder extracts into; read when an archive's turn comes.
    void setOtherFolder(const QString& folder) { m_otherFolder = folder; }
    QString otherFolder() const { return m_otherFolder; }
    // The extractor program; an archive fails with "no program is known for …" while none is.
    void setExtractor(const QString& program) { m_extractor = program; }
    // Why the extractor cannot be used: every archive fails with it. Empty: usable again.
    void setExtractorUnusable(const QString& reason) { m_extractorUnusable = reason; }
    // An extraction whose decoder makes no progress this long is ended: tests shorten it.
    // Applies from the next extraction on.
    void setStallLimit(std::chrono::milliseconds limit) { m_stallLimit = limit; }
    std::chrono::milliseconds stallLimit() const { return m_stallLimit; }
    // The code page the extractor reads ZIP names without the UTF-8 flag in; empty: told from
    // the names. Read when an archive's turn comes.
    void setNameEncoding(const QString& codePage) { m_nameEncoding = codePage; }
    // Whether archives found inside extracted archives are extracted in turn (on by default);
    // read when such an archive's turn comes.
    void setExtractNested(bool on) { m_extractNested = on; }
    bool extractsNested() const { return m_extractNested; }
    // Where the free space that nested archives share is read from (nesting.h).
    void setDiskSpaceSource(DiskSpaceSource source)
    {
        m_nesting.setDiskSpaceSource(std::move(source));
    }
    // Where the passwords tried on an encrypted archive come from (not owned); none: no
    // password is given unless the job brings one.
    void setPasswordSource(PasswordSource* source) { m_passwordSource = source; }

    // At most this many extractors run at once: two, and four where eight processors or more
    // are ours to use. A burst of small archives is bound by starting extractors, which more
    // processors do side by side; each extractor spreads a large archive over the processors
    // anyway, and holds at most its own memory budget.
    static int maxRunning();
    // Extractions started and not yet told of (ended ones waiting behind one still running
    // included) are at most this many.
    static constexpr qsizetype kMaxAhead = 16;

    // Queues an archive; returns at once.
    void enqueue(ExtractionJob job);

    // Whether an extraction has started and not yet been told of.
    bool isBusy() const { return !m_running.empty(); }
    qsizetype pendingCount() const { return qsizetype(m_pending.size()); }
    // The process id of the running extractor reported first, 0 when none runs.
    qint64 runningProcessId() const;
    // A job that failed lately, by the archive's path as shown (outcome.archive), for a second
    // try; it is forgotten here. nullopt when none is known (too old, or it worked since).
    std::optional<ExtractionJob> takeFailedJob(const QString& archive);
    // The process ids of all running extractors, in report order.
    QList<qint64> runningProcessIds() const;

    // Closing: stops the running extractors, removes the folders made for them when they are
    // still empty and drops the queue; no finished() follows.
    void terminate();

signals:
    void finished(const corvanta::core::ExtractionOutcome& outcome);
    // The progress in bytes of the running extraction reported first.
    void progress(const QString& archive, qint64 done, qint64 total);
    // An error report of a step that failed while an extraction was made ready ("UnzipFile").
    // Never waited for.
    void errorReported(const QString& caption, const QString& text);

private:
    struct Pending
    {
        ExtractionJob job;
        std::shared_ptr<ExtractionRecord> parent;
    };
    struct Current
    {
        Pending pending;
        QString archive; // as shown
        // Where it writes, as foreseen before it started: empty when that could not be told,
        // and then it runs alone.
        QString foreseenDestination;
        QString destination;
        DestinationFolder folder;
        std::shared_ptr<ExtractionRecord> record;
        ExtractorRun* run = nullptr;
        // Ended and waiting for those reported before it to be told of.
        std::optional<ExtractionOutcome> outcome;
    };

    void showErrorReport(const QString& caption, const QString& text) override;
    void scheduleNext();
    void startNext();
    // Where the next pending archive would be extracted to, worked out without making
    // anything; empty when it cannot be told.
    QString foreseenDestination(const ExtractionJob& job) const;
    // Whether the next pending archive, to be extracted to destination, may start beside
    // those started and not yet told of.
    bool nextMayStart(const QString& destination) const;
    bool isRunning(const Current* current) const;
    Current* runningOf(const ExtractorRun* run) const;
    // The command for the archive, or why it fails without one (empty command program and a
    // reason).
    std::optional<ExtractionCommand> prepare(Current& current, QString& failure);
    void complete(Current* current, bool ok, const QString& reason, bool silent = false);
    // Fails an archive inside an extracted one whose tree's budget is spent: told by the
    // first such archive, silently for the rest.
    void completeBudgetSpent(Current* current);
    void tellEnded();
    // The passwords the current job's extractor reads after its arguments.
    void addPasswords(ExtractionCommand& command, const ExtractionJob& job) const;
    // Remembers an entered password that opened its archive, and a failed job for a second
    // try.
    void noteEnded(const ExtractionJob& job, const QString& archive, bool ok,
                   const QString& reason);

    ExtractionMode m_mode = ExtractionMode::NewSubfolder;
    QString m_otherFolder;
    QString m_extractor;
    QString m_extractorUnusable;
    QString m_nameEncoding;
    std::chrono::milliseconds m_stallLimit = ExtractorWatchdog::kDefaultStallLimit;
    std::deque<Pending> m_pending;
    // Started, in the order reported; an ended one waits here for those before it.
    std::deque<std::unique_ptr<Current>> m_running;
    NestingTracker m_nesting;
    bool m_extractNested = true;
    bool m_nextScheduled = false;
    PasswordSource* m_passwordSource = nullptr;
    // Jobs that failed lately, by the path shown, without their password; the oldest go first.
    std::deque<std::pair<QString, ExtractionJob>> m_failed;
};

// A path as the user sees it: bytes that are not UTF-8 shown as replacement characters.
QString displayPath(const QByteArray& path);
// text on one line, as a row and a log line need it: CR and LF written as \r and \n.
QString onOneLine(QString text);
// An archive's path as its row, log line and notification show it (ExtractionOutcome::archive).
QString displayArchivePath(const QByteArray& path);
// Why the item at path, named like an archive, was not extracted: what the watcher found it
// to be (exchange::SkipReason), with the path as displayArchivePath shows it.
QString notExtractedReason(exchange::SkipReason reason, const QByteArray& path);

} // namespace corvanta::core

Q_DECLARE_METATYPE(corvanta::core::ExtractionOutcome)
