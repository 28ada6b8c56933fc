// The monitor's memory across runs at work: what a run took is not taken again by the next
// one's catch-up, and a state file that cannot be read is told and caught up from the last
// moment known.

#include "catchup.h"
#include "damagedfile.h"
#include "datetimetext.h"
#include "exchangefiles.h"
#include "testfiles.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

namespace {

QStringList catchUpArguments(const QString& folder, qint64 sinceMs)
{
    return {name(exchange::kCatchUpOption),
            folder + QStringLiteral("=%1.%2")
                         .arg(sinceMs / 1000)
                         .arg(sinceMs % 1000, 3, 10, QLatin1Char('0'))};
}

} // namespace

class TestCatchUp : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_in = m_dir->filePath(QStringLiteral("in"));
        m_state = m_dir->filePath(QStringLiteral("state/state.json"));
        QVERIFY(QDir().mkpath(m_in));
        m_now = QDateTime::currentDateTime();
    }

    // An archive one run took is dropped when the next run's catch-up reports it again (its
    // look-back reaches back over it), as long as it is unchanged; the same name written anew
    // is another arrival.
    void whatARunTookIsNotTakenAgain()
    {
        const QByteArray folder = m_in.toUtf8();
        const QByteArray archive = folder + "/a.zip";
        QVERIFY(writeAll(QString::fromUtf8(archive), "first"));
        {
            CatchUp first(clock());
            first.setStateFile(m_state);
            first.begin({folder}, false, QStringLiteral("All"));
            QVERIFY(first.take(folder, archive));
            QVERIFY(!first.take(folder, archive)); // reported twice in one run
            first.finished(folder, archive);
            first.end();
        }
        m_now = m_now.addSecs(30);
        CatchUp second(clock());
        second.setStateFile(m_state);
        const CatchUp::Beginning beginning = second.begin({folder}, true, QStringLiteral("All"));
        QVERIFY(beginning.unfinished.empty());
        QCOMPARE(beginning.watcherArguments.size(), 2);
        QVERIFY(!second.take(folder, archive));
        QTest::qWait(20);
        QVERIFY(writeAll(QString::fromUtf8(archive), "written again"));
        QVERIFY(second.take(folder, archive));
    }

    // A state file that cannot be read, whatever its shape: told once (log and the user), and
    // the catch-up begins at the last moment an earlier run is known to have run: what the log
    // last names, else the file's own last change.
    void anUnreadableFileIsToldAndCaughtUpFrom_data()
    {
        QTest::addColumn<QByteArray>("shape");
        QTest::addColumn<bool>("logged");
        for (const QByteArray& shape : damagedFileShapes()) {
            QTest::newRow(QByteArray(shape + " with a log").constData()) << shape << true;
            QTest::newRow(shape.constData()) << shape << false;
        }
    }
    void anUnreadableFileIsToldAndCaughtUpFrom()
    {
        QFETCH(QByteArray, shape);
        QFETCH(bool, logged);
        if (!canMakeDamagedShape(shape))
            QSKIP("only root can give a file to another user");
        const QByteArray folder = m_in.toUtf8();
        {
            CatchUp earlier(clock());
            earlier.setStateFile(m_state);
            earlier.begin({folder}, false, QStringLiteral("All"));
            earlier.end();
        }
        QVERIFY(makeDamagedFile(m_state, shape, readAll(m_state)));
        // Its last change an hour ago; the log's last line of that run half an hour ago, then
        // this run's start.
        const QDateTime changed = m_now.addSecs(-3600);
        const timespec times[2] = {{changed.toSecsSinceEpoch(), 0},
                                   {changed.toSecsSinceEpoch(), 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(m_state).constData(), times,
                             AT_SYMLINK_NOFOLLOW),
                 0);
        const QDateTime lastLine = m_now.addSecs(-1800);
        const QString log = m_dir->filePath(QStringLiteral("log.txt"));
        if (logged)
            QVERIFY(writeAll(log, ("Monitoring Started at" + dateTimeText(m_now.addSecs(-7200)) +
                                   "\r\n" + m_in + "/b.zip could not be unzipped at " +
                                   dateTimeText(lastLine) + ": it is no archive\r\n" +
                                   "Monitoring Started at" + dateTimeText(m_now) + "\r\n")
                                      .toUtf8()));

        CatchUp catchUp(clock());
        catchUp.setStateFile(m_state);
        catchUp.setLogFile(log);
        QSignalSpy told(&catchUp, &CatchUp::problemFound);
        const CatchUp::Beginning beginning = catchUp.begin({folder}, true, QStringLiteral("All"));
        const qint64 since =
            logged ? lastLine.toSecsSinceEpoch() * 1000 + 999 : changed.toSecsSinceEpoch() * 1000;
        QCOMPARE(beginning.watcherArguments, catchUpArguments(m_in, since));
        QCOMPARE(told.size(), 1);
        const QString message = told.at(0).at(0).toString();
        QVERIFY2(message.startsWith(QStringLiteral("The state file cannot be read at ")) &&
                     message.contains(m_state + QStringLiteral(".unreadable")) &&
                     message.endsWith(QStringLiteral("; archives changed since ") +
                                      dateTimeText(QDateTime::fromMSecsSinceEpoch(since)) +
                                      QStringLiteral(" are caught up on")),
                 qPrintable(message));
        // Replaced by a good one: the next run reads it without a word.
        catchUp.end();
        CatchUp next(clock());
        next.setStateFile(m_state);
        QSignalSpy toldAgain(&next, &CatchUp::problemFound);
        QCOMPARE(next.begin({folder}, true, QStringLiteral("All")).watcherArguments.size(), 2);
        QCOMPARE(toldAgain.size(), 0);
    }

private:
    Clock clock()
    {
        return [this] { return m_now; };
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_in;
    QString m_state;
    QDateTime m_now;
};

CORVANTA_TEST_CLASS(TestCatchUp)
#include "test_catchup.moc"
