// What monitoring remembers across runs: the moment to catch up from, the archives taken
// lately and those left unfinished, kept through the file.

#include "damagedfile.h"
#include "monitoringstate.h"
#include "testfiles.h"
#include "testregistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

namespace {

// The archive the files of earlier versions name as taken.
const ArchiveIdentity kTaken{"/in/a.zip", 7, 1797496657128782245};

QByteArray takenKeyHex()
{
    const ArchiveKey key = archiveKey(kTaken);
    return QByteArray(reinterpret_cast<const char*>(key.bytes.data()), qsizetype(key.bytes.size()))
        .toHex();
}

} // namespace

class TestMonitoringState : public QObject
{
    Q_OBJECT

private slots:
    void resumptionThroughTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state/state.json"));
        const QByteArray folder = "/in";
        // A name that is not UTF-8 comes back as the same bytes.
        // Change times as the file system gives them, to the nanosecond.
        const ArchiveIdentity odd{QByteArray("/in/caf\xe9.zip"), 10, 1797496657128782245};
        const ArchiveIdentity done{"/in/done.zip", 20, 1797496657128782246};
        constexpr qint64 kStart = 1'000'000'000'000;
        {
            MonitoringState state(path);
            QString problem;
            QVERIFY(state.load(&problem));                              // none yet
            QVERIFY(!state.begin(folder, kStart, true).catchUpSinceMs); // never watched before
            state.taken(folder, done, kStart + 1000);
            state.taken(folder, odd, kStart + 2000);
            state.finished(folder, done.path);
            state.refresh(folder, kStart + 10'000);
            QVERIFY2(state.save(&problem), qPrintable(problem));
        }
        MonitoringState state(path);
        QString problem;
        QVERIFY(state.load(&problem));
        QVERIFY(state.wasTaken(folder, done));
        QVERIFY(state.wasTaken(folder, odd));
        QVERIFY(!state.wasTaken(folder, {done.path, done.size, done.changeNs + 1})); // changed
        QVERIFY(!state.wasTaken("/other", done));
        // Not before the first run, however short the last one was.
        const auto resumed = state.begin(folder, kStart + 500'000, true);
        QCOMPARE(resumed.catchUpSinceMs, std::optional<qint64>(kStart));
        QCOMPARE(resumed.unfinished, std::vector<QByteArray>{odd.path});

        // A long run: the look-back ends at the last moment known, and what was taken long
        // before it is forgotten.
        state.refresh(folder, kStart + 3'600'000);
        QVERIFY(!state.wasTaken(folder, done));
        const auto later = state.begin(folder, kStart + 7'200'000, true);
        QCOMPARE(later.catchUpSinceMs,
                 std::optional<qint64>(kStart + 3'600'000 - MonitoringState::kLookBackMs));
        QVERIFY(later.unfinished.empty()); // given back once

        // Other kinds watched now: what that run saw arrive is not a missed arrival.
        state.refresh(folder, kStart + 7'200'000);
        QCOMPARE(
            state.begin(folder, kStart + 7'250'000, true, QStringLiteral("zip")).catchUpSinceMs,
            std::optional<qint64>(kStart + 7'200'000));

        // A person's start is afresh.
        state.taken(folder, done, kStart + 7'200'001);
        QVERIFY(!state.begin(folder, kStart + 7'300'000, false).catchUpSinceMs);
        QVERIFY(!state.wasTaken(folder, done));
        QVERIFY(state.begin(folder, kStart + 7'300'001, true).unfinished.empty());
    }

    // Whatever the options of the last run, a catch-up takes what changed after the last
    // moment monitoring ran: a short run that did not catch up (--no-catch-up) still answers
    // for everything from its beginning on, and its look-back never reaches before that.
    void aRunThatDidNotCatchUpStillCounts()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        constexpr qint64 kStart = 1'000'000'000'000;
        constexpr qint64 kLeftAlone = kStart + 4'200'000; // a run of ten seconds, an hour later
        QString problem;
        {
            MonitoringState state(path);
            state.begin("/in", kStart, false);
            state.refresh("/in", kStart + 600'000);
            QCOMPARE(state.begin("/in", kLeftAlone, true, {}, false).catchUpSinceMs,
                     std::optional<qint64>(kStart + 600'000 - MonitoringState::kLookBackMs));
            state.refresh("/in", kLeftAlone + 10'000);
            QVERIFY2(state.save(&problem), qPrintable(problem));
        }
        MonitoringState state(path);
        QVERIFY(state.load(&problem));
        const qint64 next = kLeftAlone + 3'600'000;
        QCOMPARE(state.begin("/in", next, true).catchUpSinceMs, std::optional<qint64>(kLeftAlone));
        // A short run that caught up answers for what it caught up on too: the look-back
        // still reaches before its beginning.
        state.refresh("/in", next + 5'000);
        QCOMPARE(state.begin("/in", next + 600'000, true).catchUpSinceMs,
                 std::optional<qint64>(next + 5'000 - MonitoringState::kLookBackMs));
    }

    // What is recorded after the last save is not lost to a crash: the journal beside the file
    // has it.
    void anEndAfterTheLastSaveIsKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        const ArchiveIdentity late{"/in/c.zip", 1, 3};
        QString problem;
        {
            MonitoringState state(path);
            state.begin("/in", 1000, false);
            state.taken("/in", {"/in/a.zip", 1, 1}, 2000);
            state.taken("/in", {"/in/b.zip", 1, 2}, 2000);
            QVERIFY(state.save(&problem));
            state.finished("/in", "/in/a.zip");
            state.taken("/in", late, 2500); // then killed
        }
        // It names what the user received.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther;
        QCOMPARE(QFile::permissions(path + QStringLiteral(".journal")) & others,
                 QFileDevice::Permissions());
        MonitoringState state(path);
        QVERIFY(state.load(&problem));
        QVERIFY(state.wasTaken("/in", late));
        QCOMPARE(state.begin("/in", 3000, true).unfinished,
                 (std::vector<QByteArray>{"/in/b.zip", late.path}));
    }

    // The state's folder is made private by a run's first write, and made again, private,
    // when it went away while the program runs; nothing taken after that is lost.
    void theStateFolderIsPrivateAndMadeAgainWhenRemoved()
    {
        QTemporaryDir dir;
        const QString folderPath = dir.filePath(QStringLiteral("state"));
        const QString path = folderPath + QStringLiteral("/state.json");
        QVERIFY(QDir().mkpath(folderPath));
        QVERIFY(QFile::setPermissions(
            folderPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                            QFileDevice::ReadOther | QFileDevice::ExeOther));
        const auto isPrivate = [&] {
            struct stat st
            {
            };
            return ::stat(QFile::encodeName(folderPath).constData(), &st) == 0 &&
                   (st.st_mode & 0777) == 0700;
        };
        const ArchiveIdentity first{"/in/a.zip", 1, 1};
        const ArchiveIdentity second{"/in/b.zip", 1, 2};
        {
            MonitoringState state(path);
            state.begin("/in", 1000, false);
            state.taken("/in", first, 2000);
            QVERIFY(isPrivate());
            QVERIFY(QDir(folderPath).removeRecursively());
            state.taken("/in", second, 2500);
            QVERIFY(isPrivate());
        }
        MonitoringState state(path);
        QString problem;
        QVERIFY2(state.load(&problem), qPrintable(problem));
        QVERIFY(state.wasTaken("/in", second));
    }

    // A file and journal of each shape earlier versions wrote, and of this one: each is read,
    // taken in by the next save in this version's shape, and its journal never read again.
    void theEarlierFormatsAreRead_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("journalSuffix");
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<qint64>("catchUpSinceMs");
        QTest::addColumn<QByteArrayList>("unfinishedAfter");
        const QByteArray unfinished =
            "\"unfinished\":[{\"path\":\"/in/a.zip\"},{\"path\":\"/in/b.zip\"},"
            "{\"path\":\"/in/c.zip\"}]";
        const QByteArray byKey = "\"taken\":[{\"key\":\"" + takenKeyHex() + "\",\"at\":2000}]";
        // a.zip ended; c.zip's end followed a save before the last, so the file holds it
        // already; b.zip's end was cut off by a crash.
        const QByteArray journal =
            "{\"event\":\"finished\",\"folder\":\"L2lu\",\"archive\":\"L2luL2Euemlw\","
            "\"generation\":3}"
            "\n"
            "{\"event\":\"finished\",\"folder\":\"L2lu\",\"archive\":\"L2luL2Muemlw\","
            "\"generation\":2}"
            "\n"
            "{\"event\":\"finished\",\"folder\":\"L2lu\",\"archive\":\"L2luL2Iu";
        QTest::newRow("1, taken in full, ends apart")
            << "{\"version\":1,\"folders\":[{\"path\":\"/in\",\"firstRun\":1000,\"lastRun\":500000,"
               "\"kinds\":\"\",\"taken\":[{\"path\":\"/in/a.zip\",\"size\":7,"
               "\"change\":\"1797496657128782245\",\"at\":2000}]," +
                   unfinished + "}]}"
            << QStringLiteral(".finished")
            << QByteArray("{\"folder\":\"L2lu\",\"archive\":\"L2luL2Euemlw\"}"
                          "\n"
                          "{\"folder\":\"L2lu\",\"archive\":\"L2luL2Muemlw\"}"
                          "\n"
                          "{\"folder\":\"L2lu\",\"archive\":\"L2luL2Iu")
            << qint64(500'000 - MonitoringState::kLookBackMs)
            << QByteArrayList{"/in/b.zip"}; // the ends of that journal name no save
        QTest::newRow("1, taken by key, journaled")
            << "{\"version\":1,\"generation\":3,\"folders\":[{\"path\":\"/in\",\"firstRun\":1000,"
               "\"lastRun\":500000,\"kinds\":\"\"," +
                   unfinished + ',' + byKey + "}]}"
            << QStringLiteral(".journal") << journal
            << qint64(500'000 - MonitoringState::kLookBackMs)
            << QByteArrayList{"/in/b.zip", "/in/c.zip"};
        QTest::newRow("1, with what the last run answered for")
            << "{\"version\":1,\"generation\":3,\"folders\":[{\"path\":\"/in\",\"firstRun\":1000,"
               "\"lastRun\":500000,\"coveredFrom\":480000,\"kinds\":\"\"," +
                   unfinished + ',' + byKey + "}]}"
            << QStringLiteral(".journal") << journal << qint64(480'000)
            << QByteArrayList{"/in/b.zip", "/in/c.zip"};
        QTest::newRow("2")
            << "{\"version\":2,\"generation\":3,\"folders\":[{\"path\":\"/in\",\"firstRun\":1000,"
               "\"lastRun\":500000,\"coveredFrom\":480000,\"kinds\":\"\"," +
                   unfinished + ',' + byKey + "}]}"
            << QStringLiteral(".journal") << journal << qint64(480'000)
            << QByteArrayList{"/in/b.zip", "/in/c.zip"};
    }
    void theEarlierFormatsAreRead()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, journalSuffix);
        QFETCH(QByteArray, journal);
        QFETCH(qint64, catchUpSinceMs);
        QFETCH(QByteArrayList, unfinishedAfter);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(writeAll(path, file));
        QVERIFY(writeAll(path + journalSuffix, journal));
        for (int round = 0; round < 2; ++round) { // as read, then as saved again
            MonitoringState state(path);
            QString problem;
            QVERIFY2(state.load(&problem), qPrintable(problem));
            QVERIFY(state.wasTaken("/in", kTaken));
            QVERIFY(!state.wasTaken("/in", {kTaken.path, kTaken.size, kTaken.changeNs + 1}));
            if (round == 0) {
                const auto resumed = state.begin("/in", 600'000, true);
                QCOMPARE(resumed.catchUpSinceMs, std::optional<qint64>(catchUpSinceMs));
                QCOMPARE(resumed.unfinished,
                         std::vector<QByteArray>(unfinishedAfter.cbegin(), unfinishedAfter.cend()));
                QVERIFY2(state.save(&problem), qPrintable(problem));
                QVERIFY(!QFile::exists(path + journalSuffix));
                QVERIFY(readAll(path).startsWith(
                    "{\"version\":" + QByteArray::number(MonitoringState::kFileFormatVersion) +
                    ",\"generation\":"));
            } else {
                const auto resumed = state.begin("/in", 700'000, true);
                QCOMPARE(resumed.catchUpSinceMs,
                         std::optional<qint64>(600'000 - MonitoringState::kLookBackMs));
                QVERIFY(resumed.unfinished.empty());
            }
        }
    }

    // A file a later version wrote is read for what this one knows of it, and never replaced
    // by this one's lesser knowledge: what this copy takes goes into the journal beside it,
    // which that version reads.
    void aLaterVersionsFileIsReadAndLeftAsItIs()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        const QByteArray later =
            "{\"version\":" + QByteArray::number(MonitoringState::kFileFormatVersion + 1) +
            ",\"generation\":5,\"folders\":[{\"path\":\"/in\",\"firstRun\":1000,"
            "\"lastRun\":500000,\"coveredFrom\":480000,\"kinds\":\"\","
            "\"unfinished\":[{\"path\":\"/in/b.zip\"}],\"newPerFolder\":[1],"
            "\"taken\":[{\"key\":\"" +
            takenKeyHex() + "\",\"at\":2000,\"how\":\"new\"}]}],\"newAtTop\":{}}";
        QVERIFY(writeAll(path, later));
        // An event this version does not know is passed over, not taken for an end.
        QVERIFY(writeAll(path + QStringLiteral(".journal"),
                         "{\"event\":\"renamed\",\"folder\":\"L2lu\",\"archive\":\"L2luL2Iuemlw\","
                         "\"generation\":5}"
                         "\n"));
        QString problem;
        {
            MonitoringState state(path);
            QVERIFY2(state.load(&problem), qPrintable(problem));
            QVERIFY(state.wasTaken("/in", kTaken));
            const auto resumed = state.begin("/in", 600'000, true);
            QCOMPARE(resumed.catchUpSinceMs, std::optional<qint64>(480'000));
            QCOMPARE(resumed.unfinished, std::vector<QByteArray>{"/in/b.zip"});
            state.taken("/in", {"/in/d.zip", 1, 1}, 600'000);
            QVERIFY(!state.save(&problem));
            QVERIFY2(problem.startsWith(path + QStringLiteral(" was written by a later version")),
                     qPrintable(problem));
        }
        QCOMPARE(readAll(path), later);
        MonitoringState state(path);
        QVERIFY(state.load(&problem));
        QVERIFY(state.wasTaken("/in", {"/in/d.zip", 1, 1}));
    }

    // Killed after the file was replaced but before its journal was emptied: the journal is not
    // read over the file that already holds it, which would hand an unfinished archive back
    // twice, or let an old end forget the same name taken again.
    void aJournalTheFileHoldsIsNotReadAgain()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        const QString journal = path + QStringLiteral(".journal");
        const QString kept = dir.filePath(QStringLiteral("journal.kept"));
        QString problem;
        {
            MonitoringState state(path);
            state.begin("/in", 1000, false);
            QVERIFY(state.save(&problem));
            state.taken("/in", {"/in/a.zip", 1, 1}, 2000);
            state.finished("/in", "/in/a.zip");
            state.taken("/in", {"/in/b.zip", 1, 2}, 2000);
            QVERIFY(QFile::copy(journal, kept));
            state.taken("/in", {"/in/a.zip", 5, 9}, 2100); // the same name arrives again
            QVERIFY(state.save(&problem));
        }
        QVERIFY(!QFile::exists(journal));
        QVERIFY(QFile::rename(kept, journal));
        MonitoringState state(path);
        QVERIFY(state.load(&problem));
        QCOMPARE(state.begin("/in", 3000, true).unfinished,
                 (std::vector<QByteArray>{"/in/b.zip", "/in/a.zip"}));
    }

    // A long steady stream: what is remembered of it stays bounded, in memory and in the file,
    // while what a catch-up could report again (taken within the look-back, or by the run before
    // while that catch-up runs) is never forgotten.
    void takenArchivesAreForgottenOnceTheLookBackHasPassed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        const QByteArray folder = "/in";
        constexpr qint64 kStart = 1'000'000'000'000;
        constexpr qint64 kPerSecond = 10;
        constexpr qint64 kSeconds = 600;
        // The look-back, a little margin, and no more.
        constexpr qint64 kMostRemembered =
            kPerSecond * (MonitoringState::kLookBackMs + 10'000) / 1000;
        MonitoringState state(path);
        QString problem;
        state.begin(folder, kStart, false);
        qint64 nextRefresh = kStart + MonitoringState::kRefreshIntervalMs;
        ArchiveIdentity last;
        for (qint64 i = 0; i < kPerSecond * kSeconds; ++i) {
            const qint64 now = kStart + i * 1000 / kPerSecond;
            if (now >= nextRefresh) {
                state.refresh(folder, now);
                QVERIFY(state.wasTaken(folder, last));
                QVERIFY2(state.save(&problem), qPrintable(problem));
                nextRefresh += MonitoringState::kRefreshIntervalMs;
            }
            last = {"/in/archive" + QByteArray::number(i) + ".zip", 100 + i, now * 1'000'000};
            state.taken(folder, last, now);
            state.finished(folder, last.path);
            if (state.rememberedCount(folder) > kMostRemembered)
                QFAIL(qPrintable(QStringLiteral("%1 remembered after %2 taken")
                                     .arg(state.rememberedCount(folder))
                                     .arg(i + 1)));
        }
        const qint64 end = kStart + kSeconds * 1000;
        state.refresh(folder, end);
        QVERIFY2(state.save(&problem), qPrintable(problem));
        QVERIFY(state.wasTaken(folder, last));
        QVERIFY(QFileInfo(path).size() < kMostRemembered * 100);
        {
            // Resumed much later, taking at once: what the last run took stays remembered
            // while its catch-up may still report it.
            MonitoringState resumed(path);
            QVERIFY(resumed.load(&problem));
            QCOMPARE(resumed.rememberedCount(folder), state.rememberedCount(folder));
            const qint64 later = end + 3'600'000;
            resumed.begin(folder, later, true);
            resumed.taken(folder, {"/in/new.zip", 1, later * 1'000'000}, later + 5'000);
            QVERIFY(resumed.wasTaken(folder, last));
        }
        state.refresh(folder, end + MonitoringState::kLookBackMs + 10'000);
        QCOMPARE(state.rememberedCount(folder), 0);
    }

    // Two copies of the program with different temporary folders run at once and share the
    // file: each keeps its own folders, and an end one records survives the other's save.
    void twoCopiesKeepEachOthersFolders()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state/state.json"));
        QString problem;
        MonitoringState first(path);
        MonitoringState second(path);
        QVERIFY(first.load(&problem));
        QVERIFY(second.load(&problem));
        first.begin("/one", 1000, false);
        second.begin("/two", 1000, false);
        first.taken("/one", {"/one/a.zip", 1, 1}, 2000);
        first.taken("/one", {"/one/b.zip", 1, 2}, 2000);
        QVERIFY2(first.save(&problem), qPrintable(problem));
        second.taken("/two", {"/two/c.zip", 1, 3}, 3000);
        QVERIFY2(second.save(&problem), qPrintable(problem));
        first.finished("/one", "/one/a.zip");
        second.refresh("/two", 4000);
        QVERIFY2(second.save(&problem), qPrintable(problem));
        first.refresh("/one", 5000);
        QVERIFY2(first.save(&problem), qPrintable(problem));

        MonitoringState next(path);
        QVERIFY(next.load(&problem));
        QCOMPARE(next.lastRunMs("/one"), std::optional<qint64>(5000));
        QCOMPARE(next.lastRunMs("/two"), std::optional<qint64>(4000));
        QCOMPARE(next.begin("/one", 9000, true).unfinished, std::vector<QByteArray>{"/one/b.zip"});
        QCOMPARE(next.begin("/two", 9000, true).unfinished, std::vector<QByteArray>{"/two/c.zip"});

        // A folder the first copy let go of is the later runner's: the first copy's next save
        // does not put back what it knew of it.
        first.letGo("/one");
        next.refresh("/one", 20'000);
        QVERIFY2(next.save(&problem), qPrintable(problem));
        first.begin("/three", 21'000, false);
        QVERIFY2(first.save(&problem), qPrintable(problem));
        MonitoringState last(path);
        QVERIFY(last.load(&problem));
        QCOMPARE(last.lastRunMs("/one"), std::optional<qint64>(20'000));
        QVERIFY(last.lastRunMs("/three"));

        // Another copy's save that falls before this copy's next journal line is still read
        // at this copy's save.
        second.refresh("/two", 30'000);
        QVERIFY2(second.save(&problem), qPrintable(problem));
        first.taken("/three", {"/three/d.zip", 1, 4}, 31'000);
        QVERIFY2(first.save(&problem), qPrintable(problem));
        MonitoringState after(path);
        QVERIFY(after.load(&problem));
        QCOMPARE(after.lastRunMs("/two"), std::optional<qint64>(30'000));
    }

    // A damaged file, whatever its shape, is refused at once, naming it and why; it is kept
    // aside as FILE.unreadable, and a good one replaces it at the next save. Its time is there
    // to catch up from, and what its journal recorded since its last save is still known.
    void anUnreadableFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("shape");
        QTest::addColumn<QString>("reason");
        const QStringList reasons{
            QStringLiteral("is not a state file of this program"),
            QStringLiteral("is not a state file of this program"),
            QStringLiteral("is 314572800 bytes, more than the 8 MiB a state file holds"),
            QStringLiteral("is a folder, not a file"),
            QStringLiteral("is a named pipe, not a file"),
            QStringLiteral("is a symbolic link"),
            QStringLiteral("belongs to another user (uid 65534)")};
        for (qsizetype i = 0; i < damagedFileShapes().size(); ++i)
            QTest::newRow(damagedFileShapes().at(i).constData())
                << damagedFileShapes().at(i) << reasons.at(i);
    }
    void anUnreadableFileIsSetAside()
    {
        QFETCH(QByteArray, shape);
        QFETCH(QString, reason);
        if (!canMakeDamagedShape(shape))
            QSKIP("only root can give a file to another user");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QString problem;
        {
            MonitoringState state(path);
            state.begin("/in", 1000, false);
            QVERIFY2(state.save(&problem), qPrintable(problem));
            state.taken("/in", {"/in/a.zip", 1, 1}, 2000); // then killed
        }
        QVERIFY(makeDamagedFile(path, shape, readAll(path)));

        QElapsedTimer timer;
        timer.start();
        MonitoringState state(path);
        QVERIFY(!state.load(&problem));
        QVERIFY(timer.elapsed() < 1000);
        QVERIFY2(problem.startsWith(path + u' ' + reason), qPrintable(problem));
        const QString aside = path + QStringLiteral(".unreadable");
        QVERIFY2(problem.endsWith(QStringLiteral("; it is kept as ") + aside), qPrintable(problem));
        QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
        QVERIFY(QFileInfo(aside).exists() || QFileInfo(aside).isSymLink());
        QVERIFY(state.unreadableFileModifiedMs());

        state.catchUpUnknownFoldersSince(5000);
        const auto resumed = state.begin("/in", 9000, true);
        QCOMPARE(resumed.catchUpSinceMs, std::optional<qint64>(5000));
        QCOMPARE(resumed.unfinished, std::vector<QByteArray>{"/in/a.zip"});
        QVERIFY(state.wasTaken("/in", {"/in/a.zip", 1, 1}));
        QCOMPARE(state.begin("/other", 9000, true).catchUpSinceMs, std::optional<qint64>(5000));
        QVERIFY2(state.save(&problem), qPrintable(problem));
        MonitoringState next(path);
        QVERIFY2(next.load(&problem), qPrintable(problem));
        QCOMPARE(next.lastRunMs("/other"), std::optional<qint64>(9000));
    }

    // The lock beside the file never holds a start up: one that another process keeps is
    // waited for a moment, then the file is read without it (it is replaced whole, never seen
    // half-written) and the lock is not waited for again soon; one that is no file of the
    // user's is refused at once.
    void aLockThatCannotBeHadHoldsNothingUp()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        const QString lockPath = path + QStringLiteral(".lock");
        QString problem;
        {
            MonitoringState state(path);
            state.begin("/in", 1000, false);
            QVERIFY2(state.save(&problem), qPrintable(problem));
        }
        const int held = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
        QElapsedTimer timer;
        timer.start();
        MonitoringState state(path);
        QVERIFY(!state.load(&problem));
        QVERIFY(timer.elapsed() < 4000);
        QCOMPARE(problem, lockPath + QStringLiteral(" is held by another process"));
        QCOMPARE(state.lastRunMs("/in"), std::optional<qint64>(1000));
        timer.restart();
        state.taken("/in", {"/in/a.zip", 1, 1}, 2000);
        QVERIFY(!state.save(&problem));
        QVERIFY(timer.elapsed() < 500);
        ::close(held);

        QVERIFY(QFile::remove(lockPath));
        QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
        timer.restart();
        MonitoringState pipe(path);
        QVERIFY(!pipe.load(&problem));
        QVERIFY(timer.elapsed() < 1000);
        QCOMPARE(problem, lockPath + QStringLiteral(" is a named pipe, not a file"));
        QCOMPARE(pipe.lastRunMs("/in"), std::optional<qint64>(1000));
    }

    void unreadableFileIsNamed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        for (const QByteArray& text : {QByteArray("{not json"), QByteArray("{\"version\":0}"),
                                       QByteArray("{\"folders\":[]}")}) {
            QVERIFY(writeAll(path, text));
            MonitoringState state(path);
            QString problem;
            QVERIFY(!state.load(&problem));
            QVERIFY2(problem.startsWith(path), qPrintable(problem));
        }
        // Written where no folder can be made: the reason names it.
        QVERIFY(writeAll(dir.filePath(QStringLiteral("file")), "x"));
        MonitoringState blocked(dir.filePath(QStringLiteral("file/state.json")));
        blocked.begin("/in", 1, false);
        QString problem;
        QVERIFY(!blocked.save(&problem));
        QVERIFY2(problem.contains(dir.filePath(QStringLiteral("file"))), qPrintable(problem));
    }
};

CORVANTA_TEST_CLASS(TestMonitoringState)
#include "test_monitoringstate.moc"
