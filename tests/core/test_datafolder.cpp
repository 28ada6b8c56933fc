// Where the program finds its data: installed under a prefix, or beside itself in a build tree.

#include "datafolder.h"
#include "testregistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvanta;
using namespace corvanta::core;

// Builds small folder layouts below a temporary prefix and asks for the data folder as a program
// in "bin" would. The last test does the same with the real folder this test program runs from.
class TestDataFolder : public QObject
{
    Q_OBJECT

private slots:
    void dataFolderByLayout_data()
    {
        QTest::addColumn<QStringList>("folders"); // below a fresh prefix
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected"); // below the prefix

        QTest::newRow("installed") << QStringList{"bin", "share/corvanta-archive-watch/Samples"}
                                   << QStringList{"share/corvanta-archive-watch/HAND-M.CUR"}
                                   << "share/corvanta-archive-watch";
        QTest::newRow("build tree")
            << QStringList{"bin/Samples"} << QStringList{"bin/HAND-M.CUR"} << "bin";
        // A "share" folder alone proves nothing; without this program's own folder in it, the
        // answer falls back to the program's folder.
        QTest::newRow("another program's share only")
            << QStringList{"bin", "share/other"} << QStringList{} << "bin";
        // The path exists but is a file, so checking only that it exists would give the wrong
        // answer.
        QTest::newRow("a file where the folder would be")
            << QStringList{"bin", "share"} << QStringList{"share/corvanta-archive-watch"} << "bin";
    }
    void dataFolderByLayout()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);

        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        for (const QString& folder : folders)
            QVERIFY(QDir(prefix.path()).mkpath(folder));
        for (const QString& file : files) {
            // Opening for writing creates an empty file, which is enough here. Its folder must be
            // there already, so the folders are made first.
            QFile made(prefix.filePath(file));
            QVERIFY(made.open(QIODevice::WriteOnly));
        }
        // The paths are compared as text, so an equivalent spelling such as bin/../share would
        // fail.
        QCOMPARE(dataFolder(prefix.filePath(QStringLiteral("bin"))), prefix.filePath(expected));
    }

    void buildTreeHasItsDataBesideTheProgram()
    {
        const QString folder = dataFolder(QCoreApplication::applicationDirPath());
        QCOMPARE(folder, QCoreApplication::applicationDirPath());
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/HAND-M.CUR")));
        QVERIFY(QFileInfo(folder + QStringLiteral("/Samples")).isDir());
    }
};

CORVANTA_TEST_CLASS(TestDataFolder)
#include "test_datafolder.moc"
