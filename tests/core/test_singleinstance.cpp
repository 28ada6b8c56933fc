// One running copy per user and temporary folder.

#include "singleinstance.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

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

        {
            SingleInstance second(folder.path());
            QCOMPARE(second.claim(), SingleInstance::Claim::OtherAsked);
        }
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
        // The lock file's format: process id, program name, host name.
        stale.write("999999999\ncorvanta-archive-watch\n" + QSysInfo::machineHostName().toUtf8() +
                    "\n");
        stale.close();
        SingleInstance next(folder.path());
        QCOMPARE(next.claim(), SingleInstance::Claim::First);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_singleinstance.moc"
