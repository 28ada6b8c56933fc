// The monitor without a window: the real watcher and extractor as processes, run from the
// build's programs folder with a private temporary folder.

#include "exchangefiles.h"
#include "extractionqueue.h"
#include "fanoutarchive.h"
#include "filehelpers.h"
#include "helperprograms.h"
#include "monitor.h"
#include "testprocesses.h"
#include "testregistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <sys/stat.h>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

namespace {

constexpr int kTimeoutMs = 20000;

QByteArray fixture(const char* file)
{
    return test::fixture("monitor", file);
}

const QDateTime kNow(QDate(2016, 11, 3), QTime(14, 5, 9));

} // namespace

class TestMonitor : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_temp = m_dir->filePath(QStringLiteral("temp"));
        m_in = m_dir->filePath(QStringLiteral("in"));
        QVERIFY(QDir().mkpath(m_temp) && QDir().mkpath(m_in));
    }
    void cleanup()
    {
        m_monitor.reset();
        QCOMPARE(watchersOf(m_temp).size(), 0);
        m_dir.reset();
    }

    // A result file left by an earlier run is never replayed, on or off; Turn On still takes
    // the lines that arrived after start-up before it starts afresh.
    void aLeftoverResultFileIsNeverReplayed()
    {
        const QString old = m_in + QStringLiteral("/old.zip");
        QVERIFY(writeAll(old, fixture("one.zip")));
        QVERIFY(writeAll(temp(exchange::kResultName), (old + QStringLiteral("\r\n")).toUtf8()));
        makeMonitor();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        QTest::qWait(1200);
        QCOMPARE(finished.size(), 0);

        const QString fresh = m_in + QStringLiteral("/fresh.zip");
        QVERIFY(writeAll(fresh, fixture("one.zip")));
        QFile result(temp(exchange::kResultName));
        QVERIFY(result.open(QIODevice::Append));
        result.write((fresh + QStringLiteral("\r\n")).toUtf8());
        result.close();
        QCOMPARE(m_monitor->turnOn(), Monitor::TurnOnResult::On);

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto outcome = finished.at(0).at(0).value<ExtractionOutcome>();
        QCOMPARE(outcome.archive, fresh);
        QVERIFY(outcome.ok);
        // Taken after something had been taken already: the second report path's labels.
        QCOMPARE(outcome.rowLabels.row, 142);
        QVERIFY(!QDir(m_in + QStringLiteral("/old")).exists());
        QTest::qWait(800);
        QCOMPARE(finished.size(), 1);
    }

    // One archive through the real watcher and extractor; the outcome carries its texts.
    void anArchiveIsExtractedAndAnnounced()
    {
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        QSignalSpy logLines(m_monitor.get(), &Monitor::logLineWritten);
        const QString archive = m_in + QStringLiteral("/report.zip");
        QVERIFY(writeAll(archive, fixture("one.zip")));

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto outcome = finished.at(0).at(0).value<ExtractionOutcome>();
        QCOMPARE(outcome.archive, archive);
        QCOMPARE(outcome.destination, m_in + QStringLiteral("/report"));
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.rowLabels.row, 120);
        QCOMPARE(outcome.message,
                 archive + QStringLiteral(" was unzipped at ") + dateTimeText(kNow));
        QCOMPARE(logLines.size(), 1);
        QCOMPARE(logLines.at(0).at(0).toString(), outcome.message);
        QCOMPARE(readAll(m_in + QStringLiteral("/report/hello.txt")), QByteArray("hello\n"));
        QCOMPARE(Monitor::kBalloonSeconds, 30);
    }

    // What the watcher does not report gets a row and a log line saying why it was not
    // extracted, on one line whatever the name holds; "Try again" says the same while it is
    // so. Nothing is made for it.
    void whatIsNotReportedIsToldWhy()
    {
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        QSignalSpy logLines(m_monitor.get(), &Monitor::logLineWritten);

        const QString lineBroken = m_in + QStringLiteral("/line\nbreak.zip");
        const QString shownLineBroken = m_in + QStringLiteral("/line\\nbreak.zip");
        const QString link = m_in + QStringLiteral("/link.zip");
        const QString pipe = m_in + QStringLiteral("/pipe.zip");
        const QList<std::pair<QString, QString>> expected{
            {shownLineBroken, shownLineBroken + QStringLiteral(" has a line break in its name "
                                                               "(shown as \\n); nothing was "
                                                               "extracted: rename it to extract "
                                                               "it")},
            {link, link + QStringLiteral(" is a symbolic link; nothing was extracted")},
            {pipe, pipe + QStringLiteral(" is a named pipe, not a file; nothing was extracted")},
        };
        QVERIFY(writeAll(lineBroken, fixture("one.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        QVERIFY(QFile::link(lineBroken, link));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kTimeoutMs);
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, kTimeoutMs);

        const QByteArray log = readAll(temp(exchange::kLogName));
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const auto outcome = finished.at(i).at(0).value<ExtractionOutcome>();
            QCOMPARE(outcome.archive, expected.at(i).first);
            QVERIFY(!outcome.ok);
            QCOMPARE(outcome.reason, expected.at(i).second);
            QCOMPARE(outcome.message,
                     outcome.archive + QStringLiteral(" could not be unzipped at ") +
                         dateTimeText(kNow) + QStringLiteral(": ") + outcome.reason);
            QVERIFY(std::any_of(logLines.cbegin(), logLines.cend(), [&](const auto& line) {
                return line.at(0).toString() == outcome.message;
            }));
            QVERIFY2(log.contains((outcome.message + QStringLiteral("\r\n")).toUtf8()),
                     log.constData());
        }
        QVERIFY(!QFileInfo::exists(m_in + QStringLiteral("/line\nbreak")));
        QVERIFY(!QFileInfo::exists(m_in + QStringLiteral("/link")));
        QVERIFY(!QFileInfo::exists(m_in + QStringLiteral("/pipe")));

        m_monitor->extractAgain(shownLineBroken);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, kTimeoutMs);
        const auto again = finished.at(3).at(0).value<ExtractionOutcome>();
        QCOMPARE(again.archive, shownLineBroken);
        QCOMPARE(again.reason, expected.at(0).second);
        QVERIFY(!QFileInfo::exists(m_in + QStringLiteral("/line\nbreak")));
    }

    // A burst, some of it extracted two at once: every outcome carries its own archive's
    // folder and files, in the order the watcher reported them, in and beneath the folder.
    void aBurstIsToldOfInReportOrder()
    {
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        QVERIFY(QDir().mkpath(m_in + QStringLiteral("/sub")));
        QStringList written;
        for (int i = 0; i < 12; ++i) {
            const QString archive = m_in + (i % 3 == 0 ? QStringLiteral("/sub") : QString()) +
                                    QStringLiteral("/a%1.zip").arg(i);
            QVERIFY(writeAll(archive, fixture("one.zip")));
            written << archive;
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 12, kTimeoutMs);
        QStringList reported;
        for (const QByteArray& line : readAll(temp(exchange::kResultName)).split('\n')) {
            if (!line.trimmed().isEmpty())
                reported << QString::fromUtf8(line.trimmed());
        }
        QCOMPARE(reported.size(), 12);
        for (qsizetype i = 0; i < finished.size(); ++i) {
            const auto outcome = finished.at(i).at(0).value<ExtractionOutcome>();
            QCOMPARE(outcome.archive, reported.at(i));
            QVERIFY2(outcome.ok, qPrintable(outcome.reason));
            QCOMPARE(outcome.destination, outcome.archive.chopped(4));
            QCOMPARE(outcome.fileCount, qint64(2));
            QCOMPARE(outcome.byteCount, qint64(166)); // hello.txt and docs/readme.txt
            QVERIFY(written.contains(outcome.archive));
        }
    }

    // Idle, nothing but a report wakes the monitor: the tick stops once the extractions are
    // done, and the next report is still taken, told of by the file's change alone.
    void idleMonitoringHasNoTick()
    {
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        for (const QString& name : {QStringLiteral("first"), QStringLiteral("second")}) {
            QVERIFY(writeAll(m_in + u'/' + name + QStringLiteral(".zip"), fixture("one.zip")));
            QTRY_VERIFY_WITH_TIMEOUT(finished.size() == (name == QStringLiteral("first") ? 1 : 2),
                                     kTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(!m_monitor->isPolling(), 2 * Monitor::kPollIntervalMs + 500);
        }
        QVERIFY(QFileInfo::exists(m_in + QStringLiteral("/second/hello.txt")));
    }

    // What is shown is what is watched: a new folder, then a new subfolder choice, each
    // restarts the watcher by itself (the folder first, so no other change's restart can pick
    // it up), and there is never more than one.
    void aNewFolderOrSubfolderChoiceRestartsTheWatcher()
    {
        turnOn();
        const QString other = m_dir->filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other + QStringLiteral("/sub")));
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        QSignalSpy stopped(m_monitor.get(), &Monitor::monitoringStopped);

        const qint64 first = m_monitor->watcherProcessId();
        m_monitor->setFolder(other);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(temp(exchange::kWatchListName)),
                                  (other + QStringLiteral("|1\r\n")).toUtf8(), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        const qint64 second = m_monitor->watcherProcessId();
        QVERIFY(second != 0 && second != first);
        QCOMPARE(watchersOf(m_temp).size(), 1);

        m_monitor->setIncludeSubfolders(false);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(temp(exchange::kWatchListName)),
                                  (other + QStringLiteral("|0\r\n")).toUtf8(), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp) && m_monitor->watcherProcessId() != second,
                                 kTimeoutMs);
        QCOMPARE(watchersOf(m_temp).size(), 1);
        QVERIFY(m_monitor->isOn());

        QVERIFY(writeAll(m_in + QStringLiteral("/left.zip"), fixture("one.zip")));
        QVERIFY(writeAll(other + QStringLiteral("/sub/below.zip"), fixture("one.zip")));
        QVERIFY(writeAll(other + QStringLiteral("/chosen.zip"), fixture("one.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        QTest::qWait(1200);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).value<ExtractionOutcome>().archive,
                 other + QStringLiteral("/chosen.zip"));
        QCOMPARE(stopped.size(), 0);
    }

    // Off and On at once: the reports already written are all extracted, and only one
    // watcher runs afterwards.
    void offAndOnAtOnceLosesNothing()
    {
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        for (int i = 0; i < 5; ++i)
            QVERIFY(writeAll(m_in + QStringLiteral("/quick%1.zip").arg(i), fixture("one.zip")));
        // Wait until all are reported, then switch before the poll has taken them.
        QTRY_COMPARE_WITH_TIMEOUT(readAll(temp(exchange::kResultName)).count("\r\n"), qsizetype(5),
                                  kTimeoutMs);
        m_monitor->turnOff();
        QCOMPARE(m_monitor->turnOn(), Monitor::TurnOnResult::On);
        m_monitor->turnOff();
        QCOMPARE(m_monitor->turnOn(), Monitor::TurnOnResult::On);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 5, kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QTest::qWait(500);
        QCOMPARE(watchersOf(m_temp).size(), 1);
        QCOMPARE(finished.size(), 5);
    }

    // The watcher ends while monitoring: the monitor says so and is off.
    void aDeletedWatchedFolderStopsMonitoring()
    {
        turnOn();
        QSignalSpy state(m_monitor.get(), &Monitor::stateChanged);
        QSignalSpy stopped(m_monitor.get(), &Monitor::monitoringStopped);
        QVERIFY(QDir(m_in).removeRecursively());

        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, kTimeoutMs);
        QVERIFY(!m_monitor->isOn());
        QCOMPARE(state.size(), 1);
        QCOMPARE(state.at(0).at(0).toBool(), false);
        const QString message = stopped.at(0).at(1).toString();
        QVERIFY2(message.startsWith(QStringLiteral("Monitoring stopped at ") + dateTimeText(kNow) +
                                    QStringLiteral(": ")),
                 qPrintable(message));
        QVERIFY(readAll(temp(exchange::kLogName)).contains(message.toUtf8()));
        QTRY_COMPARE_WITH_TIMEOUT(watchersOf(m_temp).size(), 0, kTimeoutMs);
    }

    // A helper that could not be made ours is never run: monitoring and extraction fail
    // with that reason.
    void anUnusableHelperIsNeverRun()
    {
        makeMonitor();
        QSignalSpy stopped(m_monitor.get(), &Monitor::monitoringStopped);
        m_monitor->setHelperUnusable(name(exchange::watcherExecutableName()),
                                     QStringLiteral("planted by someone else"));
        QCOMPARE(m_monitor->turnOn(), Monitor::TurnOnResult::On);
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(stopped.at(0).at(0).toString(), QStringLiteral("planted by someone else"));
        QVERIFY(!m_monitor->isOn());
        QCOMPARE(watchersOf(m_temp).size(), 0);

        m_monitor->setHelperUnusable(name(exchange::watcherExecutableName()), {});
        m_monitor->setHelperUnusable(name(exchange::extractorExecutableName()),
                                     QStringLiteral("the extractor is not ours"));
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        QCOMPARE(m_monitor->turnOn(), Monitor::TurnOnResult::On);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QVERIFY(writeAll(m_in + QStringLiteral("/a.zip"), fixture("one.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto outcome = finished.at(0).at(0).value<ExtractionOutcome>();
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.reason, QStringLiteral("the extractor is not ours"));
        // The folder made for it is removed again, being empty.
        QVERIFY(!QFileInfo::exists(m_in + QStringLiteral("/a")));
    }

    // A failed archive leaves no empty folder; a folder that was there before stays.
    void aFailedArchiveLeavesNoEmptyFolder()
    {
        QVERIFY(QDir().mkpath(m_in + QStringLiteral("/existing")));
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        QVERIFY(writeAll(m_in + QStringLiteral("/broken.zip"), "this is no archive"));
        QVERIFY(writeAll(m_in + QStringLiteral("/existing.zip"), "this is no archive either"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kTimeoutMs);
        for (const auto& arguments : finished)
            QVERIFY(!arguments.at(0).value<ExtractionOutcome>().ok);
        QVERIFY(!QFileInfo::exists(m_in + QStringLiteral("/broken")));
        QVERIFY(QFileInfo(m_in + QStringLiteral("/existing")).isDir());
    }

    // Files already there are kept and the archive fails, saying so (the extractor's status
    // 5): never a success, and the folder that held them stays as it was.
    void filesAlreadyThereAreKeptAndTheArchiveFails()
    {
        QVERIFY(QDir().mkpath(m_in + QStringLiteral("/same/docs")));
        QVERIFY(writeAll(m_in + QStringLiteral("/same/hello.txt"), "mine"));
        QVERIFY(writeAll(m_in + QStringLiteral("/same/docs/readme.txt"), "mine too"));
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        const QString archive = m_in + QStringLiteral("/same.zip");
        QVERIFY(writeAll(archive, fixture("one.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto outcome = finished.at(0).at(0).value<ExtractionOutcome>();
        QVERIFY(!outcome.ok);
        QVERIFY2(outcome.reason.startsWith(
                     QStringLiteral("2 files already exist and were kept (first: ")),
                 qPrintable(outcome.reason));
        QCOMPARE(outcome.fileCount, -1);
        QCOMPARE(outcome.message, archive + QStringLiteral(" could not be unzipped at ") +
                                      dateTimeText(kNow) + QStringLiteral(": ") + outcome.reason);
        QVERIFY(readAll(temp(exchange::kLogName)).contains(outcome.message.toUtf8()));
        QCOMPARE(readAll(m_in + QStringLiteral("/same/hello.txt")), QByteArray("mine"));
        QCOMPARE(readAll(m_in + QStringLiteral("/same/docs/readme.txt")), QByteArray("mine too"));
    }

    // A few kilobytes that unpack to 16 MiB through archives inside archives, on a disk of
    // 12 MiB (the free-space source stands in for it): the archive and those inside it write
    // no more than the free space it began with, less the disk's reserve, and one row tells
    // why the rest was not extracted. With nested extraction off, the outer one alone is.
    void nestedArchivesShareOneBudget_data()
    {
        QTest::addColumn<bool>("nested");
        QTest::newRow("nested on") << true;
        QTest::newRow("nested off") << false;
    }
    void nestedArchivesShareOneBudget()
    {
        QFETCH(bool, nested);
        constexpr qint64 kDisk = qint64(12) << 20;
        const QString made =
            makeFanOutArchive(m_dir->path(), QStringLiteral("fan"), 3, 4, qint64(1) << 20);
        QVERIFY(!made.isEmpty());
        makeMonitor();
        m_monitor->setExtractNested(nested);
        m_monitor->extractions()->setDiskSpaceSource([in = m_in](const QString&) {
            return std::optional<DiskSpace>(DiskSpace{kDisk - bytesBeneath(in), kDisk});
        });
        QCOMPARE(m_monitor->turnOn(), Monitor::TurnOnResult::On);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QSignalSpy shown(m_monitor.get(), &Monitor::extractionFinished);
        QSignalSpy all(m_monitor->extractions(), &ExtractionQueue::finished);
        // "Try again" on the row that tells the budget is spent, at once, while the extraction
        // that wrote it is still known: a person's choice, the archive is taken as one arriving
        // by itself, and its row tells how that went.
        QString triedAgain;
        connect(m_monitor.get(), &Monitor::extractionFinished, this,
                [this, &triedAgain](const ExtractionOutcome& outcome) {
                    if (!outcome.ok && triedAgain.isEmpty()) {
                        triedAgain = outcome.archive;
                        m_monitor->extractAgain(outcome.archive);
                    }
                });
        const QString archive = m_in + QStringLiteral("/fan.tar.gz");
        QVERIFY(QFile::rename(made, archive));

        // The outer archive, its four copies of level 2 and, when nested, their 16 of level 3
        // and the one tried again.
        const qsizetype expected = nested ? 22 : 5;
        QTRY_COMPARE_WITH_TIMEOUT(all.size(), expected, 60000);
        QTest::qWait(1500);
        QCOMPARE(all.size(), expected);
        QStringList failures;
        QStringList tried;
        for (const QList<QVariant>& signal : std::as_const(shown)) {
            const auto outcome = signal.at(0).value<ExtractionOutcome>();
            if (!outcome.ok)
                failures << outcome.reason;
            if (outcome.archive == triedAgain)
                tried << outcome.reason;
        }
        if (!nested) {
            QCOMPARE(shown.size(), 1);
            QCOMPARE(failures, QStringList());
            QVERIFY(QFileInfo::exists(m_in + QStringLiteral("/fan/level1/copy4.tar.gz")));
            QVERIFY(!QFileInfo::exists(m_in + QStringLiteral("/fan/level1/copy1")));
            return;
        }
        QCOMPARE(failures, QStringList{nestingBudgetSpent(archive)});
        // Extracted in full by itself (the disk of the test is a stand-in; the real one has room).
        QCOMPARE(tried, (QStringList{nestingBudgetSpent(archive), QString()}));
        const qint64 budget = kDisk - nestingDiskReserve(kDisk);
        const qint64 used = bytesBeneath(m_in) - (qint64(1) << 20);
        QVERIFY2(used <= budget, qPrintable(QString::number(used)));
        // All that fitted was extracted: less than one bottom file of the budget is left.
        QVERIFY2(used > budget - (qint64(1) << 20) - (qint64(64) << 10),
                 qPrintable(QString::number(used)));
        QCOMPARE(readAll(temp(exchange::kLogName)).count("nested archives would write"), 1);
    }

    // An error report is handed on and the monitor goes on with the next archive.
    void anErrorReportHoldsNothingUp()
    {
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        QSignalSpy reports(m_monitor.get(), &Monitor::errorReported);
        // A file where the new subfolder should go: the folder cannot be made.
        QVERIFY(writeAll(m_in + QStringLiteral("/blocked"), "a file"));
        QVERIFY(writeAll(m_in + QStringLiteral("/blocked.zip"), fixture("one.zip")));
        QVERIFY(writeAll(m_in + QStringLiteral("/fine.zip"), fixture("one.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kTimeoutMs);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.at(0).at(1).toString().contains(QLatin1String("UnzipFile at line 110")),
                 qPrintable(reports.at(0).at(1).toString()));
        QCOMPARE(readAll(m_in + QStringLiteral("/fine/hello.txt")), QByteArray("hello\n"));
    }

    // What one run extracted is not extracted again by the next start's catch-up, although
    // that catch-up looks back over it and the watcher reports it again.
    void whatARunExtractedIsNotCaughtUpAgain()
    {
        const QString state = m_dir->filePath(QStringLiteral("state.json"));
        makeMonitor();
        m_monitor->setStateFile(state);
        QSignalSpy first(m_monitor.get(), &Monitor::extractionFinished);
        QCOMPARE(m_monitor->turnOn(Monitor::Start::Resumed), Monitor::TurnOnResult::On);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QVERIFY(writeAll(m_in + QStringLiteral("/a.zip"), fixture("one.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(first.size(), 1, kTimeoutMs);
        m_monitor.reset();
        QTRY_COMPARE_WITH_TIMEOUT(watchersOf(m_temp).size(), 0, kTimeoutMs);

        makeMonitor();
        m_monitor->setStateFile(state);
        QSignalSpy next(m_monitor.get(), &Monitor::extractionFinished);
        QSignalSpy logLines(m_monitor.get(), &Monitor::logLineWritten);
        QCOMPARE(m_monitor->turnOn(Monitor::Start::Resumed), Monitor::TurnOnResult::On);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        // Reported after what the catch-up reports.
        QVERIFY(writeAll(m_in + QStringLiteral("/b.zip"), fixture("one.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(next.size(), 1, kTimeoutMs);
        QCOMPARE(next.at(0).at(0).value<ExtractionOutcome>().archive,
                 m_in + QStringLiteral("/b.zip"));
        // Nothing new was caught up on: no catch-up line.
        QVERIFY(std::none_of(logLines.cbegin(), logLines.cend(), [](const QList<QVariant>& line) {
            return line.at(0).toString().contains(QStringLiteral("Catch-up"));
        }));
    }

    // A state file that cannot be read is told where the user looks, not only in the log:
    // the notice the window shows as a notification and the program without one on standard
    // error.
    void anUnreadableStateFileIsShown()
    {
        const QString state = m_dir->filePath(QStringLiteral("state.json"));
        QCOMPARE(::mkfifo(QFile::encodeName(state).constData(), 0600), 0);
        makeMonitor();
        m_monitor->setStateFile(state);
        QSignalSpy notices(m_monitor.get(), &Monitor::noticeToShow);
        QSignalSpy logLines(m_monitor.get(), &Monitor::logLineWritten);
        QCOMPARE(m_monitor->turnOn(Monitor::Start::Resumed), Monitor::TurnOnResult::On);
        QCOMPARE(notices.size(), 1);
        const QString notice = notices.at(0).at(0).toString();
        QVERIFY2(notice.startsWith(QStringLiteral("The state file cannot be read at ")) &&
                     notice.contains(state + QStringLiteral(" is a named pipe, not a file")),
                 qPrintable(notice));
        QVERIFY(std::any_of(logLines.cbegin(), logLines.cend(),
                            [&](const QList<QVariant>& line) { return line.at(0) == notice; }));
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
    }

private:
    QString temp(std::string_view file) const { return m_temp + u'/' + name(file); }

    void makeMonitor()
    {
        m_monitor = std::make_unique<Monitor>(m_temp, [] { return kNow; });
        m_monitor->setFolder(m_in);
        // The tests lie beside the programs, as a build puts them.
        for (const HelperProgram& helper :
             prepareHelpers(QCoreApplication::applicationDirPath(), m_temp))
            m_monitor->setHelper(helper);
    }

    void turnOn()
    {
        makeMonitor();
        QCOMPARE(m_monitor->turnOn(), Monitor::TurnOnResult::On);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Monitor> m_monitor;
    QString m_temp;
    QString m_in;
};

CORVANTA_TEST_CLASS(TestMonitor)
#include "test_monitor.moc"
