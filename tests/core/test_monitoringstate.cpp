// What monitoring remembers across runs: the moment to catch up from, the archives taken
// lately and those left unfinished, kept through the file.

#include "monitoringstate.h"
#include "testfiles.h"
#include "testregistry.h"

#include <QTemporaryDir>
#include <QTest>

using namespace corvanta;
using namespace corvanta::test;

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

    // An end recorded after the last save is not lost to a crash: the journal beside the file
    // has it.
    void anEndAfterTheLastSaveIsKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QString problem;
        {
            MonitoringState state(path);
            state.begin("/in", 1000, false);
            state.taken("/in", {"/in/a.zip", 1, 1}, 2000);
            state.taken("/in", {"/in/b.zip", 1, 2}, 2000);
            QVERIFY(state.save(&problem));
            state.finished("/in", "/in/a.zip"); // then killed
        }
        MonitoringState state(path);
        QVERIFY(state.load(&problem));
        QCOMPARE(state.begin("/in", 3000, true).unfinished, std::vector<QByteArray>{"/in/b.zip"});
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
    }

    void unreadableFileIsNamed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        for (const QByteArray& text : {QByteArray("{not json"), QByteArray("{\"version\":9}")}) {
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
