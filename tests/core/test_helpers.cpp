// The shared helpers: text files, existence checks, date-time text, title, settings store,
// home page, desktop folder.

#include "apptitle.h"
#include "datetimetext.h"
#include "filehelpers.h"
#include "homepage.h"
#include "privateworld.h"
#include "product.h"
#include "runtimeerror.h"
#include "settingsstore.h"
#include "settingstable.h"
#include "specialfolders.h"
#include "testfiles.h"
#include "testregistry.h"

#include <QDir>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

// Checks the shared helpers one group at a time against real files, settings and folder lookups.
// Qt Test calls init() before and cleanup() after each test function and each data row, so every
// case gets a new PrivateWorld through m_fx, and nothing written by one case is there for the
// next. Functions ending in _data fill the table whose rows the function of the same name then
// runs through. Where chance or a browser would be involved, the test passes in its own callbacks
// and looks at what they were given.
class TestHelpers : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fx = std::make_unique<PrivateWorld>(); }
    void cleanup() { m_fx.reset(); }

    void textFilesAreUtf8WithCrLf()
    {
        const QString path = m_fx->tempPath(QStringLiteral("t.txt"));
        writeTextFile(path, QStringLiteral("Grüße|1"));
        // The literal is split after \x9f because a hex escape takes every hex digit that follows,
        // and the "e" of the text would be read as one.
        QCOMPARE(readAll(path), QByteArray("Gr\xc3\xbc\xc3\x9f"
                                           "e|1\r\n"));

        writeTextFile(path, QStringLiteral("ok")); // cuts the old content
        // The new text is shorter than the old, so bytes left over from the first write would show
        // up here.
        QCOMPARE(readAll(path), QByteArray("ok\r\n"));

        const QString log = m_fx->tempPath(QStringLiteral("log.txt"));
        appendTextLine(log, QStringLiteral("one")); // created when absent
        appendTextLine(log, QStringLiteral("two"));
        QCOMPARE(readAll(log), QByteArray("one\r\ntwo\r\n"));
    }

    void writeFailuresReachTheCaller()
    {
        // The parent folders do not exist either: writeTextFile must report that, not create them.
        const QString missing = m_fx->tempPath(QStringLiteral("no/such/file.txt"));
        QVERIFY_THROWS_EXCEPTION(RuntimeError, writeTextFile(missing, QStringLiteral("x")));
        // Caught by hand because the macro above checks only the exception's type, and here the
        // description must also name the path that failed.
        try {
            appendTextLine(m_fx->temporaryFolder, QStringLiteral("x")); // a folder
            QFAIL("appending to a folder must fail");
        } catch (const RuntimeError& error) {
            QVERIFY2(error.description().contains(m_fx->temporaryFolder),
                     qPrintable(error.description()));
        }
    }

    // A folder counts for both checks, a file for pathExists alone.
    void existence_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("pathExists");
        QTest::addColumn<bool>("folderExists");
        QTest::newRow("file") << "a.txt" << true << false;
        QTest::newRow("folder") << "sub" << true << true;
        QTest::newRow("missing") << "none" << false << false;
        QTest::newRow("empty path") << "" << false << false;
    }
    void existence()
    {
        QFETCH(QString, name);
        QVERIFY(writeAll(m_fx->tempPath(QStringLiteral("a.txt")), "a"));
        QDir(m_fx->temporaryFolder).mkdir(QStringLiteral("sub"));
        // The empty name is passed on as an empty path. Joined to the temporary folder it could
        // name that folder, which does exist.
        const QString path = name.isEmpty() ? QString() : m_fx->tempPath(name);
        QTEST(pathExists(path), "pathExists");
        QTEST(folderExists(path), "folderExists");
    }

    void deleteFileQuietlyIgnoresFailures()
    {
        const QString file = m_fx->tempPath(QStringLiteral("w.txt"));
        QVERIFY(writeAll(file, "x"));
        deleteFileQuietly(file);
        QVERIFY(!QFile::exists(file));

        deleteFileQuietly(file);                  // missing: no error
        deleteFileQuietly(m_fx->temporaryFolder); // a folder is not a file
        QVERIFY(QFileInfo(m_fx->temporaryFolder).isDir());
    }

    void dateTimeTextFollowsTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        // Long time formats that carry a time zone lose it; nothing trails.
        QTest::newRow("en_US") << "en_US"
                               << "11/3/16 2:05:09 PM";
        QTest::newRow("de_DE") << "de_DE"
                               << "03.11.16 14:05:09";
    }
    void dateTimeTextFollowsTheLocale()
    {
        QFETCH(QString, locale);
        // Day, month and hour are chosen to tell the formats apart: 3 November shows the order and
        // the padding (11/3 against 03.11), and 14 hours shows the 12-hour clock against the
        // 24-hour one.
        const QDateTime when(QDate(2016, 11, 3), QTime(14, 5, 9));
        QTEST(dateTimeText(when, QLocale(locale)), "expected");
    }

    // The last word goes even from a short title, unless it is the only one; after that, words go
    // until at most 40 characters are left.
    void titleDropsWordsUntilShort_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("product") << kProductName << "Corvanta Archive";
        QTest::newRow("short name still loses a word") << "Alpha Beta"
                                                       << "Alpha";
        QTest::newRow("one word") << "Alpha"
                                  << "Alpha";
        // 54 characters in full; dropping words from the end gives 49, then 43, then 32, the first
        // length within 40.
        QTest::newRow("cut to 40") << "Aaaaaaaaaa Bbbbbbbbbb Cccccccccc Dddddddddd Eeeee Ffff"
                                   << "Aaaaaaaaaa Bbbbbbbbbb Cccccccccc";
    }
    void titleDropsWordsUntilShort()
    {
        QFETCH(QString, name);
        QTEST(shortenedTitle(name), "title");
    }

    void settingsLiveInTheConfigFolderAndRoundTrip()
    {
        SettingsStore& store = m_fx->settings();
        QCOMPARE(store.filePath(), m_fx->root() + QStringLiteral("/config/Pelmorin.ini"));
        QCOMPARE(store.value(settings::kOption.key, QStringLiteral("1")), QStringLiteral("1"));

        // The comma, semicolon, equals sign and umlaut can all be changed or split by INI reading
        // and writing, as can the trailing space in "1 " below.
        const QString folder = QStringLiteral("/data/in, out; ü=x/");
        QVERIFY(store.setValue(settings::kFolders.key, folder));
        QVERIFY(store.setValue(settings::kOption.key, QStringLiteral("1 ")));
        QVERIFY(store.setValue(settings::kWindowsStartup.key, QStringLiteral("On")));

        // A fresh file is read from disk, not from the process's settings cache.
        const QString copy = m_fx->root() + QStringLiteral("/copy.ini");
        // Nothing is flushed here first, so setValue must already have brought the values to disk.
        QVERIFY(QFile::copy(store.filePath(), copy));
        SettingsStore reread(copy);
        QCOMPARE(reread.value(settings::kFolders.key), folder);
        QCOMPARE(reread.value(settings::kOption.key), QStringLiteral("1 "));
        QCOMPARE(reread.value(settings::kWindowsStartup.key), QStringLiteral("On"));
        // This key was never set, so storing the others must not write it as well.
        QVERIFY(!reread.contains(settings::kSub.key));
        QVERIFY(readAll(copy).contains("[Corvanta%20Archive%20Watch]"));
    }

    // Only a draw of 7 opens the page; its neighbour 6 and both ends of the range do not.
    void homePage_data()
    {
        QTest::addColumn<int>("draw");
        QTest::addColumn<bool>("opens");
        QTest::newRow("1") << 1 << false;
        QTest::newRow("6") << 6 << false;
        QTest::newRow("7") << 7 << true;
        QTest::newRow("100") << 100 << false;
    }
    void homePage()
    {
        QFETCH(int, draw);
        QFETCH(bool, opens);
        QList<QUrl> opened;
        int low = 0, high = 0;
        // Stands in for the random source: it notes the range asked for and returns the row's
        // draw.
        const auto random = [&](int l, int h) {
            low = l;
            high = h;
            return draw;
        };
        QCOMPARE(maybeOpenHomePage(random,
                                   [&](const QUrl& u) {
                                       opened.append(u);
                                       return true;
                                   }),
                 opens);
        QCOMPARE(low, 1);
        QCOMPARE(high, 100);
        QCOMPARE(opened, opens ? QList<QUrl>{QUrl(kHomePageUrl)} : QList<QUrl>{});
        // An opener that returns false must lead to an exception. Only the row that opens gets as
        // far as calling it.
        if (opens)
            QVERIFY_THROWS_EXCEPTION(RuntimeError,
                                     maybeOpenHomePage(random, [](const QUrl&) { return false; }));
    }

    void systemRandomCoversOneToHundred()
    {
        const RandomSource random = systemRandomSource();
        bool sawLow = false, sawHigh = false;
        // Each number is expected about 200 times in 20000 draws, so an end that never turns up
        // means a wrong range, not bad luck.
        for (int i = 0; i < 20000; ++i) {
            const int n = random(1, 100);
            QVERIFY(n >= 1 && n <= 100);
            sawLow |= n == 1;
            sawHigh |= n == 100;
        }
        QVERIFY(sawLow && sawHigh);
    }

    void desktopFolderFollowsTheUsersDesktop()
    {
        // The desktop is wherever the user's folders say, not a fixed ~/Desktop.
        QVERIFY(writeAll(m_fx->root() + QStringLiteral("/config/user-dirs.dirs"),
                         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"));
        // $HOME in the file above stands for the private home. The folder itself is never created,
        // so the lookup must not depend on its being there.
        const QString desktop = m_fx->root() + QStringLiteral("/home/Schreibtisch");
        QCOMPARE(specialFolderPath(kDesktopFolderId), desktop);
        // desktopFolder() ends in a slash, specialFolderPath() does not.
        QCOMPARE(desktopFolder(), desktop + u'/');
        QCOMPARE(specialFolderPath(5), QString());
    }

private:
    // Owned here and replaced for every case; references taken from it, such as the settings
    // store, must not outlive the test function.
    std::unique_ptr<PrivateWorld> m_fx;
};

CORVANTA_TEST_CLASS(TestHelpers)
#include "test_helpers.moc"
