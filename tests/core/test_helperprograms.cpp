// Where the helper programs are run from: the installed layout, else beside the executable,
// never the temporary folder.

#include "exchangefiles.h"
#include "helperprograms.h"
#include "privateworld.h"
#include "testfiles.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

namespace {

// Plants dummy helper scripts under a private prefix, asks prepareHelpers which copies it would
// run, and compares the name, path, problem text and failure it returns for each helper.
// plantHelpers lays out the files, the table in the _data slot pairs a layout with the copy
// expected from it, and the slot of the same name runs once per row. Each run gets a new
// PrivateWorld from init, so files planted for one row cannot decide the next.
constexpr QFile::Permissions kRunnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

// Writes a small shell script under every name in exchange::helperFileNames(), so the planted set
// follows that list by itself. Returns false at the first step that fails; callers wrap it in
// QVERIFY to stop there.
bool plantHelpers(const QString& folder, QFile::Permissions permissions = kRunnable)
{
    if (!QDir().mkpath(folder))
        return false;
    for (const std::string_view helper : exchange::helperFileNames()) {
        const QString path = folder + u'/' + name(helper);
        if (!writeAll(path, "#!/bin/sh\n") || !QFile::setPermissions(path, permissions))
            return false;
    }
    return true;
}

} // namespace

class TestHelperPrograms : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fx = std::make_unique<PrivateWorld>(); }
    void cleanup() { m_fx.reset(); }

    // Which copy runs for each layout ("" none); helper-named files in the temporary folder
    // are there in every row and never chosen.
    void helpersAreFoundFromTheExecutable_data()
    {
        QTest::addColumn<QStringList>("layout"); // folders below the prefix holding both
        QTest::addColumn<QString>("chosen");     // below the prefix; "" none
        const QString installed = QStringLiteral("libexec/corvanta-archive-watch");
        QTest::newRow("installed") << QStringList{installed} << installed;
        QTest::newRow("build tree: beside the executable")
            << QStringList{QStringLiteral("bin")} << QStringLiteral("bin");
        // The layout names bin first but expects the installed copy: the order of planting must
        // not matter, only the order of the search.
        QTest::newRow("installed copy first")
            << QStringList{QStringLiteral("bin"), installed} << installed;
        QTest::newRow("nowhere: in the temporary folder only") << QStringList{} << QString();
    }
    void helpersAreFoundFromTheExecutable()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, chosen);
        const QString prefix = m_fx->root() + QStringLiteral("/prefix");
        const QString bin = prefix + QStringLiteral("/bin");
        // Made even when the row plants nothing in it, because it is handed over as the
        // executable's folder.
        QVERIFY(QDir().mkpath(bin));
        for (const QString& folder : layout)
            QVERIFY(plantHelpers(prefix + u'/' + folder));
        // These copies are runnable, so a search that reached the temporary folder would succeed
        // and show up as a wrong path.
        QVERIFY(plantHelpers(m_fx->temporaryFolder));
        // Taken after planting, so the comparison at the end shows only names that prepareHelpers
        // adds or removes.
        const QStringList tempBefore = QDir(m_fx->temporaryFolder).entryList(QDir::Files);

        const auto helpers = prepareHelpers(bin, m_fx->temporaryFolder);
        // Must come before the loop, which uses one index for both lists; the results have to keep
        // the order of the names.
        QCOMPARE(helpers.size(), exchange::helperFileNames().size());
        for (std::size_t i = 0; i < helpers.size(); ++i) {
            const HelperProgram& helper = helpers[i];
            QCOMPARE(helper.name, name(exchange::helperFileNames()[i]));
            if (chosen.isEmpty()) {
                QCOMPARE(helper.path, QString());
                QCOMPARE(helper.failure, HelperProgram::Failure::NotFound);
                // One line naming where it belongs.
                QVERIFY2(
                    helper.problem.contains(
                        prefix + QStringLiteral("/libexec/corvanta-archive-watch/") + helper.name),
                    qPrintable(helper.problem));
                QVERIFY(!helper.problem.contains(u'\n'));
            } else {
                QCOMPARE(helper.path, prefix + u'/' + chosen + u'/' + helper.name);
                QCOMPARE(helper.problem, QString());
                QCOMPARE(helper.failure, HelperProgram::Failure::None);
            }
        }
        // Nothing is written into the temporary folder.
        QCOMPARE(QDir(m_fx->temporaryFolder).entryList(QDir::Files), tempBefore);
    }

    // A helper that is there but cannot be run is named with the reason, not skipped for a copy
    // found further on.
    void aHelperThatCannotRunIsReported()
    {
        const QString prefix = m_fx->root() + QStringLiteral("/prefix");
        const QString installed = prefix + QStringLiteral("/libexec/corvanta-archive-watch");
        // Readable and writable but not executable, while the copies in bin can run. Falling back
        // to bin would therefore give a non-empty path and fail the test.
        QVERIFY(plantHelpers(installed, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(plantHelpers(prefix + QStringLiteral("/bin")));
        for (const HelperProgram& helper :
             prepareHelpers(prefix + QStringLiteral("/bin"), m_fx->temporaryFolder)) {
            QCOMPARE(helper.path, QString());
            // The same failure value as for a helper found nowhere, so only the problem text tells
            // the two cases apart.
            QCOMPARE(helper.failure, HelperProgram::Failure::NotFound);
            QVERIFY2(helper.problem.contains(installed + u'/' + helper.name) &&
                         helper.problem.contains(QStringLiteral("cannot be run")),
                     qPrintable(helper.problem));
        }
    }

private:
    std::unique_ptr<PrivateWorld> m_fx;
};

CORVANTA_TEST_CLASS(TestHelperPrograms)
#include "test_helperprograms.moc"
