#include "extractorwatchdog.h"

#include "processactivity.h"

#include <QTimer>
#include <algorithm>

namespace corvanta::core {

namespace {

// Several looks per limit, so the end comes soon after it; never busier than this.
constexpr int kLooksPerLimit = 6;
constexpr std::chrono::milliseconds kShortestLook{100};
constexpr std::chrono::milliseconds kLongestLook{5000};

} // namespace

ExtractorWatchdog::ExtractorWatchdog(QObject* parent) : QObject(parent)
{
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &ExtractorWatchdog::check);
}

void ExtractorWatchdog::start(qint64 processId)
{
    m_processId = processId;
    m_progress = 0;
    m_lastOutput = -1;
    m_lastProcessorTime = -1;
    m_sinceOutput.start();
    m_timer->start(std::clamp(m_limit / kLooksPerLimit, kShortestLook, kLongestLook));
}

void ExtractorWatchdog::stop()
{
    m_timer->stop();
    m_processId = 0;
}

void ExtractorWatchdog::noteProgress(qint64 done)
{
    m_progress = done;
}

void ExtractorWatchdog::check()
{
    const auto activity = processActivity(m_processId);
    if (!activity)
        return;
    const qint64 output = activity->bytesWritten + m_progress;
    // Output that grew, or a look in which the processor was not used (waiting, not looping),
    // starts the count again.
    const bool idle = activity->processorTime == m_lastProcessorTime;
    if (output != m_lastOutput || idle)
        m_sinceOutput.start();
    m_lastOutput = output;
    m_lastProcessorTime = activity->processorTime;
    if (std::chrono::milliseconds(m_sinceOutput.elapsed()) >= m_limit) {
        stop();
        emit stalled();
    }
}

} // namespace corvanta::core
