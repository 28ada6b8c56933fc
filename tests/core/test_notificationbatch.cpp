// Which finished archives get a notification of their own and when a burst is summed up, on a
// clock the test moves: no waiting.

#include "notificationbatch.h"
#include "testregistry.h"

#include <QSignalSpy>
#include <QTest>

using namespace corvanta;
using namespace corvanta::core;

namespace {

ExtractionOutcome outcome(int number, bool ok)
{
    ExtractionOutcome result;
    result.archive = QStringLiteral("/in/%1.zip").arg(number);
    result.ok = ok;
    return result;
}

} // namespace

class TestNotificationBatch : public QObject
{
    Q_OBJECT

private slots:
    // A burst of 10 within 2 s: the first three alone, the other seven in one summary once
    // 2 s pass without another; then the next archive is one of its own again.
    void aBurstOfTenIsSummedUp()
    {
        QDateTime now(QDate(2026, 12, 17), QTime(10, 0));
        NotificationBatch batch([&now] { return now; });
        QSignalSpy ones(&batch, &NotificationBatch::showOne);
        QSignalSpy summaries(&batch, &NotificationBatch::showSummary);
        for (int i = 0; i < 10; ++i) {
            batch.add(outcome(i, i != 6));
            now = now.addMSecs(150);
        }
        QCOMPARE(ones.size(), 3);
        QCOMPARE(ones.at(2).at(0).value<ExtractionOutcome>().archive, QStringLiteral("/in/2.zip"));
        QVERIFY(batch.isSumming());

        now = now.addMSecs(1000); // not settled yet
        batch.settle();
        QCOMPARE(summaries.size(), 0);
        now = now.addMSecs(1000);
        batch.settle();
        QCOMPARE(summaries.size(), 1);
        QCOMPARE(summaries.at(0).at(0).toString(),
                 QStringLiteral("6 archives extracted, 1 failed"));
        QCOMPARE(summaries.at(0).at(1).toInt(), 6);
        QCOMPARE(summaries.at(0).at(2).toInt(), 1);

        batch.add(outcome(10, true));
        QCOMPARE(ones.size(), 4);
        batch.settle();
        QCOMPARE(summaries.size(), 1);
    }

    // Three within 2 s, or many spread wider, are each shown: only more than three count.
    void spreadOutArchivesAreEachShown_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("spacingMs");
        QTest::newRow("three at once") << 3 << 0;
        QTest::newRow("twenty, 700 ms apart") << 20 << 700;
    }
    void spreadOutArchivesAreEachShown()
    {
        QFETCH(int, count);
        QFETCH(int, spacingMs);
        QDateTime now(QDate(2026, 12, 17), QTime(10, 0));
        NotificationBatch batch([&now] { return now; });
        QSignalSpy ones(&batch, &NotificationBatch::showOne);
        for (int i = 0; i < count; ++i) {
            batch.add(outcome(i, true));
            now = now.addMSecs(spacingMs);
        }
        QCOMPARE(ones.size(), count);
        QVERIFY(!batch.isSumming());
    }

    // A burst that never pauses is still told every 10 s, never held for ever.
    void aBurstWithoutPauseIsToldAtIntervals()
    {
        QDateTime now(QDate(2026, 12, 17), QTime(10, 0));
        NotificationBatch batch([&now] { return now; });
        QSignalSpy summaries(&batch, &NotificationBatch::showSummary);
        for (int i = 0; i < 120; ++i) {
            batch.add(outcome(i, true));
            now = now.addMSecs(100);
            batch.settle();
        }
        QCOMPARE(summaries.size(), 1);
        QCOMPARE(summaries.at(0).at(0).toString(), QStringLiteral("100 archives extracted"));
    }

    void summaryTexts()
    {
        QCOMPARE(summaryText(12, 1), QStringLiteral("12 archives extracted, 1 failed"));
        QCOMPARE(summaryText(1, 0), QStringLiteral("1 archive extracted"));
        QCOMPARE(summaryText(0, 4), QStringLiteral("0 archives extracted, 4 failed"));
    }
};

CORVANTA_TEST_CLASS(TestNotificationBatch)
#include "test_notificationbatch.moc"
