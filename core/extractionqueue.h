#pragma once

// The extractions, in the order the archives were reported. Each runs the extractor as a
// process of its own (an argument list, never a shell) without blocking the window, and ends
// with finished(), which says whether it worked and, if not, why. Two may run at once where
// neither can touch what the other reads or writes; they may end in any order, but finished()
// tells of them in the order they were reported.

#include "extractorwatchdog.h"
#include "nesting.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace corvanta {

struct ExtractionCommand
{
    QString archive; // as reported
    QString destination;
    QString program;
    QStringList arguments;
    // Written to the extractor's standard input, which is then closed; none when empty.
    QByteArray standardInput;
};

class ExtractionQueue : public QObject
{
    Q_OBJECT

public:
    // Called when an archive's turn comes; it works out the command and passes it to run().
    // The extraction options are read then, so a change applies from the next archive on.
    using Starter = std::function<void(const QString& archive)>;

    // Where the archive would be extracted to, worked out without making anything; empty when
    // it cannot be told. Without it every extraction runs alone.
    using DestinationOf = std::function<QString(const QString& archive)>;

    // At most this many extractors run at once.
    static constexpr int kMaxRunning = 2;
    // Ended extractions waiting to be told of, behind one still running, are at most this many.
    static constexpr qsizetype kMaxAhead = 16;

    explicit ExtractionQueue(QObject* parent = nullptr);
    ~ExtractionQueue() override;

    void setStarter(Starter starter) { m_starter = std::move(starter); }
    void setDestinationOf(DestinationOf destinationOf)
    {
        m_destinationOf = std::move(destinationOf);
    }

    // Queues an archive; returns at once.
    void enqueue(const QString& archive);

    // Runs the command for the archive whose turn it is (from the starter).
    void run(const ExtractionCommand& command);
    // Ends the archive whose turn it is without running anything (from the starter).
    void fail(const QString& archive, const QString& reason);

    // The limit every extraction's watchdog takes when it starts: tests shorten it.
    ExtractorWatchdog& watchdog() { return *m_watchdog; }

    bool isBusy() const { return !m_running.empty(); }
    qsizetype pendingCount() const { return qsizetype(m_pending.size()); }
    // The process id of the running extractor reported first, 0 when none runs.
    qint64 runningProcessId() const;
    // Files written by the extraction finished() last told of, as its summary line gives
    // them; -1 when it gave none (failed, or never ran).
    qint64 lastFileCount() const { return m_lastFileCount; }

    // Closing: stops the running extractors, cleans up after them and drops the queue; no
    // finished() follows.
    void terminate();

signals:
    void finished(const QString& archive, bool ok, const QString& reason);
    // What the running extractor reported first says of its progress: bytes written of the
    // bytes to write.
    void progress(const QString& archive, qint64 done, qint64 total);

private:
    struct Pending
    {
        QString archive;
        std::shared_ptr<ExtractionRecord> parent;
    };
    struct Current;

    void scheduleNext();
    void startNext();
    bool nextMayStart(const QString& destination) const;
    Current* jobOf(const QProcess* process) const;
    void processEnded(Current* job, bool ok, const QString& reason);
    void complete(Current* job, bool ok, const QString& reason);
    void tellEnded();

    Starter m_starter;
    DestinationOf m_destinationOf;
    std::deque<Pending> m_pending;
    // Started, in the order reported; an ended one waits here for those before it.
    std::deque<std::unique_ptr<Current>> m_running;
    // The one whose starter runs now.
    Current* m_starting = nullptr;
    NestingTracker m_nesting;
    ExtractorWatchdog* m_watchdog = nullptr;
    bool m_nextScheduled = false;
    qint64 m_lastFileCount = -1;
};

// The reason a finished extractor gives: the last line it wrote on standard error, without
// the archive's name in front; or its exit status when it wrote none.
QString extractorReason(const QByteArray& standardError, const QString& archiveArgument,
                        int exitCode);

// The files written, from the extractor's summary line ("Extracted 3 files and ..."); -1
// when there is none.
qint64 extractorFileCount(const QByteArray& standardOutput);

// A "PROGRESS <done> <total>" line of the extractor's standard output as {done, total};
// nullopt for any other line or numbers that make no sense.
std::optional<std::pair<qint64, qint64>> parseProgressLine(const QByteArray& line);

// Removes the hidden working files (".cvw<pid>-<n>.tmp") a stopped extractor may leave where
// its folder does not support unnamed files.
void removeExtractorLeftovers(const QString& destination, qint64 processId);

} // namespace corvanta
