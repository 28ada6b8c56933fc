// The extraction queue with a small stand-in extractor (a shell script that takes its
// arguments from standard input as the real one does), so order, overlap, failures and
// stopping can be seen without archives.

#include "extractionqueue.h"
#include "privateworld.h"
#include "testfiles.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <csignal>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

namespace {

// Records each start and any overlap; "bad" archives fail as the extractor does, "crash"
// ones die, "segv" ones crash, "loop" ones spin without output as a decoder caught in an
// endless loop does, "slow" ones take half a minute and "wait" ones three seconds, both idle;
// "writes" ones write a file into the destination first, then take half a minute.
const QByteArray kScript = R"(#!/bin/sh
IFS='
'
set -- $(tr '\000' '\n')
trace="$(dirname "$0")/trace.txt"
[ -e "$trace.running" ] && echo overlap >> "$trace"
touch "$trace.running"
echo "$1 $3" >> "$trace"
case "$1" in
*writes*) echo x > "$3/written.txt"; sleep 30 ;;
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
IFS='
'
set -- $(tr '\000' '\n')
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

ExtractionOutcome outcomeAt(const QSignalSpy& finished, qsizetype index)
{
    return finished.at(index).at(0).value<ExtractionOutcome>();
}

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
        m_in = m_fx->tempPath(QStringLiteral("in"));
        QVERIFY(QDir().mkpath(m_in));
        m_queue = std::make_unique<ExtractionQueue>();
        m_queue->setExtractionMode(ExtractionMode::InFolder);
        m_queue->setExtractor(m_program);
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
            archives << QStringLiteral("%1.zip").arg(i);
        enqueue(archives.at(0));
        enqueue(archives.at(1));
        QVERIFY(!m_queue->isBusy()); // enqueueing returns at once
        QTRY_VERIFY_WITH_TIMEOUT(m_queue->isBusy(), 20000);
        for (int i = 2; i < 5; ++i)
            enqueue(archives.at(i));

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 5, 20000);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(outcomeAt(finished, i).archive, in(archives.at(i)));
            QCOMPARE(outcomeAt(finished, i).ok, true);
            QCOMPARE(outcomeAt(finished, i).destination, m_in);
            QCOMPARE(outcomeAt(finished, i).rowLabels.row, 142);
        }
        QStringList expected;
        for (const QString& archive : archives)
            expected << in(archive) + u' ' + m_in;
        QCOMPARE(QString::fromUtf8(readAll(m_fx->tempPath(QStringLiteral("trace.txt"))))
                     .split(u'\n', Qt::SkipEmptyParts),
                 expected); // no "overlap" line
    }

    // Several run at once where no folder holds another or another's archive; they are told
    // of in the order reported, whichever ends first, and never more than maxRunning() run
    // (two, or four on a machine of eight processors or more).
    void runsSeveralAtOnceWhereFoldersCannotOverlap_data()
    {
        QTest::addColumn<int>("mode");             // ExtractionMode
        QTest::addColumn<QStringList>("archives"); // beneath the watched folder
        QTest::addColumn<int>("mostAtOnce");
        const int subfolder = int(ExtractionMode::NewSubfolder);
        const int inFolder = int(ExtractionMode::InFolder);
        QTest::newRow("folders apart")
            << subfolder << QStringList{QStringLiteral("wait.zip"), QStringLiteral("b.zip"),
                                        QStringLiteral("c.zip"),    QStringLiteral("d.zip"),
                                        QStringLiteral("e.zip"),    QStringLiteral("f.zip")}
            << ExtractionQueue::maxRunning();
        QTest::newRow("one folder inside the other")
            << inFolder << QStringList{QStringLiteral("wait.zip"), QStringLiteral("x/e.zip")} << 1;
        QTest::newRow("in folders apart")
            << inFolder << QStringList{QStringLiteral("x/wait.zip"), QStringLiteral("y/f.zip")}
            << 2;
        QTest::newRow("names that start alike")
            << subfolder << QStringList{QStringLiteral("wait.zip"), QStringLiteral("wait2.zip")}
            << 2;
        QTest::newRow("the archive inside the other's folder")
            << subfolder << QStringList{QStringLiteral("wait.zip"), QStringLiteral("wait/f.zip")}
            << 1;
        QTest::newRow("the same folder")
            << inFolder << QStringList{QStringLiteral("wait.zip"), QStringLiteral("g.zip")} << 1;
    }
    void runsSeveralAtOnceWhereFoldersCannotOverlap()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, archives);
        QFETCH(int, mostAtOnce);
        QVERIFY(writeAll(m_program, kCountingScript));
        m_queue->setExtractionMode(ExtractionMode(mode));
        for (const QString& folder :
             {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("wait")})
            QVERIFY(QDir().mkpath(in(folder)));

        QSignalSpy finished(m_queue.get(), &ExtractionQueue::finished);
        for (const QString& archive : archives)
            enqueue(archive);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), archives.size(), 20000);
        for (qsizetype i = 0; i < archives.size(); ++i) {
            const ExtractionOutcome outcome = outcomeAt(finished, i);
            QCOMPARE(outcome.archive, in(archives.at(i)));
            QVERIFY2(outcome.ok, qPrintable(outcome.reason));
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
        enqueue(QStringLiteral("bad.zip"));
        enqueue(QStringLiteral("crash.zip"));
        enqueue(QStringLiteral("good.zip"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 20000);
        QCOMPARE(outcomeAt(finished, 0).ok, false);
        QCOMPARE(outcomeAt(finished, 0).reason, QStringLiteral("not a ZIP archive"));
        QCOMPARE(outcomeAt(finished, 1).ok, false);
        QCOMPARE(outcomeAt(finished, 1).reason, QStringLiteral("the extractor crashed (Killed)"));
        QCOMPARE(outcomeAt(finished, 2).ok, true);

        // An extractor that is not there is a failure with the start error's number.
        QFile::remove(m_program);
        enqueue(QStringLiteral("d.zip"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, 20000);
        QCOMPARE(outcomeAt(finished, 3).ok, false);
        const QString reason = outcomeAt(finished, 3).reason;
        QVERIFY2(reason.contains(QLatin1String("could not be started (error -2147221451")),
                 qPrintable(reason));
    }

    // A decoder that spins without output is ended after the stall limit and a crash is named
    // by its signal; an extractor that only waits is left alone; the queue goes on each time.
    void stalledOrCrashedExtractorsFailAndTheQueueGoesOn()
    {
        m_queue->setStallLimit(std::chrono::seconds(1));
        QSignalSpy finished(m_queue.get(), &ExtractionQueue::finished);
        enqueue(QStringLiteral("loop.rar"));
        enqueue(QStringLiteral("segv.7z"));
        enqueue(QStringLiteral("wait.7z"));
        enqueue(QStringLiteral("good.tar.gz"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, 30000);
        QCOMPARE(outcomeAt(finished, 0).archive, in(QStringLiteral("loop.rar")));
        QCOMPARE(outcomeAt(finished, 0).ok, false);
        QCOMPARE(outcomeAt(finished, 0).reason,
                 QStringLiteral("stopped: the decoder made no progress for 1 seconds"));
        QCOMPARE(outcomeAt(finished, 1).ok, false);
        QCOMPARE(outcomeAt(finished, 1).reason,
                 QStringLiteral("the extractor crashed (Segmentation fault)"));
        QCOMPARE(outcomeAt(finished, 2).archive, in(QStringLiteral("wait.7z")));
        QCOMPARE(outcomeAt(finished, 2).ok, true);
        QCOMPARE(outcomeAt(finished, 3).ok, true);
        QCOMPARE(m_queue->stallLimit(), std::chrono::milliseconds(1000));
    }

    // Progress lines may come in pieces and among other output; only well-formed ones count.
    void progressLinesBecomeProgressSignals()
    {
        QSignalSpy progress(m_queue.get(), &ExtractionQueue::progress);
        QSignalSpy finished(m_queue.get(), &ExtractionQueue::finished);
        enqueue(QStringLiteral("progress.zip"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QVERIFY(progress.size() >= 1);
        qint64 before = 0;
        for (const QList<QVariant>& signal : progress) {
            QCOMPARE(signal.at(0).toString(), in(QStringLiteral("progress.zip")));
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

    // Closing mid-extraction: the extractor is ended, the rest dropped, and the folder made
    // for the archive goes when nothing was written into it yet, else stays with what was.
    void terminateStopsTheRunningExtractorAndDropsTheRest_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QStringList>("left"); // in the folder made for it; none: folder gone
        QTest::newRow("nothing written yet") << QStringLiteral("slow.zip") << QStringList();
        QTest::newRow("a file written")
            << QStringLiteral("writes.zip") << QStringList{QStringLiteral("written.txt")};
    }
    void terminateStopsTheRunningExtractorAndDropsTheRest()
    {
        QFETCH(QString, archive);
        QFETCH(QStringList, left);
        m_queue->setExtractionMode(ExtractionMode::NewSubfolder);
        const QString made = in(archive.chopped(4));
        QSignalSpy finished(m_queue.get(), &ExtractionQueue::finished);
        enqueue(archive);
        enqueue(QStringLiteral("next.zip"));
        QTRY_VERIFY_WITH_TIMEOUT(m_queue->runningProcessId() != 0, 20000);
        QVERIFY(QFileInfo(made).isDir());
        if (!left.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(made + u'/' + left.first()), 20000);
        const QList<qint64> running = m_queue->runningProcessIds();
        m_queue->terminate();
        QVERIFY(!m_queue->isBusy());
        QCOMPARE(m_queue->pendingCount(), 0);
        for (const qint64 pid : running)
            QVERIFY(::kill(pid_t(pid), 0) != 0); // ended and reaped
        if (left.isEmpty())
            QVERIFY(!QFileInfo::exists(made));
        else
            QCOMPARE(QDir(made).entryList(QDir::Files), left);
        QTest::qWait(200);
        QCOMPARE(finished.size(), 0);
        QVERIFY(!QFileInfo::exists(in(QStringLiteral("next"))));
    }

private:
    std::unique_ptr<PrivateWorld> m_fx;
    // Reported beneath the watched folder m_in.
    void enqueue(const QString& name)
    {
        m_queue->enqueue({(m_in + u'/' + name).toUtf8(),
                          m_in.toUtf8(),
                          errorlabels::resultpoll::kLaterReportRow,
                          {},
                          false,
                          {}});
    }
    QString in(const QString& name) const { return m_in + u'/' + name; }

    std::unique_ptr<ExtractionQueue> m_queue;
    QString m_program;
    QString m_in;
};

CORVANTA_TEST_CLASS(TestExtractionQueue)
#include "test_extractionqueue.moc"
