#pragma once

// Which finished archives get a notification of their own and which are summed up: each has
// its own until more than kMostSingly finish within kBurst; the rest of such a burst become
// one notification once it has settled ("12 archives extracted, 1 failed"). Rows and log lines
// stay one per archive; this only spares the desktop a stack of notifications.

#include "datetimetext.h"
#include "monitor.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <deque>

class QTimer;

namespace corvanta::core {

class NotificationBatch : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMostSingly = 3;
    static constexpr std::chrono::milliseconds kBurst{2000};
    // A burst that never pauses is still summed up this often, so nothing waits for ever.
    static constexpr std::chrono::milliseconds kLongestHold{10000};

    explicit NotificationBatch(Clock clock = systemClock(), QObject* parent = nullptr);

    void add(const ExtractionOutcome& outcome);

    // Sums up the held outcomes when the burst has settled (kBurst without a new one) or was
    // held long enough; run by its own timer, and by tests that move their clock on.
    void settle();

    bool isSumming() const { return m_summing; }

signals:
    void showOne(const corvanta::core::ExtractionOutcome& outcome);
    // text: summaryText(succeeded, failed).
    void showSummary(const QString& text, int succeeded, int failed);

private:
    void scheduleSettle();

    Clock m_clock;
    QTimer* m_timer = nullptr;
    std::deque<QDateTime> m_recent; // finishes within the last kBurst
    bool m_summing = false;
    int m_heldSucceeded = 0;
    int m_heldFailed = 0;
    QDateTime m_firstHeld;
    QDateTime m_lastHeld;
};

// "1 archive extracted", "12 archives extracted, 1 failed".
QString summaryText(int succeeded, int failed);

} // namespace corvanta::core
