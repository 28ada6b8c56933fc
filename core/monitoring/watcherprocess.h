#pragma once

// The watcher program's life: started with its options in the temporary folder, supervised
// while it runs, asked to stop (and killed when it does not), and what its end means. The
// stop marker and the watch list are the monitor's; this class only runs the process.

#include "archivekinds.h"
#include "exchangefiles.h"
#include "scanchoice.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>

class QProcess;
class QTimer;

namespace corvanta::core {

class WatcherProcess : public QObject
{
    Q_OBJECT

public:
    // How long a watcher asked to stop may take before it is killed.
    static constexpr std::chrono::milliseconds kStopWait{1000};

    // The watcher's command line: it ends by itself within moments of frontEndProcessId
    // ending in any way.
    static QStringList arguments(qint64 frontEndProcessId, WatchedKinds kinds,
                                 std::chrono::seconds missingPartWait, const ScanChoice& scan);

    explicit WatcherProcess(QObject* parent = nullptr);
    ~WatcherProcess() override;

    // Started and its end not told yet.
    bool isRunning() const { return m_process != nullptr; }
    // stop() was called for the running watcher.
    bool isStopping() const { return m_stopRequested; }
    qint64 processId() const;

    // Runs program in workingFolder, where it finds the exchange files. ended() follows when
    // it ends, also when it cannot be started. Only while none runs.
    void start(const QString& program, const QStringList& arguments, const QString& workingFolder);
    // The stop marker has been written: one that does not end within kStopWait is killed.
    // ended(…, true) follows.
    void stop();
    // Closing: waits up to kStopWait for the watcher to see the stop marker, then kills it.
    // No signal follows.
    void endNow();

signals:
    // The watcher ended; reason is why (empty when asked to stop and it said nothing).
    // stopAsked tells whether stop() was called first.
    void ended(const QString& reason, bool stopAsked);
    // A notice line of the watcher (a folder watched by a scan), without its prefix.
    void noticeReceived(const QString& message);
    // A catch-up summary line of the watcher ("CorvantaWrapper catch-up: N FOLDER").
    void catchUpSummaryReceived(const QByteArray& line);
    // An item named like an archive that the watcher did not report, and why: its path as the
    // file system names it (line breaks included).
    void itemSkipped(const QByteArray& path, corvanta::exchange::SkipReason reason);

private:
    void takeStandardError();
    void finish(const QString& reason);

    QProcess* m_process = nullptr;
    QByteArray m_errors;
    bool m_stopRequested = false;
    QTimer* m_killTimer = nullptr;
};

// What the watcher's exit status means when it wrote no reason.
QString watcherExitReason(int exitCode);

} // namespace corvanta::core
