/*
 * Checks the routines that write and remove startup entries, each test working in a fresh
 * temporary configuration folder that XDG_CONFIG_HOME points to. The written files are read back
 * with a small parser kept here: entryKeys picks out the raw values, unescapeString undoes the
 * string escapes and execArguments splits the command, in that order. Failures are provoked by
 * putting files, folders or permissions in the way. The program also serves as its own test
 * subject: main looks at CORVANTA_STARTUP_CHILD first and, for a known role, does that one job
 * instead of running the tests.
 */
#include "startupregistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <unistd.h>

using namespace corvanta::core::startup;

namespace {

// Reads a string value of a desktop entry back: the escapes \s \n \t \r \\ undone.
QString unescapeString(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        // Any other escaped character stands for itself, so a doubled backslash gives one.
        out += next == 's'   ? QChar(' ')
               : next == 'n' ? QChar('\n')
               : next == 't' ? QChar('\t')
               : next == 'r' ? QChar('\r')
                             : next;
    }
    return out;
}

// Splits an Exec value into its arguments as a desktop launcher does.
QStringList execArguments(const QString& exec)
{
    QStringList args;
    QString current;
    // Kept apart from current so that a pair of quotes with nothing between them still counts as
    // an argument, an empty one.
    bool started = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // Tested before the quote state, so a doubled percent sign becomes one both inside and
        // outside quotes. A single one falls through and is kept.
        if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            current += '%';
            started = true;
            ++i;
        } else if (quoted) {
            // Only inside quotes does a backslash take the next character literally; outside them
            // it is an ordinary character.
            if (c == '\\' && i + 1 < exec.size())
                current += exec[++i];
            else if (c == '"')
                quoted = false;
            else
                current += c;
        } else if (c == '"') {
            // A quote opens a quoted stretch but does not begin a new argument: a"b c" gives the
            // single argument ab c.
            quoted = started = true;
        } else if (c == ' ') {
            // In a run of spaces only the first ends an argument; the others find started false
            // and add nothing.
            if (started)
                args << current;
            current.clear();
            started = false;
        } else {
            current += c;
            started = true;
        }
    }
    if (started)
        args << current;
    return args;
}

// The keys of a desktop entry with their values as written.
QMap<QString, QString> entryKeys(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty map, so a caller's comparison fails on an empty value.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QMap<QString, QString> keys;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        // The first equals sign separates key and value, so a value may hold more of them. Lines
        // without one, such as the group header, are skipped, and a repeated key keeps its last
        // value.
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            keys.insert(line.left(equals), line.mid(equals + 1));
    }
    return keys;
}

QStringList folderEntries(const QString& folder)
{
    // Hidden entries are listed too, so a stray dot file shows up in the comparisons. A folder
    // that does not exist gives an empty list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Name);
}

QString ownName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

} // namespace

// Qt Test calls init before each test function and again for each data row; a slot ending in _data
// supplies the rows of the slot it is named after.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void commandIsQuotedAndEscaped_data();
    void commandIsQuotedAndEscaped();
    void registerWritesThisProgramOnce();
    void entriesPassTheValidator();
    void programInAPathWithSpecialsRegistersItself();
    void failuresAreReported_data();
    void failuresAreReported();
    void storeRoutinesRefuseWhatTheyCannotStore();

private:
    QString autostart() const { return m_config->path() + "/autostart"; }

    std::unique_ptr<QTemporaryDir> m_config;
};

void TestStartup::init()
{
    // Assigning the new folder destroys the previous one, which removes it from disk, so no row
    // sees the entries of another.
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
}

void TestStartup::commandIsQuotedAndEscaped_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec"); // the Exec line as the file holds it

    QTest::newRow("plain") << "/usr/bin/corvanta-archive-watch"
                           << R"("/usr/bin/corvanta-archive-watch")";
    QTest::newRow("spaces") << "/opt/Corvanta Archive Watch/corvanta-archive-watch"
                            << R"("/opt/Corvanta Archive Watch/corvanta-archive-watch")";
    // Two layers of escaping show here. Quoting puts a backslash before the quote, dollar,
    // backtick and backslash; the string layer then doubles every backslash. So a quote in the
    // path is stored with two backslashes before it, and a backslash as four.
    QTest::newRow("escaped in quotes") << R"(/tmp/a"b$c`d\e/app)"
                                       << R"("/tmp/a\\"b\\$c\\`d\\\\e/app")";
    QTest::newRow("percent") << "/tmp/100%/app"
                             << R"("/tmp/100%%/app")";
    // The path holds a real newline and tab, while the raw string on the expected side holds
    // backslash and letter. Written unescaped, the newline would cut the Exec line in two.
    QTest::newRow("control characters") << "/tmp/x\ny\tz/app"
                                        << R"("/tmp/x\ny\tz/app")";
    // Inside the quotes these characters need no escape and must come through unchanged.
    QTest::newRow("shell characters") << "/tmp/a;b|c&d>e<f'g~h*i?j#k(l)m=n/app"
                                      << R"("/tmp/a;b|c&d>e<f'g~h*i?j#k(l)m=n/app")";
}

void TestStartup::commandIsQuotedAndEscaped()
{
    QFETCH(QString, path);
    QFETCH(QString, exec);

    QVERIFY(addEntry("probe", path, {}));
    const auto keys = entryKeys(autostart() + "/probe.desktop");
    // The exact text is compared first, then the round trip. Undoing must run in the reverse order
    // of writing: string escapes first, quoting second.
    QCOMPARE(keys.value("Exec"), exec);
    QCOMPARE(execArguments(unescapeString(keys.value("Exec"))), QStringList{path});
}

void TestStartup::registerWritesThisProgramOnce()
{
    // Another program's entry in the same folder is never touched.
    QVERIFY(QDir().mkpath(autostart()));
    QFile other(autostart() + "/other.desktop");
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("[Desktop Entry]\nType=Application\nName=other\nExec=other\n");
    other.close();

    const QString entry = autostart() + "/" + ownName() + ".desktop";
    QVERIFY(registerThisProgram());
    const auto keys = entryKeys(entry);
    QCOMPARE(keys.value("Type"), QString("Application"));
    // Session settings list it by the product's name and icon, not the file's.
    QCOMPARE(keys.value("Name"), QString("Corvanta Archive Watch"));
    QCOMPARE(keys.value("Icon"), QString("corvanta-archive-watch"));
    QVERIFY(keys.value("Exec").startsWith('"'));
    // The program itself, marked as started with the session.
    QCOMPARE(execArguments(unescapeString(keys.value("Exec"))),
             (QStringList{QCoreApplication::applicationFilePath(), kAutostartArgument}));

    QFile first(entry);
    QVERIFY(first.open(QIODevice::ReadOnly));
    // The bytes of the first registration are kept, since a second one must leave an identical
    // file and no additional entry.
    const QByteArray written = first.readAll();
    first.close();
    QVERIFY(registerThisProgram());
    // The list is sorted by name, so this expects the program's file name to sort after "other".
    // The parentheses around the list keep the macro from splitting it at its comma.
    QCOMPARE(folderEntries(autostart()), (QStringList{"other.desktop", ownName() + ".desktop"}));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), written);
    first.close();

    QVERIFY(unregisterThisProgram());
    QCOMPARE(folderEntries(autostart()), QStringList{"other.desktop"});
    QVERIFY(unregisterThisProgram()); // quiet when already gone
    QCOMPARE(folderEntries(autostart()), QStringList{"other.desktop"});
}

void TestStartup::entriesPassTheValidator()
{
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (Debian package desktop-file-utils)");

    QVERIFY(registerThisProgram());
    QVERIFY(addEntry("tricky", "/tmp/a b/c\"d$e`f\\g%h;i/app", {"--x y", "100%"}));
    for (const QString& name : {ownName() + ".desktop", QString("tricky.desktop")}) {
        QProcess check;
        // Merged so that messages on either output stream end up in the text searched below.
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(validator, {autostart() + "/" + name});
        QVERIFY(check.waitForFinished(60000));
        const QString output = QString::fromUtf8(check.readAll());
        // Warnings and hints are tolerated as long as the exit code is 0; the output is shown when
        // the check fails.
        QVERIFY2(check.exitCode() == 0 && !output.contains("error:"), qPrintable(output));
    }
}

void TestStartup::programInAPathWithSpecialsRegistersItself()
{
    // A copy of this program, in a folder whose name needs quoting and escaping, registers
    // itself; the command in its entry then starts that very copy.
    QTemporaryDir programs;
    // $HOME is meant literally here: a launcher that expanded it would look for another folder.
    const QString folder = programs.path() + "/Corvanta $HOME \"x\" 100% a\\b";
    QVERIFY(QDir().mkpath(folder));
    const QString copy = folder + "/corvanta archive watch";
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));

    auto run = [](const QString& program, const QString& role) {
        QProcess child;
        // The child inherits the XDG_CONFIG_HOME set in init, so it registers in the same
        // temporary folder this test reads.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANTA_STARTUP_CHILD", role);
        child.setProcessEnvironment(env);
        // Started directly, without a shell, so the special characters in the path reach the
        // system untouched.
        child.start(program, {});
        child.waitForFinished(60000);
        return std::pair{child.exitCode(), QString::fromUtf8(child.readAllStandardOutput())};
    };
    QCOMPARE(run(copy, "register").first, 0);

    const auto keys = entryKeys(autostart() + "/corvanta archive watch.desktop");
    const QStringList command = execArguments(unescapeString(keys.value("Exec")));
    QCOMPARE(command, (QStringList{copy, kAutostartArgument}));
    // The path taken from the entry is run, not the copy variable, which proves that the stored
    // command leads to a program that can be started.
    const auto [status, self] = run(command.first(), "whoami");
    QCOMPARE(status, 0);
    QCOMPARE(self, copy);
}

enum class Obstacle
{
    AutostartIsFile,
    ConfigIsFile,
    EntryIsFolder,
    ReadOnlyFolder
};
// Lets addColumn and QFETCH carry the enum through the test table.
Q_DECLARE_METATYPE(Obstacle)

void TestStartup::failuresAreReported_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<bool>("registers");
    QTest::addColumn<bool>("unregisters");

    // Unregistering succeeds wherever there is no entry to remove; it fails only in the row where
    // something that cannot be removed stands in the entry's place.
    QTest::newRow("autostart is a file") << Obstacle::AutostartIsFile << false << true;
    QTest::newRow("config folder is a file") << Obstacle::ConfigIsFile << false << true;
    QTest::newRow("entry is a folder") << Obstacle::EntryIsFolder << false << false;
    QTest::newRow("read-only autostart folder") << Obstacle::ReadOnlyFolder << false << true;
}

void TestStartup::failuresAreReported()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(bool, registers);
    QFETCH(bool, unregisters);

    auto makeFile = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    };
    switch (obstacle) {
    case Obstacle::AutostartIsFile:
        QVERIFY(makeFile(autostart()));
        break;
    case Obstacle::ConfigIsFile: {
        const QString config = m_config->path() + "/config";
        QVERIFY(makeFile(config));
        // Only the variable moves to the file; autostart() still names the folder under m_config.
        // The next init sets the variable again.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        break;
    }
    case Obstacle::EntryIsFolder:
        // The folder inside keeps the obstacle from being empty, so it cannot be removed as an
        // empty folder either.
        QVERIFY(QDir().mkpath(autostart() + "/" + ownName() + ".desktop/inside"));
        break;
    case Obstacle::ReadOnlyFolder:
        if (geteuid() == 0)
            QSKIP("permissions do not stop root");
        QVERIFY(QDir().mkpath(autostart()));
        // Without write permission the folder can still be read and entered, but no file can be
        // created in it.
        QVERIFY(QFile::setPermissions(autostart(), QFile::ReadOwner | QFile::ExeOwner));
        break;
    }

    QCOMPARE(registerThisProgram(), registers);
    // Asks for a file rather than for mere existence, because in one row a folder of that name is
    // there on purpose.
    QVERIFY(!QFileInfo(autostart() + "/" + ownName() + ".desktop").isFile());
    QCOMPARE(unregisterThisProgram(), unregisters);
    if (obstacle == Obstacle::ReadOnlyFolder)
        QFile::setPermissions(autostart(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestStartup::storeRoutinesRefuseWhatTheyCannotStore()
{
    // Names that are no file name of the folder never reach beyond it.
    for (const QString& name :
         {QString(), QString("."), QString(".."), QString("a/b"), QString("../escape")}) {
        QVERIFY2(!addEntry(name, "/bin/true", {}), qPrintable(name));
        QVERIFY2(!removeEntry(name), qPrintable(name));
    }
    // An entry written for "../escape" would land beside the autostart folder, so the level above
    // is checked too. Whether the autostart folder itself was created does not matter.
    const QStringList top = folderEntries(m_config->path());
    QVERIFY2(top.isEmpty() || top == QStringList{"autostart"}, qPrintable(top.join(' ')));
    QVERIFY(folderEntries(autostart()).isEmpty());
}

int main(int argc, char** argv)
{
    // Must exist before the roles are handled, since applicationFilePath needs the application
    // object.
    QCoreApplication app(argc, argv);
    // Roles of a copy of this program started by programInAPathWithSpecialsRegistersItself.
    const QByteArray role = qgetenv("CORVANTA_STARTUP_CHILD");
    if (role == "register")
        return registerThisProgram() ? 0 : 1;
    if (role == "whoami") {
        // No newline is added, because the parent compares the output with the path exactly.
        std::fputs(QCoreApplication::applicationFilePath().toUtf8().constData(), stdout);
        return 0;
    }
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
