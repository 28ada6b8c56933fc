// One running copy per user and temporary folder.

#include "singleinstance.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace corvanta;
using namespace corvanta::core;

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    // A later start finds the first, asks it to come forward, and leaves its files alone.
    void aSecondClaimAsksTheFirstToShowItself()
    {
        QTemporaryDir folder;
        SingleInstance first(folder.path());
        QCOMPARE(first.claim(), SingleInstance::Claim::First);
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        const QStringList filesBefore =
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        // The later start on a thread of its own, as it would be in its own process: a
        // Windows pipe takes the request only while the first copy's event loop reads it.
        SingleInstance::Claim secondClaim = SingleInstance::Claim::First;
        const std::unique_ptr<QThread> secondStart(QThread::create([&] {
            SingleInstance second(folder.path());
            secondClaim = second.claim();
        }));
        secondStart->start();
        QTRY_VERIFY(secondStart->isFinished());
        QCOMPARE(secondClaim, SingleInstance::Claim::OtherAsked);
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            filesBefore);

        // Another temporary folder is another copy's business.
        QTemporaryDir otherFolder;
        SingleInstance other(otherFolder.path());
        QCOMPARE(other.claim(), SingleInstance::Claim::First);
    }

    // A copy that was killed leaves its lock behind; the next start takes it over.
    void aLockLeftByAKilledCopyIsTakenOver()
    {
        QTemporaryDir folder;
        QFile stale(QDir(folder.path()).filePath(SingleInstance::lockFileName()));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // The lock file's format: process id, program name, host name, the host named as
        // QLockFile names it (Windows: the NetBIOS name).
        QString hostName;
        {
            QLockFile probe(QDir(folder.path()).filePath(QStringLiteral("probe.lock")));
            QVERIFY(probe.tryLock(0));
            qint64 pid = 0;
            QString application;
            QVERIFY(probe.getLockInfo(&pid, &hostName, &application));
        }
        stale.write("999999999\ncorvanta-archive-watch\n" + hostName.toUtf8() + "\n");
        stale.close();
        SingleInstance next(folder.path());
        QCOMPARE(next.claim(), SingleInstance::Claim::First);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_singleinstance.moc"
