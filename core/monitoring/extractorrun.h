#pragma once

// One run of the extractor for one archive: the process (an argument list, never a shell),
// its progress lines, its summary line, the watchdog that ends a decoder caught in a loop, and
// the reason a failed run gives. It never blocks: ended() tells how it went.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

class QProcess;

namespace corvanta::core {

class ExtractorWatchdog;

struct ExtractionCommand
{
    QString archive; // as reported
    QString destination;
    QString program;
    QStringList arguments;
    // Written to the extractor's standard input, which is then closed; none when empty.
    QByteArray standardInput;
};

class ExtractorRun : public QObject
{
    Q_OBJECT

public:
    ExtractorRun(ExtractionCommand command, std::chrono::milliseconds stallLimit,
                 QObject* parent = nullptr);
    ~ExtractorRun() override;

    const ExtractionCommand& command() const { return m_command; }

    // Starts the extractor; ended() follows, also when it cannot be started.
    void start();
    // 0 before it runs and after it ended.
    qint64 processId() const;
    // Files written, as the summary line gives them; -1 when it gave none.
    qint64 fileCount() const;

    // Closing: stops the extractor (the files it was writing never get their names), waits for
    // its end and removes the hidden files it may leave behind. No signal follows.
    void terminate();

signals:
    // What the extractor says of its progress: bytes written of the bytes to write.
    void progress(qint64 done, qint64 total);
    void ended(bool ok, const QString& reason);

private:
    void takeStandardOutput();
    void onFinished(int exitCode, bool crashed);
    void finish(bool ok, const QString& reason);

    ExtractionCommand m_command;
    QProcess* m_process = nullptr;
    ExtractorWatchdog* m_watchdog = nullptr;
    QByteArray m_standardError;
    QByteArray m_standardOutput;   // its tail, for the summary line
    QByteArray m_progressPending;  // an unfinished progress line
    bool m_stalled = false;        // ended by the watchdog
    qint64 m_startedProcessId = 0; // its working files are named after it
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

// Removes the hidden working files (".cvw<pid>-<n>.tmp", extractorprotocol.h) a stopped
// extractor may leave where its folder does not support unnamed files.
void removeExtractorLeftovers(const QString& destination, qint64 processId);

} // namespace corvanta::core
