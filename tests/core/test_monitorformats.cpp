// The monitor with every kind of archive: the real watcher and extractor as processes, archives
// made at test time with Debian's tools (RAR with the tests' own writer).

#include "archivekinds.h"
#include "exchangefiles.h"
#include "extractionqueue.h"
#include "helperprograms.h"
#include "monitor.h"
#include "testprocesses.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

namespace {

constexpr int kTimeoutMs = 30000;
const QDateTime kNow(QDate(2016, 11, 3), QTime(14, 5, 9));
const QString kRarWriter = QStringLiteral("python3 '" CORVANTA_RAR_WRITER "' ");

} // namespace

class TestMonitorFormats : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_temp = m_dir->filePath(QStringLiteral("temp"));
        m_in = m_dir->filePath(QStringLiteral("in"));
        m_make = m_dir->filePath(QStringLiteral("make"));
        QVERIFY(QDir().mkpath(m_temp) && QDir().mkpath(m_in) &&
                QDir().mkpath(m_make + QStringLiteral("/data")));
        QVERIFY(writeAll(m_make + QStringLiteral("/data/hello.txt"), "hello\n"));
        m_monitor = std::make_unique<Monitor>(m_temp, [] { return kNow; });
        m_monitor->setFolder(m_in);
        // The tests lie beside the programs, as a build puts them.
        for (const HelperProgram& helper :
             prepareHelpers(QCoreApplication::applicationDirPath(), m_temp))
            m_monitor->setHelper(helper);
    }
    void cleanup()
    {
        m_monitor.reset();
        QCOMPARE(watchersOf(m_temp).size(), 0);
        m_dir.reset();
    }

    // One archive of each family, each into the folder named after it without its whole
    // ending; ZIP keeps its words, the others say "extracted".
    void everyFamilyIsExtracted()
    {
        QVERIFY(make(QStringLiteral("7zz a -tzip -bso0 -bsp0 hello.zip data")));
        QVERIFY(make(QStringLiteral("7zz a -t7z -bso0 -bsp0 hello.7z data")));
        QVERIFY(make(QStringLiteral("tar -czf hello.tar.gz data")));
        QVERIFY(make(QStringLiteral("tar --zstd -cf hello.tar.zst data")));
        QVERIFY(make(kRarWriter + QStringLiteral("hello.rar data")));
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        const QStringList names{"hello.zip", "hello.7z", "hello.tar.gz", "hello.tar.zst",
                                "hello.rar"};
        for (const QString& name : names) {
            // One after another: each into its own folder "hello", made new for it.
            QVERIFY(arrive(name));
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
            const auto outcome = finished.takeFirst().at(0).value<ExtractionOutcome>();
            QCOMPARE(outcome.archive, m_in + u'/' + name);
            QVERIFY2(outcome.ok, qPrintable(name + u' ' + outcome.reason));
            QCOMPARE(outcome.destination, m_in + QStringLiteral("/hello"));
            const QString verb = name.endsWith(QStringLiteral(".zip"))
                                     ? QStringLiteral("unzipped")
                                     : QStringLiteral("extracted");
            QCOMPARE(outcome.message, outcome.archive + QStringLiteral(" was ") + verb +
                                          QStringLiteral(" at ") + dateTimeText(kNow));
            QCOMPARE(readAll(m_in + QStringLiteral("/hello/data/hello.txt")),
                     QByteArray("hello\n"));
            QVERIFY(QDir(m_in + QStringLiteral("/hello")).removeRecursively());
        }
        // A failure says "extracted" too.
        QVERIFY(writeAll(m_make + QStringLiteral("/broken.7z"), "7z\xBC\xAF\x27\x1C broken"));
        QVERIFY(arrive(QStringLiteral("broken.7z")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto failed = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QVERIFY(!failed.ok);
        QVERIFY2(failed.message.startsWith(failed.archive +
                                           QStringLiteral(" could not be extracted at ") +
                                           dateTimeText(kNow) + QStringLiteral(": ")),
                 qPrintable(failed.message));
    }

    // A set is extracted once, from its first part, whatever order the parts come in; a set
    // that goes without a new part for the wait fails, naming the part it lacks.
    void splitSetsEndToEnd()
    {
        m_monitor->setMissingPartWait(std::chrono::seconds(2));
        QVERIFY(make(QStringLiteral("head -c 200000 /dev/urandom > data/noise.bin && "
                                    "7zz a -t7z -mx=0 -v64k -bso0 -bsp0 gap.7z data && ") +
                     kRarWriter + QStringLiteral("--volume-size 30000 --digits 2 film.rar data")));
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        for (int part = 7; part >= 1; --part)
            QVERIFY(arrive(QStringLiteral("film.part%1.rar").arg(part, 2, 10, QLatin1Char('0'))));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto whole = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QCOMPARE(whole.archive, m_in + QStringLiteral("/film.part01.rar"));
        QVERIFY2(whole.ok, qPrintable(whole.reason));
        QCOMPARE(whole.destination, m_in + QStringLiteral("/film"));
        QCOMPARE(readAll(m_in + QStringLiteral("/film/data/noise.bin")),
                 readAll(m_make + QStringLiteral("/data/noise.bin")));
        QCOMPARE(whole.fileCount, 2);

        for (const char* name : {"gap.7z.001", "gap.7z.002", "gap.7z.004"})
            QVERIFY(arrive(QString::fromLatin1(name)));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto lacking = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QCOMPARE(lacking.archive, m_in + QStringLiteral("/gap.7z.001"));
        QVERIFY(!lacking.ok);
        QCOMPARE(lacking.reason, QStringLiteral("part 3 of the set is missing (gap.7z.003)"));
        QVERIFY(!QDir(m_in + QStringLiteral("/gap")).exists());

        // The part arrives at last: the set is whole and extracted.
        QVERIFY(arrive(QStringLiteral("gap.7z.003")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto late = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QCOMPARE(late.archive, m_in + QStringLiteral("/gap.7z.001"));
        QVERIFY2(late.ok, qPrintable(late.reason));
        QCOMPARE(QFileInfo(m_in + QStringLiteral("/gap/data/noise.bin")).size(), 200000);
        QTest::qWait(1500);
        QCOMPARE(finished.size(), 0);
    }

    // A set is one archive of parts, with the state a window or the headless program keeps: a
    // set that failed for a missing part is extracted when that part comes, and any part copied
    // again later makes the whole set a new arrival, under its first part. Nothing is
    // overwritten: files already there are kept, as for any archive.
    void aSetIsOneArchiveOfParts_data()
    {
        QTest::addColumn<QString>("make");      // the command that makes the parts in m_make
        QTest::addColumn<QStringList>("parts"); // in the set's order, the first one names it
        QTest::addColumn<QString>("extracted"); // a file of the set, below m_in
        QTest::addColumn<QString>("lacking");   // the reason while the second part is missing
        const QString noise = QStringLiteral("head -c 150000 /dev/urandom > data/noise.bin && ");
        QTest::newRow("7z volumes")
            << noise + QStringLiteral("7zz a -t7z -mx=0 -v64k -bso0 -bsp0 vol.7z data")
            << QStringList{"vol.7z.001", "vol.7z.002", "vol.7z.003"}
            << QStringLiteral("vol/data/noise.bin")
            << QStringLiteral("part 2 of the set is missing (vol.7z.002)");
        QTest::newRow("split ZIP") << noise + QStringLiteral("zip -q -r -0 -s 64k disk.zip data")
                                   << QStringList{"disk.zip", "disk.z01", "disk.z02"}
                                   << QStringLiteral("disk/data/noise.bin")
                                   << QStringLiteral("part 1 of the set is missing (disk.z01)");
        QTest::newRow("RAR parts")
            << noise + kRarWriter + QStringLiteral("--volume-size 64000 film.rar data")
            << QStringList{"film.part1.rar", "film.part2.rar", "film.part3.rar"}
            << QStringLiteral("film/data/noise.bin")
            << QStringLiteral("part 2 of the set is missing (film.part2.rar)");
    }
    void aSetIsOneArchiveOfParts()
    {
        QFETCH(QString, make);
        QFETCH(QStringList, parts);
        QFETCH(QString, extracted);
        QFETCH(QString, lacking);
        QVERIFY(this->make(make));
        m_monitor->setStateFile(m_dir->filePath(QStringLiteral("state/state.json")));
        m_monitor->setMissingPartWait(std::chrono::seconds(2));
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        const auto next = [&] {
            if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, kTimeoutMs))
                return ExtractionOutcome{};
            return finished.takeFirst().at(0).value<ExtractionOutcome>();
        };
        const QString first = m_in + u'/' + parts.first();
        const QString second = parts.at(1);
        const auto copyAgain = [&](const QString& part) {
            return this->make(QStringLiteral("cp %1 ../in/%1").arg(part));
        };

        for (const QString& part : parts) {
            if (part != second)
                QVERIFY(copyAgain(part));
        }
        const ExtractionOutcome failed = next();
        QCOMPARE(failed.archive, first);
        QCOMPARE(failed.reason, lacking);

        // The late part: no "Try again" needed.
        QVERIFY(copyAgain(second));
        const ExtractionOutcome late = next();
        QCOMPARE(late.archive, first);
        QVERIFY2(late.ok, qPrintable(late.reason));
        QVERIFY(QFileInfo::exists(m_in + u'/' + extracted));

        // The same part copied again over itself: the set arrives anew, its files are kept.
        QVERIFY(copyAgain(second));
        const ExtractionOutcome again = next();
        QCOMPARE(again.archive, first);
        QVERIFY(!again.ok);
        QVERIFY2(again.reason.contains(QStringLiteral(" already exist")), qPrintable(again.reason));

        // The last part, with the files gone: extracted in full once more.
        QVERIFY(QDir(m_in + u'/' + extracted.section(u'/', 0, 0)).removeRecursively());
        QVERIFY(copyAgain(parts.last()));
        const ExtractionOutcome last = next();
        QCOMPARE(last.archive, first);
        QVERIFY2(last.ok, qPrintable(last.reason));
        QVERIFY(QFileInfo::exists(m_in + u'/' + extracted));

        // The first part, as ever.
        QVERIFY(copyAgain(parts.first()));
        const ExtractionOutcome byFirst = next();
        QCOMPARE(byFirst.archive, first);
        QVERIFY(!byFirst.ok);
        QVERIFY2(byFirst.reason.contains(QStringLiteral(" already exist")),
                 qPrintable(byFirst.reason));
        QTest::qWait(2500); // beyond the quiet period and the wait: nothing more comes
        QCOMPARE(finished.size(), 0);
    }

    // Limited to ZIP, nothing else is watched; back to all kinds while on, the next 7z counts.
    void zipOnlyWatchesZipArchivesAlone()
    {
        QVERIFY(make(QStringLiteral("7zz a -tzip -bso0 -bsp0 b.zip data && "
                                    "7zz a -t7z -bso0 -bsp0 a.7z data && cp a.7z c.7z && "
                                    "tar -czf d.tar.gz data")));
        m_monitor->setWatchedKinds(WatchedKinds::ZipOnly);
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        QVERIFY(arrive(QStringLiteral("a.7z")));
        QVERIFY(arrive(QStringLiteral("d.tar.gz")));
        QVERIFY(arrive(QStringLiteral("b.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        QTest::qWait(2500); // beyond the quiet period a .tar.gz would wait for
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).value<ExtractionOutcome>().archive,
                 m_in + QStringLiteral("/b.zip"));

        // The watcher is started again with the new choice; the archive comes once it watches.
        const QStringList before = watchersOf(m_temp);
        m_monitor->setWatchedKinds(WatchedKinds::All);
        QTRY_VERIFY_WITH_TIMEOUT(watchersOf(m_temp).size() == 1 && watchersOf(m_temp) != before &&
                                     watcherReady(m_temp),
                                 kTimeoutMs);
        QVERIFY(arrive(QStringLiteral("c.7z")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kTimeoutMs);
        QCOMPARE(finished.at(1).at(0).value<ExtractionOutcome>().archive,
                 m_in + QStringLiteral("/c.7z"));
    }

    // An extractor caught in an endless loop (as Debian's libarchive is on some malformed RAR
    // and 7z files) is ended once its output stops growing, and a crash is named by its
    // signal; the queue goes on with the next archive each time. A stand-in in front of the
    // real extractor loops or crashes by the archive's name.
    void aLoopingOrCrashingExtractorFailsAndTheQueueGoesOn()
    {
        // The arguments come on standard input; the stand-in reads them, then hands them on.
        const QString real = QCoreApplication::applicationDirPath() + u'/' +
                             name(exchange::extractorExecutableName());
        const QString standIn = m_dir->filePath(name(exchange::extractorExecutableName()));
        QVERIFY(
            writeAll(standIn, QStringLiteral("#!/bin/sh\n"
                                             "input=$(mktemp)\n"
                                             "cat > \"$input\"\n"
                                             "case \"$(tr '\\000' ' ' < \"$input\")\" in\n"
                                             "*loops*) rm -f \"$input\"; while :; do :; done ;;\n"
                                             "*crashes*) rm -f \"$input\"; kill -SEGV $$ ;;\n"
                                             "esac\n"
                                             "exec 3< \"$input\"\n"
                                             "rm -f \"$input\"\n"
                                             "exec '%1' \"$@\" <&3 3<&-\n")
                                  .arg(real)
                                  .toUtf8()));
        QVERIFY(QFile::setPermissions(standIn, QFile::ReadOwner | QFile::ExeOwner));
        m_monitor->setHelper({name(exchange::extractorExecutableName()), standIn, {}});
        m_monitor->extractions()->setStallLimit(std::chrono::seconds(2));
        QVERIFY(make(QStringLiteral("7zz a -t7z -bso0 -bsp0 loops.7z data && "
                                    "tar -czf crashes.tar.gz data && "
                                    "7zz a -tzip -bso0 -bsp0 after.zip data")));
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        for (const char* name : {"loops.7z", "crashes.tar.gz", "after.zip"}) {
            QVERIFY(arrive(QString::fromLatin1(name)));
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
            const auto outcome = finished.takeFirst().at(0).value<ExtractionOutcome>();
            QCOMPARE(outcome.archive, m_in + u'/' + QString::fromLatin1(name));
            if (outcome.archive.endsWith(QStringLiteral("loops.7z")))
                QCOMPARE(outcome.message,
                         outcome.archive + QStringLiteral(" could not be extracted at ") +
                             dateTimeText(kNow) +
                             QStringLiteral(": stopped: the decoder made no progress for 2 "
                                            "seconds"));
            else if (outcome.archive.endsWith(QStringLiteral("crashes.tar.gz")))
                QCOMPARE(outcome.reason,
                         QStringLiteral("the extractor crashed (Segmentation fault)"));
            else
                QVERIFY2(outcome.ok, qPrintable(outcome.reason));
            QCOMPARE(processesOf(m_temp, exchange::extractorExecutableName()), QStringList());
        }
    }

private:
    bool make(const QString& command)
    {
        QProcess shell;
        shell.setWorkingDirectory(m_make);
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        if (!shell.waitForFinished(60000) || shell.exitCode() != 0) {
            qWarning("%s: %s", qPrintable(command), shell.readAllStandardError().constData());
            return false;
        }
        return true;
    }

    // Whole at once, as a finished download is renamed into place.
    bool arrive(const QString& name)
    {
        return QFile::rename(m_make + u'/' + name, m_in + u'/' + name);
    }

    QString temp(std::string_view file) const { return m_temp + u'/' + name(file); }

    void turnOn()
    {
        QCOMPARE(m_monitor->turnOn(), Monitor::TurnOnResult::On);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Monitor> m_monitor;
    QString m_temp;
    QString m_in;
    QString m_make;
};

CORVANTA_TEST_CLASS(TestMonitorFormats)
#include "test_monitorformats.moc"
