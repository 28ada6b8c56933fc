// Writing the carried helper programs into the temporary folder, and where that folder is.

#include "exchangefiles.h"
#include "frontendfixture.h"
#include "helperdeployment.h"
#include "temporaryfolder.h"
#include "testregistry.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvanta;
using namespace corvanta::test;

namespace {

constexpr QFile::Permissions kUserOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

ino_t inode(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

mode_t mode(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

class TestDeployment : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fx = std::make_unique<FrontendFixture>(); }
    void cleanup() { m_fx.reset(); }

    void startupWritesTheBuiltHelpersForTheUserOnly()
    {
        const auto form = m_fx->makeForm();
        QCOMPARE(m_fx->messageBoxes.errorReports(), QStringList());

        const QStringList built{QStringLiteral(CORVANTA_BUILT_WATCHER),
                                QStringLiteral(CORVANTA_BUILT_EXTRACTOR)};
        QStringList names;
        for (const auto helper : exchange::helperFileNames())
            names << name(helper);
        QCOMPARE(QDir(m_fx->temporaryFolder).entryList(QDir::Files), names);
        for (int i = 0; i < names.size(); ++i) {
            const QString path = m_fx->tempPath(names[i]);
            QCOMPARE(readAll(path), readAll(built[i]));
            QVERIFY(!readAll(path).isEmpty());
            QCOMPARE(mode(path), mode_t(0700));
        }
    }

    void identicalHelperIsLeftUntouched()
    {
        const auto helper = exchange::watcherExecutableName();
        const QByteArray carried = fetchHelper(helper);
        QCOMPARE(deployHelper(m_fx->temporaryFolder, helper, carried), DeployOutcome::Written);

        const QString path = m_fx->tempPath(name(helper));
        const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        const ino_t before = inode(path);

        QCOMPARE(deployHelper(m_fx->temporaryFolder, helper, carried), DeployOutcome::Unchanged);
        QCOMPARE(inode(path), before);
        QCOMPARE(QFileInfo(path).lastModified().toUTC(), old);
    }

    // An identical copy is ours to keep only when nobody else can change it; a link is replaced
    // by the helper itself, never written through.
    void helperOthersCouldChangeIsReplaced_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("identical");
        QTest::newRow("identical, writable by others") << QStringLiteral("writable") << true;
        QTest::newRow("a link to an identical file") << QStringLiteral("link") << true;
        QTest::newRow("a link to one of the user's files") << QStringLiteral("link") << false;
        if (::geteuid() == 0)
            QTest::newRow("identical, owned by another user") << QStringLiteral("owner") << true;
    }
    void helperOthersCouldChangeIsReplaced()
    {
        QFETCH(QString, how);
        QFETCH(bool, identical);
        const auto helper = exchange::watcherExecutableName();
        const QByteArray carried = fetchHelper(helper);
        const QByteArray existing = identical ? carried : QByteArray("the user's own notes\n");
        const QString path = m_fx->tempPath(name(helper));
        const QByteArray encoded = QFile::encodeName(path);
        const QString elsewhere = m_fx->root() + QStringLiteral("/elsewhere");
        if (how == QStringLiteral("link")) {
            QVERIFY(writeAll(elsewhere, existing));
            QVERIFY(QFile::link(elsewhere, path));
        } else {
            QVERIFY(writeAll(path, existing));
            QCOMPARE(::chmod(encoded.constData(), how == QStringLiteral("writable") ? 0777 : 0700),
                     0);
            if (how == QStringLiteral("owner"))
                QCOMPARE(::chown(encoded.constData(), 65534, 65534), 0);
        }

        QCOMPARE(deployHelper(m_fx->temporaryFolder, helper, carried), DeployOutcome::Replaced);
        struct stat info
        {
        };
        QCOMPARE(::lstat(encoded.constData(), &info), 0);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(info.st_uid, ::geteuid());
        QCOMPARE(mode(path), mode_t(0700));
        QCOMPARE(readAll(path), carried);
        if (how == QStringLiteral("link"))
            QCOMPARE(readAll(elsewhere), existing);
    }

    void differentHelperIsReplacedAtomically_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::newRow("other program") << QByteArray("#!/bin/sh\necho planted\n");
        QTest::newRow("empty") << QByteArray();
    }
    void differentHelperIsReplacedAtomically()
    {
        QFETCH(QByteArray, existing);
        const auto helper = exchange::extractorExecutableName();
        const QString path = m_fx->tempPath(name(helper));
        QVERIFY(writeAll(path, existing));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther));
        const ino_t before = inode(path);

        const QByteArray carried = fetchHelper(helper);
        QCOMPARE(deployHelper(m_fx->temporaryFolder, helper, carried), DeployOutcome::Replaced);
        QCOMPARE(readAll(path), carried);
        QCOMPARE(mode(path), mode_t(0700));
        // Renamed over, not rewritten in place: a running copy keeps its own file.
        QVERIFY(inode(path) != before);
        QCOMPARE(QDir(m_fx->temporaryFolder).entryList(QDir::Files | QDir::Hidden),
                 QStringList{name(helper)});
    }

    void helperThatCannotBeWrittenIsReported_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("label");
        QTest::newRow("watcher") << name(exchange::watcherExecutableName())
                                 << name(exchange::extractorExecutableName()) << 136;
        QTest::newRow("extractor") << name(exchange::extractorExecutableName())
                                   << name(exchange::watcherExecutableName()) << 140;
    }
    void helperThatCannotBeWrittenIsReported()
    {
        QFETCH(QString, blocked);
        QFETCH(QString, written);
        QFETCH(int, label);
        // A folder of the helper's name stands in the way.
        QVERIFY(QDir(m_fx->temporaryFolder).mkdir(blocked));

        const auto form = m_fx->makeForm();
        const QStringList reports = m_fx->messageBoxes.errorReports();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains(QStringLiteral("Form1.Form_Load at line %1\r\r").arg(label)),
                 qPrintable(reports[0]));
        QVERIFY(QFileInfo(m_fx->tempPath(blocked)).isDir());
        QCOMPARE(mode(m_fx->tempPath(written)), mode_t(0700));
        QVERIFY(!findControl<QLineEdit>(*form, "Text1")->text().isEmpty()); // start-up went on
    }

    void temporaryFolder_data()
    {
        QTest::addColumn<QString>("temp");      // "-" unset
        QTest::addColumn<QString>("cacheHome"); // "-" unset
        QTest::addColumn<QString>("expected");  // relative to the fixture's root
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("TEMP used exactly") << "@/elsewhere/t/"
                                           << "@/cache"
                                           << "/elsewhere/t/" << false;
        QTest::newRow("no TEMP") << "-"
                                 << "@/cache"
                                 << "/cache/corvanta-archive-watch" << true;
        QTest::newRow("empty TEMP") << ""
                                    << "@/cache"
                                    << "/cache/corvanta-archive-watch" << true;
        QTest::newRow("no TEMP, no XDG_CACHE_HOME")
            << "-"
            << "-"
            << "/home/.cache/corvanta-archive-watch" << true;
        QTest::newRow("no TEMP, missing cache home")
            << "-"
            << "@/fresh/cache"
            << "/fresh/cache/corvanta-archive-watch" << true;
    }
    void temporaryFolder()
    {
        QFETCH(QString, temp);
        QFETCH(QString, cacheHome);
        QFETCH(QString, expected);
        QFETCH(bool, isPrivate);
        const auto apply = [&](const char* var, QString value) {
            if (value == QStringLiteral("-"))
                qunsetenv(var);
            else
                qputenv(var, value.replace(u'@', m_fx->root()).toUtf8());
        };
        apply("TEMP", temp);
        apply("XDG_CACHE_HOME", cacheHome);

        const TemporaryFolder resolved = resolveTemporaryFolder();
        QCOMPARE(resolved.refusal, QString());
        const QString folder = resolved.path;
        QCOMPARE(folder, m_fx->root() + expected);
        if (isPrivate) {
            QVERIFY(QFileInfo(folder).isDir());
            QCOMPARE(mode(folder), mode_t(0700));
            QCOMPARE(resolveTemporaryFolder().path, folder); // a second start finds it
        }
    }

private:
    std::unique_ptr<FrontendFixture> m_fx;
};

CORVANTA_TEST_CLASS(TestDeployment)
#include "test_deployment.moc"
