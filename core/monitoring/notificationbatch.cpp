#include "notificationbatch.h"

#include <QTimer>

namespace corvanta::core {

namespace {

qint64 millisecondsBetween(const QDateTime& from, const QDateTime& to)
{
    return from.msecsTo(to);
}

} // namespace

NotificationBatch::NotificationBatch(Clock clock, QObject* parent)
    : QObject(parent), m_clock(std::move(clock)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &NotificationBatch::settle);
}

void NotificationBatch::add(const ExtractionOutcome& outcome)
{
    const QDateTime now = m_clock();
    while (!m_recent.empty() && millisecondsBetween(m_recent.front(), now) >= kBurst.count())
        m_recent.pop_front();
    m_recent.push_back(now);
    if (!m_summing && int(m_recent.size()) > kMostSingly) {
        m_summing = true;
        m_firstHeld = now;
    }
    if (!m_summing) {
        emit showOne(outcome);
        return;
    }
    ++(outcome.ok ? m_heldSucceeded : m_heldFailed);
    m_lastHeld = now;
    scheduleSettle();
}

void NotificationBatch::settle()
{
    if (!m_summing)
        return;
    const QDateTime now = m_clock();
    const bool quiet = millisecondsBetween(m_lastHeld, now) >= kBurst.count();
    const bool heldLong = millisecondsBetween(m_firstHeld, now) >= kLongestHold.count();
    if (!quiet && !heldLong) {
        scheduleSettle();
        return;
    }
    const int succeeded = m_heldSucceeded;
    const int failed = m_heldFailed;
    m_heldSucceeded = 0;
    m_heldFailed = 0;
    if (quiet) {
        // Settled: the next archive is one of its own again.
        m_summing = false;
        m_recent.clear();
    } else {
        m_firstHeld = now;
    }
    if (succeeded + failed > 0)
        emit showSummary(summaryText(succeeded, failed), succeeded, failed);
}

void NotificationBatch::scheduleSettle()
{
    const QDateTime now = m_clock();
    const qint64 untilQuiet = kBurst.count() - millisecondsBetween(m_lastHeld, now);
    const qint64 untilLong = kLongestHold.count() - millisecondsBetween(m_firstHeld, now);
    m_timer->start(int(qBound(qint64(1), qMin(untilQuiet, untilLong), kLongestHold.count())));
}

QString summaryText(int succeeded, int failed)
{
    QString text = succeeded == 1 ? QStringLiteral("1 archive extracted")
                                  : QStringLiteral("%1 archives extracted").arg(succeeded);
    if (failed > 0)
        text += QStringLiteral(", %1 failed").arg(failed);
    return text;
}

} // namespace corvanta::core
