// The core's Windows seams on their own, under Wine or on a real Windows: where the helpers run
// from, what tells a file from a rewrite of it, the Recycle Bin, the state's lock, the
// extractor's activity, the folder test in any case, the password file.

#include "archivetrash.h"
#include "destinationfolder.h"
#include "exchangefiles.h"
#include "helperprograms.h"
#include "ownfile.h"
#include "passwordfile.h"
#include "pathstatus.h"
#include "processactivity.h"
#include "shortpath.h"
#include "temporaryfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <windows.h>

using namespace corvanta;
using namespace corvanta::core;

namespace {

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

class TestWindowsCore : public QObject
{
    Q_OBJECT

private slots:
    // Beside the program, where the installer puts them; nothing is written into TEMP.
    void helpersRunFromTheProgramsOwnFolder()
    {
        QTemporaryDir program;
        QTemporaryDir temporary;
        QVERIFY(writeAll(program.filePath(QStringLiteral("CorvantaWrapper.exe")), "MZ"));
        std::vector<HelperProgram> helpers = prepareHelpers(program.path(), temporary.path());
        QCOMPARE(helpers.size(), exchange::helperFileNames().size());
        QCOMPARE(helpers[0].path, native(program.filePath(QStringLiteral("CorvantaWrapper.exe"))));
        QVERIFY(helpers[0].problem.isEmpty());
        const QString missing = native(program.filePath(QStringLiteral("Unzip.exe")));
        QVERIFY(helpers[1].path.isEmpty());
        QCOMPARE(helpers[1].problem,
                 QStringLiteral("The helper program %1 is missing (reinstall the program)")
                     .arg(missing));
        QCOMPARE(helpers[1].failure, HelperProgram::Failure::NotFound);
        QVERIFY(QDir(temporary.path()).isEmpty());

        QVERIFY(QDir(program.path()).mkdir(QStringLiteral("Unzip.exe")));
        helpers = prepareHelpers(program.path(), temporary.path());
        QVERIFY(helpers[1].problem.contains(QStringLiteral("it is not an executable file")));
    }

    // Volume, index and change time: rewritten in place with its time set back, it is no
    // longer the archive that was reported.
    void aFileIsToldFromARewriteOfIt()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("a.zip")));
        QVERIFY(writeAll(QFile::decodeName(path), "first"));
        const auto before = fileIdentity(path);
        QVERIFY(before);
        QVERIFY(before->inode != 0 || before->device != 0);
        QCOMPARE(before->size, 5);
        QCOMPARE(fileIdentity(path), before);

        QThread::msleep(20);
        // Rewritten through the system's own calls, its time set back to the very tick.
        const HANDLE file =
            ::CreateFileW(reinterpret_cast<const wchar_t*>(native(QFile::decodeName(path)).utf16()),
                          GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        QVERIFY(file != INVALID_HANDLE_VALUE);
        FILETIME modified{};
        QVERIFY(::GetFileTime(file, nullptr, nullptr, &modified));
        DWORD written = 0;
        QVERIFY(::WriteFile(file, "FIRST", 5, &written, nullptr) && written == 5);
        QVERIFY(::SetFileTime(file, nullptr, nullptr, &modified));
        ::CloseHandle(file);
        const auto after = fileIdentity(path);
        QVERIFY(after);
        QCOMPARE(after->modifiedNs, before->modifiedNs);
        QVERIFY2(after->changedNs != before->changedNs, "the change time tells the rewrite");
        QVERIFY(!(*after == *before));

        QVERIFY(!fileIdentity(QFile::encodeName(dir.path())));
        QVERIFY(!fileIdentity(path + "-missing"));

        using Kind = PathStatus::Kind;
        QCOMPARE(pathStatus(path)->kind, Kind::Regular);
        QCOMPARE(pathStatus(QFile::encodeName(dir.path()))->kind, Kind::Folder);
        QVERIFY(!pathStatus(path + "-missing"));
    }

    void anArchiveGoesToTheRecycleBin()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("done.zip")));
        QVERIFY(writeAll(QFile::decodeName(path), "PK"));
        const std::vector<ArchivePart> parts = archiveParts(path);
        QCOMPARE(parts.size(), std::size_t(1));
        const TrashResult result = moveArchiveToTrash(parts);
        if (!result.moved && result.reason.contains(QStringLiteral("no trash can take it")))
            QSKIP(qPrintable(QStringLiteral("no Recycle Bin takes files here (Wine's shell "
                                            "may have none): ") +
                             result.reason));
        QVERIFY2(result.moved, qPrintable(result.reason));
        QVERIFY(!QFile::exists(QFile::decodeName(path)));
    }

    // The state file's lock: a second holder is told apart from a failure.
    void theStateLockIsHeldByOne()
    {
        QTemporaryDir dir;
        const QString lock = dir.filePath(QStringLiteral("state.lock"));
        OwnFile first = openOwnFile(lock, O_RDWR | O_CREAT);
        OwnFile second = openOwnFile(lock, O_RDWR | O_CREAT);
        QCOMPARE(first.problem, OwnFile::Problem::None);
        QCOMPARE(second.problem, OwnFile::Problem::None);
        bool busy = false;
        QVERIFY(tryLockExclusively(first.fd.get(), busy));
        QVERIFY(!tryLockExclusively(second.fd.get(), busy));
        QVERIFY(busy);
        first.fd.reset();
        QVERIFY2(tryLockExclusively(second.fd.get(), busy), "closing lets go");

        QVERIFY(writeAll(dir.filePath(QStringLiteral("data")), "0123456789"));
        const OwnFile data = openOwnFile(dir.filePath(QStringLiteral("data")));
        QCOMPARE(data.problem, OwnFile::Problem::None);
        QCOMPARE(qint64(data.status.st_size), 10);
        char piece[4] = {};
        QCOMPARE(readAt(data.fd.get(), piece, 4, 6), 4);
        QCOMPARE(QByteArray(piece, 4), QByteArray("6789"));
        QCOMPARE(readAt(data.fd.get(), piece, 4, 10), 0);

        const OwnFile folder = openOwnFile(dir.path());
        QCOMPARE(folder.problem, OwnFile::Problem::NotRegular);
        QCOMPARE(folder.why(), QStringLiteral("is a folder, not a file"));
        QCOMPARE(openOwnFile(dir.filePath(QStringLiteral("missing"))).problem,
                 OwnFile::Problem::Missing);
    }

    // The watchdog's view of the extractor: processor time that grows, writes counted.
    void aProcessActivityIsRead()
    {
        const qint64 self = qint64(::GetCurrentProcessId());
        const auto before = processActivity(self);
        QVERIFY(before);
        volatile quint64 sum = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < until)
            sum = sum + 1;
        const auto after = processActivity(self);
        QVERIFY(after);
        QVERIFY(after->processorTime > before->processorTime);
        QVERIFY(!processActivity(0x7ffffff0));
        QCOMPARE(signalName(int(0xC0000005u)), QStringLiteral("access violation"));
        QCOMPARE(signalName(int(0xE0000001u)), QStringLiteral("exception 0xe0000001"));
    }

    void aFolderBeneathIsToldInAnyCase_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<bool>("beneath");
        QTest::newRow("plain") << QByteArray("C:\\In\\sub") << QByteArray("C:\\In") << true;
        QTest::newRow("other case") << QByteArray("c:\\in\\Sub") << QByteArray("C:\\IN") << true;
        QTest::newRow("slashes") << QByteArray("C:/In/sub/x") << QByteArray("C:\\In\\") << true;
        QTest::newRow("root") << QByteArray("C:\\In") << QByteArray("C:\\") << true;
        QTest::newRow("itself") << QByteArray("C:\\In") << QByteArray("C:\\In") << false;
        QTest::newRow("sibling") << QByteArray("C:\\Inbox\\x") << QByteArray("C:\\In") << false;
        QTest::newRow("dot dot") << QByteArray("C:\\In\\..\\x") << QByteArray("C:\\In") << false;
        QTest::newRow("empty step") << QByteArray("C:\\In\\\\x") << QByteArray("C:\\In") << false;
    }
    void aFolderBeneathIsToldInAnyCase()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, folder);
        QFETCH(bool, beneath);
        QCOMPARE(liesBeneath(path, folder), beneath);
    }

    void thePasswordFileIsReadAndBounded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("passwords.txt"));
        QVERIFY(writeAll(path, "first\r\nsecond\r\n\r\nfirst\nthird"));
        const PasswordFile file = readPasswordFile(path);
        QVERIFY2(file.refusal.isEmpty(), qPrintable(file.refusal));
        QCOMPARE(file.passwords, (QList<QByteArray>{"first", "second", "third"}));

        QVERIFY(writeAll(path, QByteArray((1 << 20) + 1, 'x')));
        QCOMPARE(readPasswordFile(path).refusal,
                 QStringLiteral("The password file %1 is larger than 1 MiB: no list of passwords")
                     .arg(path));
        QVERIFY(
            readPasswordFile(dir.path()).refusal.endsWith(QStringLiteral("is not a regular file")));
    }

    void theTemporaryFolderAndShortPaths()
    {
        QTemporaryDir dir;
        qputenv("TEMP", native(dir.path()).toUtf8());
        const TemporaryFolder folder = resolveTemporaryFolder();
        QCOMPARE(folder.path, native(dir.path()));
        QVERIFY(folder.refusal.isEmpty());

        const QString shortened = toShortPath(dir.path());
        QVERIFY(!shortened.isEmpty());
        QVERIFY(QFileInfo(shortened).isDir());
        QVERIFY(toShortPath(dir.filePath(QStringLiteral("missing"))).isEmpty());
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TestWindowsCore test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_core_win.moc"
