// Where the window runs its helpers from (where they are installed, never the temporary
// folder), and where that folder is.

#include "exchangefiles.h"
#include "frontendfixture.h"
#include "settingstable.h"
#include "temporaryfolder.h"
#include "testprocesses.h"
#include "testregistry.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

namespace {

// Gives the permission bits alone: st_mode also holds the file type, so a directory of 040700 is
// masked with 07777 to 0700. A path that cannot be examined gives 0, which no expectation here
// uses.
mode_t mode(const QString& path)
{
    // The keyword struct is needed because the function stat hides the type of the same name.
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
    // QtTest runs init() and cleanup() around each data row too, so planted files and a changed
    // executableFolder never reach the next row.
    void init() { m_fx = std::make_unique<FrontendFixture>(); }
    void cleanup() { m_fx.reset(); }

    // Start-up writes nothing into the temporary folder, and what runs is the built program,
    // not the helper-named files found there; closing leaves those alone.
    void helpersRunFromTheProgramsFolderNeverFromTemp()
    {
        // All planted scripts touch this one file, so its absence at the end shows that none of
        // them ran.
        const QString ran = m_fx->root() + QStringLiteral("/planted-ran");
        QStringList planted;
        for (const std::string_view helper : exchange::helperFileNames()) {
            const QString path = m_fx->tempPath(name(helper));
            QVERIFY(writeAll(path, "#!/bin/sh\ntouch '" + ran.toUtf8() + "'\nexit 3\n"));
            // Without the execute bit a planted script could not run at all, and the test would
            // prove nothing.
            QVERIFY(QFile::setPermissions(path,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            planted << name(helper);
        }
        // QDir lists by name, so the expected list is put in name order as well.
        planted.sort();
        const QString in = m_fx->makeWatchedFolder();
        m_fx->settings().setValue(settings::kFolders.key, in);
        {
            // The inner block destroys the window before the folder is listed, so the listing
            // shows what is left after closing.
            const auto form = m_fx->makeForm();
            QCOMPARE(m_fx->messageBoxes.errorReports(), QStringList());
            findControl<QPushButton>(*form, "PushButton3")->click();
            QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_fx->temporaryFolder), 20000);
            const QStringList watchers = watchersOf(m_fx->temporaryFolder);
            QCOMPARE(watchers.size(), 1);
            // The kernel's exe link names the real file, so the expected path is made canonical
            // too; a symbolic link on the way to the programs folder would otherwise make equal
            // programs differ.
            QCOMPARE(
                QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(watchers.at(0))),
                QFileInfo(m_fx->executableFolder + u'/' + name(exchange::watcherExecutableName()))
                    .canonicalFilePath());

            // This brings the extractor into play: a planted script only touches its marker and
            // exits with 3, so hello.txt can come only from a real extraction.
            QVERIFY(writeAll(in + QStringLiteral("/one.zip"),
                             readAll(QStringLiteral(CORVANTA_TEST_DATA "/monitor/one.zip"))));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(in + QStringLiteral("/one/hello.txt")), 20000);
            QVERIFY(form->close());
        }
        QVERIFY(!QFile::exists(ran));
        QStringList left = QDir(m_fx->temporaryFolder).entryList(QDir::Files);
        // Closing keeps the log, so it is taken out before comparing. The listing leaves out
        // hidden files, as QDir::Hidden is not asked for.
        left.removeAll(name(exchange::kLogName));
        QCOMPARE(left, planted);
    }

    // A helper that is not where it is installed is one error report naming its path, at the
    // label of the helper; start-up goes on.
    void aMissingHelperIsReported_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("present");
        QTest::addColumn<int>("label");
        // The label is the line number expected in the report when the first helper is absent and
        // the second is present.
        QTest::newRow("watcher") << name(exchange::watcherExecutableName())
                                 << name(exchange::extractorExecutableName()) << 134;
        QTest::newRow("extractor") << name(exchange::extractorExecutableName())
                                   << name(exchange::watcherExecutableName()) << 138;
    }
    void aMissingHelperIsReported()
    {
        QFETCH(QString, missing);
        QFETCH(QString, present);
        QFETCH(int, label);
        const QString programs = m_fx->root() + QStringLiteral("/prefix/bin");
        QVERIFY(QDir().mkpath(programs));
        // The copy reads executableFolder before the next line replaces it. The present helper is
        // found beside the programs, since only one report is expected.
        QVERIFY(QFile::copy(m_fx->executableFolder + u'/' + present, programs + u'/' + present));
        m_fx->executableFolder = programs;

        const auto form = m_fx->makeForm();
        const QStringList reports = m_fx->messageBoxes.errorReports();
        QCOMPARE(reports.size(), 1);
        // The two carriage returns end the number, so label 134 cannot match a longer one such as
        // 1340.
        QVERIFY2(reports[0].contains(QStringLiteral("Form1.Form_Load at line %1\r\r").arg(label)),
                 qPrintable(reports[0]));
        QVERIFY2(reports[0].contains(m_fx->root() +
                                     QStringLiteral("/prefix/libexec/corvanta-archive-watch/") +
                                     missing),
                 qPrintable(reports[0]));
        QVERIFY(!findControl<QLineEdit>(*form, "Text1")->text().isEmpty()); // start-up went on
        QCOMPARE(QDir(m_fx->temporaryFolder).entryList(QDir::Files), QStringList());
    }

    void temporaryFolder_data()
    {
        // In the first two columns "@" stands for the fixture's root: "@/cache" becomes the root
        // followed by "/cache".
        QTest::addColumn<QString>("temp");      // "-" unset
        QTest::addColumn<QString>("cacheHome"); // "-" unset
        QTest::addColumn<QString>("expected");  // relative to the fixture's root
        QTest::addColumn<bool>("isPrivate");
        // The trailing slash must survive, and the folder is not checked for existence, since
        // isPrivate is false.
        QTest::newRow("TEMP used exactly") << "@/elsewhere/t/"
                                           << "@/cache"
                                           << "/elsewhere/t/" << false;
        QTest::newRow("no TEMP") << "-"
                                 << "@/cache"
                                 << "/cache/corvanta-archive-watch" << true;
        // An empty TEMP counts as none; it must not resolve to an empty path.
        QTest::newRow("empty TEMP") << ""
                                    << "@/cache"
                                    << "/cache/corvanta-archive-watch" << true;
        // Rests on HOME being "home" below the fixture's root, which this test does not set
        // itself.
        QTest::newRow("no TEMP, no XDG_CACHE_HOME")
            << "-"
            << "-"
            << "/home/.cache/corvanta-archive-watch" << true;
        // Nothing here makes "fresh", so the missing parents have to be created along with the
        // folder.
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
        // Unset and empty are different cases: "-" removes the variable, while "" sets it to an
        // empty value. The value is taken by copy because replace() changes it in place.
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
            // Exactly 0700: a group or other bit let through by the umask would fail here.
            QCOMPARE(mode(folder), mode_t(0700));
            QCOMPARE(resolveTemporaryFolder().path, folder); // a second start finds it
        }
    }

private:
    std::unique_ptr<FrontendFixture> m_fx;
};

CORVANTA_TEST_CLASS(TestDeployment)
#include "test_deployment.moc"
