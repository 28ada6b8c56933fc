// The extraction queue with a small stand-in extractor (a shell script), so order, overlap,
// failures and stopping can be seen without archives.

#include "extractionqueue.h"
#include "privateworld.h"
#include "testfiles.h"
#include "testregistry.h"

#include <QFile>
#include <QHash>
#include <QSignalSpy>
#include <QTest>
#include <csignal>

using namespace corvanta;
using namespace corvanta::test;

namespace {

// Records each start and any overlap; "bad" archives fail as the extractor does, "crash"
// ones die, "segv" ones crash, "loop" ones spin without output as a decoder caught in an
// endless loop does, "slow" ones take half a minute and "wait" ones three seconds, both idle.
const QByteArray kScript = R"(#!/bin/sh
trace="$(dirname "$0")/trace.txt"
[ -e "$trace.running" ] && echo overlap >> "$trace"
touch "$trace.running"
echo "$1 $3" >> "$trace"
case "$1" in
*slow*) sleep 30 ;;
*wait*) sleep 3 ;;
*loop*) while :; do :; done ;;
*segv*) rm -f "$trace.running"; kill -SEGV $$ ;;
*progress*) printf 'PROGRESS 0 400\nnoise\nPROGRESS 1'; sleep 0.2
  printf '00 400\nPROGRESS 9 x\nPROGRESS 500 400\n'; sleep 0.2; echo 'PROGRESS 400 400' ;;
*crash*) rm -f "$trace.running"; kill -9 $$ ;;
*bad*) rm -f "$trace.running"; echo "entry.txt: damaged" >&2; echo "$1: not a ZIP archive" >&2; exit 2 ;;
esac
sleep 0.1
rm -f "$trace.running"
exit 0
)";

// Notes how many run at once, itself included; "wait" ones take long enough for others to end.
const QByteArray kCountingScript = R"sh(#!/bin/sh
dir="$(dirname "$0")/running"
mkdir -p "$dir"
touch "$dir/$$"
ls "$dir" | wc -l >> "$(dirname "$0")/counts.txt"
case "$1" in
*wait*) sleep 2 ;;
esac
sleep 0.3
rm -f "$dir/$$"
)sh";

} // namespace

class TestExtractionQueue : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_fx = std::make_unique<PrivateWorld>();
        m_program = m_fx->tempPath(QStringLiteral("Unzip"));
        QVERIFY(writeAll(m_program, kScript));
        QFile::setPermissions(m_program, QFile::ReadOwner | QFile::ExeOwner);
        m_queue = std::make_unique<ExtractionQueue>();
        m_queue->setStarter([this](const QString& archive) {
            m_queue->run({archive,
                          QStringLiteral("/out"),
                          m_program,
                          {archive, QStringLiteral("-d"), QStringLiteral("/out")},
                          {}});
        });
    }
    void cleanup()
    {
        m_queue.reset();
        m_fx.reset();
    }

    void runsOneAtATimeInReportOrder()
    {
        QSignalSpy finished(m_queue.get(), &ExtractionQueue::finished);
        QStringList archives;
        for (int i = 1; i <= 5; ++i)
            archives << QStringLiteral("/in/%1.zip").arg(i);
        m_queue->enqueue(archives.at(0));
        m_queue->enqueue(archives.at(1));
        QVERIFY(!m_queue->isBusy()); // enqueueing returns at once
        QTRY_VERIFY_WITH_TIMEOUT(m_queue->isBusy(), 20000);
        for (int i = 2; i < 5; ++i)
            m_queue->enqueue(archives.at(i));

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 5, 20000);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(finished.at(i).at(0).toString(), archives.at(i));
            QCOMPARE(finished.at(i).at(1).toBool(), true);
        }
        QStringList expected;
        for (const QString& archive : archives)
            expected << archive + QStringLiteral(" /out");
        QCOMPARE(QString::fromUtf8(readAll(m_fx->tempPath(QStringLiteral("trace.txt"))))
                     .split(u'\n', Qt::SkipEmptyParts),
                 expected); // no "overlap" line
    }

    // Two run at once where neither folder holds the other or the other's archive; they are
    // told of in the order reported, whichever ends first, and never more than two run.
    void runsTwoAtOnceWhereFoldersCannotOverlap_data()
    {
        QTest::addColumn<QStringList>("archives"); // "archive>destination"
        QTest::addColumn<int>("mostAtOnce");
        QTest::newRow("folders apart")
            << QStringList{QStringLiteral("/in/wait.zip>/in/wait"),
                           QStringLiteral("/in/b.zip>/in/b"), QStringLiteral("/in/c.zip>/in/c"),
                           QStringLiteral("/in/d.zip>/in/d")}
            << 2;
        QTest::newRow("one folder inside the other")
            << QStringList{QStringLiteral("/in/wait.zip>/in/x"),
                           QStringLiteral("/in/e.zip>/in/x/e")}
            << 1;
        QTest::newRow("the archive inside the other's folder")
            << QStringList{QStringLiteral("/in/wait.zip>/in/x"),
                           QStringLiteral("/in/x/f.zip>/in/f")}
            << 1;
        QTest::newRow("the same folder")
            << QStringList{QStringLiteral("/in/wait.zip>/in"), QStringLiteral("/in/g.zip>/in")}
            << 1;
        QTest::newRow("a folder not foreseen")
            << QStringList{QStringLiteral("/in/wait.zip>/in/wait"), QStringLiteral("/in/h.zip>")}
            << 1;
    }
    void runsTwoAtOnceWhereFoldersCannotOverlap()
    {
        QFETCH(QStringList, archives);
        QFETCH(int, mostAtOnce);
        const QString program = m_fx->tempPath(QStringLiteral("Counting"));
        QVERIFY(writeAll(program, kCountingScript));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
        QHash<QString, QString> destinations;
        for (const QString& entry : archives)
            destinations.insert(entry.section(u'>', 0, 0), entry.section(u'>', 1));
        m_queue->setDestinationOf(
            [&](const QString& archive) { return destinations.value(archive); });
        m_queue->setStarter([&](const QString& archive) {
            const QString destination = destinations.value(archive);
            m_queue->run(
                {archive, destination, program, {archive, QStringLiteral("-d"), destination}, {}});
        });

        QSignalSpy finished(m_queue.get(), &ExtractionQueue::finished);
        for (const QString& entry : archives)
            m_queue->enqueue(entry.section(u'>', 0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), archives.size(), 20000);
        for (qsizetype i = 0; i < archives.size(); ++i) {
            QCOMPARE(finished.at(i).at(0).toString(), archives.at(i).section(u'>', 0, 0));
            QVERIFY(finished.at(i).at(1).toBool());
        }
        int most = 0;
        for (const QByteArray& count :
             readAll(m_fx->tempPath(QStringLiteral("counts.txt"))).split('\n'))
            most = qMax(most, count.trimmed().toInt());
        QCOMPARE(most, mostAtOnce);
        QVERIFY(!m_queue->isBusy());
    }

    void failuresCarryTheirReason()
    {
        QSignalSpy finished(m_queue.get(), &ExtractionQueue::finished);
        m_queue->enqueue(QStringLiteral("/in/bad.zip"));
        m_queue->enqueue(QStringLiteral("/in/crash.zip"));
        m_queue->enqueue(QStringLiteral("/in/good.zip"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 20000);
        QCOMPARE(finished.at(0).at(1).toBool(), false);
        QCOMPARE(finished.at(0).at(2).toString(), QStringLiteral("not a ZIP archive"));
        QCOMPARE(finished.at(1).at(1).toBool(), false);
        QCOMPARE(finished.at(1).at(2).toString(), QStringLiteral("the extractor crashed (Killed)"));
        QCOMPARE(finished.at(2).at(1).toBool(), true);

        // An extractor that is not there is a failure with the start error's number.
        QFile::remove(m_program);
        m_queue->enqueue(QStringLiteral("/in/d.zip"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, 20000);
        QCOMPARE(finished.at(3).at(1).toBool(), false);
        const QString reason = finished.at(3).at(2).toString();
        QVERIFY2(reason.contains(QLatin1String("could not be started (error -2147221451")),
                 qPrintable(reason));
    }

    // A decoder that spins without output is ended after the stall limit and a crash is named
    // by its signal; an extractor that only waits is left alone; the queue goes on each time.
    void stalledOrCrashedExtractorsFailAndTheQueueGoesOn()
    {
        m_queue->watchdog().setStallLimit(std::chrono::seconds(1));
        QSignalSpy finished(m_queue.get(), &ExtractionQueue::finished);
        m_queue->enqueue(QStringLiteral("/in/loop.rar"));
        m_queue->enqueue(QStringLiteral("/in/segv.7z"));
        m_queue->enqueue(QStringLiteral("/in/wait.7z"));
        m_queue->enqueue(QStringLiteral("/in/good.tar.gz"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, 30000);
        QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("/in/loop.rar"));
        QCOMPARE(finished.at(0).at(1).toBool(), false);
        QCOMPARE(finished.at(0).at(2).toString(),
                 QStringLiteral("stopped: the decoder made no progress for 1 seconds"));
        QCOMPARE(finished.at(1).at(1).toBool(), false);
        QCOMPARE(finished.at(1).at(2).toString(),
                 QStringLiteral("the extractor crashed (Segmentation fault)"));
        QCOMPARE(finished.at(2).at(0).toString(), QStringLiteral("/in/wait.7z"));
        QCOMPARE(finished.at(2).at(1).toBool(), true);
        QCOMPARE(finished.at(3).at(1).toBool(), true);
        QCOMPARE(m_queue->watchdog().stallLimit(), std::chrono::milliseconds(1000));
    }

    // Progress lines may come in pieces and among other output; only well-formed ones count.
    void progressLinesBecomeProgressSignals()
    {
        QSignalSpy progress(m_queue.get(), &ExtractionQueue::progress);
        QSignalSpy finished(m_queue.get(), &ExtractionQueue::finished);
        m_queue->enqueue(QStringLiteral("/in/progress.zip"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QVERIFY(progress.size() >= 1);
        qint64 before = 0;
        for (const QList<QVariant>& signal : progress) {
            QCOMPARE(signal.at(0).toString(), QStringLiteral("/in/progress.zip"));
            const qint64 done = signal.at(1).toLongLong();
            QVERIFY2(done == 0 || done == 100 || done == 400, qPrintable(QString::number(done)));
            QVERIFY(done >= before);
            QCOMPARE(signal.at(2).toLongLong(), qint64(400));
            before = done;
        }
        QCOMPARE(progress.last().at(1).toLongLong(), qint64(400));
    }

    void progressLinesAreParsed_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<qint64>("done"); // -1: not a progress line
        QTest::addColumn<qint64>("total");
        QTest::newRow("start") << QByteArray("PROGRESS 0 3221225472") << 0LL << 3221225472LL;
        QTest::newRow("with CR") << QByteArray("PROGRESS 5 10\r") << 5LL << 10LL;
        QTest::newRow("done") << QByteArray("PROGRESS 10 10") << 10LL << 10LL;
        QTest::newRow("beyond total") << QByteArray("PROGRESS 11 10") << -1LL << 0LL;
        QTest::newRow("negative") << QByteArray("PROGRESS -1 10") << -1LL << 0LL;
        QTest::newRow("not a number") << QByteArray("PROGRESS x 10") << -1LL << 0LL;
        QTest::newRow("missing total") << QByteArray("PROGRESS 1") << -1LL << 0LL;
        QTest::newRow("other line") << QByteArray("a.zip: 3 files") << -1LL << 0LL;
    }
    void progressLinesAreParsed()
    {
        QFETCH(QByteArray, line);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        const auto parsed = parseProgressLine(line);
        QCOMPARE(parsed.has_value(), done >= 0);
        if (parsed) {
            QCOMPARE(parsed->first, done);
            QCOMPARE(parsed->second, total);
        }
    }

    void terminateStopsTheRunningExtractorAndDropsTheRest()
    {
        QSignalSpy finished(m_queue.get(), &ExtractionQueue::finished);
        m_queue->enqueue(QStringLiteral("/in/slow.zip"));
        m_queue->enqueue(QStringLiteral("/in/next.zip"));
        QTRY_VERIFY_WITH_TIMEOUT(m_queue->runningProcessId() != 0, 20000);
        const auto pid = pid_t(m_queue->runningProcessId());
        m_queue->terminate();
        QVERIFY(!m_queue->isBusy());
        QCOMPARE(m_queue->pendingCount(), 0);
        QVERIFY(::kill(pid, 0) != 0); // ended and reaped
        QTest::qWait(200);
        QCOMPARE(finished.size(), 0);
    }

private:
    std::unique_ptr<PrivateWorld> m_fx;
    std::unique_ptr<ExtractionQueue> m_queue;
    QString m_program;
};

CORVANTA_TEST_CLASS(TestExtractionQueue)
#include "test_extractionqueue.moc"
