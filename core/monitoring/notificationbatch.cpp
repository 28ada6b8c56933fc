/*
 * Sorts finished archives into single notifications and summaries, and words both. add() either
 * emits showOne() at once or opens a burst, after which outcomes are only counted until settle()
 * reports them. Each held outcome restarts the one single-shot timer through scheduleSettle(), and
 * settle() measures again by the same clock, so an early call merely reschedules. The text
 * functions at the end keep no state.
 */
#include "notificationbatch.h"

#include <QTimer>
#include <utility>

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
    if (!m_summing) {
        // Entries stand in order of arrival, so the loop stops at the first one younger than 2000
        // ms; one exactly 2000 ms old no longer counts.
        while (!m_recent.empty() && millisecondsBetween(m_recent.front().at, now) >= kBurst.count())
            m_recent.pop_front();
        if (int(m_recent.size()) < kMostSingly) {
            m_recent.push_back({now, outcome.ok});
            emit showOne(outcome);
            return;
        }
        // A burst: those told singly within it are counted in its summary too.
        m_summing = true;
        m_toldBefore = false;
        m_firstHeld = now;
        // With finishes at 0, 500, 1000 and 1500 ms, the fourth finds three recent ones: the
        // counts start at 3 here and reach 4 below.
        for (const Finish& finish : m_recent)
            ++(finish.ok ? m_heldSucceeded : m_heldFailed);
        m_recent.clear();
    }
    ++(outcome.ok ? m_heldSucceeded : m_heldFailed);
    m_lastHeld = outcome;
    m_lastHeldAt = now;
    scheduleSettle();
}

void NotificationBatch::settle()
{
    if (!m_summing)
        return;
    const QDateTime now = m_clock();
    const bool quiet = millisecondsBetween(m_lastHeldAt, now) >= kBurst.count();
    const bool heldLong = millisecondsBetween(m_firstHeld, now) >= kLongestHold.count();
    if (!quiet && !heldLong) {
        scheduleSettle();
        return;
    }
    // Counts and last outcome are taken and reset before a signal goes out, so a directly
    // connected slot may call add() without disturbing this summary.
    const int succeeded = std::exchange(m_heldSucceeded, 0);
    const int failed = std::exchange(m_heldFailed, 0);
    const std::optional<ExtractionOutcome> lastHeld = std::exchange(m_lastHeld, std::nullopt);
    const bool toldBefore = std::exchange(m_toldBefore, true);
    if (quiet) {
        // Settled: the next archive is one of its own again.
        m_summing = false;
        m_recent.clear();
    } else {
        m_firstHeld = now;
    }
    // Only a later summary can come to one: the first covers at least the three told singly and
    // the one that opened the burst.
    if (succeeded + failed == 1 && lastHeld) {
        // One archive since the last summary: its own notification says more than a count.
        emit showOne(*lastHeld);
        return;
    }
    if (succeeded + failed > 0)
        emit showSummary(
            summaryText(succeeded, failed,
                        toldBefore ? SummaryPart::SinceLastOne : SummaryPart::WholeBurst),
            succeeded, failed);
}

void NotificationBatch::scheduleSettle()
{
    const QDateTime now = m_clock();
    const qint64 untilQuiet = kBurst.count() - millisecondsBetween(m_lastHeldAt, now);
    const qint64 untilLong = kLongestHold.count() - millisecondsBetween(m_firstHeld, now);
    // Last held 500 ms ago and first held 9000 ms ago leaves 1500 and 1000, so the timer runs 1000
    // ms. The bounds turn an overdue time into 1 ms and cap the wait at 10000 ms when the clock
    // was set back.
    m_timer->start(int(qBound(qint64(1), qMin(untilQuiet, untilLong), kLongestHold.count())));
}

QString summaryText(int succeeded, int failed, SummaryPart part)
{
    const int total = succeeded + failed;
    const QString archives = part == SummaryPart::SinceLastOne
                                 ? QStringLiteral("%1 more archives").arg(total)
                                 : QStringLiteral("%1 archives").arg(total);
    if (failed == 0)
        return archives + QStringLiteral(" extracted");
    if (succeeded == 0)
        return archives + QStringLiteral(" failed");
    return archives + QStringLiteral(": %1 extracted, %2 failed").arg(succeeded).arg(failed);
}

QString homeShortened(const QString& path, const QString& home)
{
    QString base = home;
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    // An empty base would pass the test below and turn "/etc" into "~/etc".
    if (base.isEmpty() || base == u'/')
        return path;
    if (path == base)
        return QStringLiteral("~");
    // The slash keeps "/home/annabel" whole when home is "/home/ann"; at() stays in range because
    // a path that starts with base and differs from it is longer.
    if (path.startsWith(base) && path.at(base.size()) == u'/')
        return u'~' + path.mid(base.size());
    return path;
}

QString notificationText(const ExtractionOutcome& outcome, const QString& home)
{
    // A failure's reason tells what became of its files; what a folder holds after one may
    // as well be the user's own.
    if (!outcome.ok || outcome.destination.isEmpty())
        return outcome.message;
    return outcome.message + u'\n' + QStringLiteral("extracted into ") +
           homeShortened(outcome.destination, home);
}

} // namespace corvanta::core
