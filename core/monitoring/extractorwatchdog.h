#pragma once

// Watches a running extractor for a decoder caught in an endless loop (known in some
// libarchive versions on malformed RAR and 7z files): its output stops growing while it goes
// on using the processor. One that waits (for a slow disk, say) uses none and is left alone.

#include <QElapsedTimer>
#include <QObject>
#include <chrono>

class QTimer;

namespace corvanta::core {

class ExtractorWatchdog : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kDefaultStallLimit{60};

    explicit ExtractorWatchdog(QObject* parent = nullptr);

    std::chrono::milliseconds stallLimit() const { return m_limit; }
    // Tests shorten it; applies from the next start.
    void setStallLimit(std::chrono::milliseconds limit) { m_limit = limit; }

    void start(qint64 processId);
    void stop();
    // What the extractor's progress lines say it has done so far.
    void noteProgress(qint64 done);

signals:
    // Output has not grown for the stall limit while the processor was in use throughout.
    void stalled();

private:
    void check();

    std::chrono::milliseconds m_limit = kDefaultStallLimit;
    QTimer* m_timer = nullptr;
    QElapsedTimer m_sinceOutput;
    qint64 m_processId = 0;
    qint64 m_progress = 0;
    qint64 m_lastOutput = -1;
    qint64 m_lastProcessorTime = -1;
};

} // namespace corvanta::core
