#pragma once

// The monitor's memory across runs (monitoringstate.h) put to work: when monitoring resumes
// by itself (an automatic start, the program without a window) the watcher is asked to catch
// up on what arrived while nothing watched, archives it reports that were already taken are
// dropped, and archives taken but never finished are handed back to be extracted again.
// A person's "Turn On" starts afresh. Without a state file nothing is remembered. A state file
// that cannot be read is told where the user looks and set aside, and the catch-up begins at
// the last moment an earlier run is known to have run (the log's, else the file's own time).

#include "datetimetext.h"
#include "monitoringstate.h"

#include <QObject>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace corvanta::core {

class CatchUp : public QObject
{
    Q_OBJECT

public:
    explicit CatchUp(Clock clock, QObject* parent = nullptr);
    ~CatchUp() override;

    // Where the state is kept; empty (the default) keeps none. It is read when monitoring
    // begins.
    void setStateFile(const QString& path);
    // The log, whose last "Monitoring Stopped" line tells when monitoring last ran where the
    // state file cannot be read.
    void setLogFile(const QString& path) { m_logFile = path; }
    // Whether a resumption catches up on archives that arrived meanwhile (on by default).
    // Unfinished archives are handed back either way.
    void setEnabled(bool on) { m_enabled = on; }

    struct Unfinished
    {
        QByteArray folder;
        QByteArray path;
    };
    struct Beginning
    {
        QStringList watcherArguments; // --catch-up-since FOLDER=SECONDS for each folder
        std::vector<Unfinished> unfinished;
    };
    // Monitoring of folders begins (or begins again with other folders); resumed: not a
    // person's doing. A folder already watched in this run keeps what it has.
    // kinds names what is watched (see MonitoringState::begin).
    Beginning begin(const QList<QByteArray>& folders, bool resumed, const QString& kinds);

    // A report beneath folder: false when that archive, as it is now, was already taken (by an
    // earlier run); else it is remembered as taken and unfinished.
    bool take(const QByteArray& folder, const QByteArray& path);
    // An unfinished archive handed back is queued again.
    void retake(const QByteArray& folder, const QByteArray& path);
    void finished(const QByteArray& folder, const QByteArray& path);
    // A watcher's stderr line; true when it was its catch-up summary.
    bool takeWatcherLine(const QByteArray& line);
    // Monitoring ends (turned off, closed, stopped): the moment is kept now.
    void end();

signals:
    // A line for the log: how many archives a catch-up found (none: no line), or why the state
    // is not kept.
    void logLine(const QString& line);
    // The state file cannot be read, locked or written: a line for the log that the user must
    // also see.
    void problemFound(const QString& message);

private:
    struct Counting
    {
        std::optional<qint64> expected; // from the watcher's summary
        std::vector<bool> kept;         // each catch-up report: taken, or already taken
    };
    void countReport(const QByteArray& folder, bool kept);
    void finishCounting(const QByteArray& folder);
    void refreshAll();
    void saveNow();
    qint64 nowMs() const;
    // Loads the state, telling what goes wrong; resumed: a catch-up follows.
    void load(bool resumed);

    Clock m_clock;
    bool m_enabled = true;
    std::unique_ptr<MonitoringState> m_state;
    QList<QByteArray> m_active;
    std::map<QByteArray, Counting> m_counting;
    QTimer* m_refreshTimer = nullptr;
    bool m_problemTold = false;
    QString m_logFile;
    QString m_loadProblemTold;
};

} // namespace corvanta::core
