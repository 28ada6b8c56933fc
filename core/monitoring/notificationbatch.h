#pragma once

// Which finished archives get a notification of their own and which are summed up: each has
// its own until more than kMostSingly finish within kBurst; then the burst becomes one
// notification once it has settled, counting every archive of it, those told singly before it
// grew too ("10 archives: 9 extracted, 1 failed"). Rows and log lines stay one per archive;
// this only spares the desktop a stack of notifications.

#include "datetimetext.h"
#include "monitor.h"

#include <QDir>
#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <optional>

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
    // text: summaryText(succeeded, failed, ...); the counts are those of the archives it covers.
    void showSummary(const QString& text, int succeeded, int failed);

private:
    struct Finish
    {
        QDateTime at;
        bool ok = false;
    };
    void scheduleSettle();

    Clock m_clock;
    QTimer* m_timer = nullptr;
    std::deque<Finish> m_recent; // told singly within the last kBurst
    bool m_summing = false;
    // What the next summary covers; a burst summed up while it goes on covers what came since.
    int m_heldSucceeded = 0;
    int m_heldFailed = 0;
    bool m_toldBefore = false; // a summary of this burst was shown already
    std::optional<ExtractionOutcome> m_lastHeld;
    QDateTime m_firstHeld;
    QDateTime m_lastHeldAt;
};

enum class SummaryPart
{
    WholeBurst,   // "10 archives: 9 extracted, 1 failed"
    SinceLastOne, // a burst still going on: "20 more archives extracted"
};

// "10 archives extracted", "10 archives: 9 extracted, 1 failed", "4 archives failed": no
// count that is zero. succeeded + failed is at least 2.
QString summaryText(int succeeded, int failed, SummaryPart part = SummaryPart::WholeBurst);

// path with the home folder shown as "~" ("~/Downloads/photos").
QString homeShortened(const QString& path, const QString& home = QDir::homePath());

// The text of an archive's own notification: its log line, then, for a success, where its
// files went ("extracted into ~/Downloads/photos").
QString notificationText(const ExtractionOutcome& outcome, const QString& home = QDir::homePath());

} // namespace corvanta::core
