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
    // A burst of 10 within 2 s: the first three alone, then one summary of all ten once 2 s
    // pass without another; then the next archive is one of its own again.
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
                 QStringLiteral("10 archives: 9 extracted, 1 failed"));
        QCOMPARE(summaries.at(0).at(1).toInt(), 9);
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

    // A burst that never pauses is still told every 10 s, never held for ever; what follows
    // is told as more of it, and a single archive left over as one of its own.
    void aBurstWithoutPauseIsToldAtIntervals()
    {
        QDateTime now(QDate(2026, 12, 17), QTime(10, 0));
        NotificationBatch batch([&now] { return now; });
        QSignalSpy ones(&batch, &NotificationBatch::showOne);
        QSignalSpy summaries(&batch, &NotificationBatch::showSummary);
        for (int i = 0; i < 120; ++i) {
            batch.add(outcome(i, i != 110));
            now = now.addMSecs(100);
            batch.settle();
        }
        QCOMPARE(summaries.size(), 1);
        // The three told singly and the 100 held until 10 s after the burst began.
        QCOMPARE(summaries.at(0).at(0).toString(), QStringLiteral("103 archives extracted"));
        now = now.addSecs(2);
        batch.settle();
        QCOMPARE(summaries.size(), 2);
        QCOMPARE(summaries.at(1).at(0).toString(),
                 QStringLiteral("17 more archives: 16 extracted, 1 failed"));
        QCOMPARE(ones.size(), 3);
    }

    // A burst with a failure, then one of successes only: the second summary tells no failure
    // (nothing held for the first is counted again), and a summary of one is never made.
    void eachSummaryCountsItsOwnBurstOnly()
    {
        QDateTime now(QDate(2026, 12, 17), QTime(10, 0));
        NotificationBatch batch([&now] { return now; });
        QSignalSpy ones(&batch, &NotificationBatch::showOne);
        QSignalSpy summaries(&batch, &NotificationBatch::showSummary);
        const auto burst = [&](int first, int count, int failing) {
            for (int i = first; i < first + count; ++i) {
                batch.add(outcome(i, i != failing));
                now = now.addMSecs(100);
            }
            now = now.addSecs(3);
            batch.settle();
        };
        burst(0, 5, 4);
        burst(5, 6, -1);
        QCOMPARE(summaries.size(), 2);
        QCOMPARE(summaries.at(0).at(0).toString(),
                 QStringLiteral("5 archives: 4 extracted, 1 failed"));
        QCOMPARE(summaries.at(0).at(2).toInt(), 1);
        QCOMPARE(summaries.at(1).at(0).toString(), QStringLiteral("6 archives extracted"));
        QCOMPARE(summaries.at(1).at(1).toInt(), 6);
        QCOMPARE(summaries.at(1).at(2).toInt(), 0);
        QCOMPARE(ones.size(), 6);
    }

    void summaryTexts_data()
    {
        QTest::addColumn<int>("succeeded");
        QTest::addColumn<int>("failed");
        QTest::addColumn<bool>("more");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mixed") << 9 << 1 << false
                               << QStringLiteral("10 archives: 9 extracted, 1 failed");
        QTest::newRow("all extracted")
            << 12 << 0 << false << QStringLiteral("12 archives extracted");
        QTest::newRow("all failed") << 0 << 4 << false << QStringLiteral("4 archives failed");
        QTest::newRow("more of a burst")
            << 19 << 1 << true << QStringLiteral("20 more archives: 19 extracted, 1 failed");
    }
    void summaryTexts()
    {
        QFETCH(int, succeeded);
        QFETCH(int, failed);
        QFETCH(bool, more);
        QTEST(summaryText(succeeded, failed,
                          more ? SummaryPart::SinceLastOne : SummaryPart::WholeBurst),
              "expected");
    }

    // Where the files went, the home folder as "~"; a failure's reason says it all.
    void singleNotificationsSayWhereTheFilesWent()
    {
        const QString home = QStringLiteral("/home/ann");
        QCOMPARE(homeShortened(QStringLiteral("/home/ann/Downloads/photos"), home),
                 QStringLiteral("~/Downloads/photos"));
        QCOMPARE(homeShortened(QStringLiteral("/home/ann"), home + u'/'), QStringLiteral("~"));
        QCOMPARE(homeShortened(QStringLiteral("/home/anna/x"), home),
                 QStringLiteral("/home/anna/x"));
        QCOMPARE(homeShortened(QStringLiteral("/srv/x"), QStringLiteral("/")),
                 QStringLiteral("/srv/x"));

        ExtractionOutcome done;
        done.archive = QStringLiteral("/home/ann/Downloads/photos.zip");
        done.destination = QStringLiteral("/home/ann/Downloads/photos");
        done.ok = true;
        done.message = done.archive + QStringLiteral(" was unzipped at 12/17/2026 10:00:00 AM");
        QCOMPARE(notificationText(done, home),
                 done.message + QStringLiteral("\nextracted into ~/Downloads/photos"));

        ExtractionOutcome failed = done;
        failed.ok = false;
        failed.message = failed.archive + QStringLiteral(" could not be unzipped: damaged");
        QCOMPARE(notificationText(failed, home), failed.message);
    }
};

CORVANTA_TEST_CLASS(TestNotificationBatch)
#include "test_notificationbatch.moc"
