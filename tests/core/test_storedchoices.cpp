// The one owner of the stored choices reads every odd value as the table says, and writes
// what it reads back the same.

#include "oddstoredvalues.h"
#include "settingsstore.h"
#include "settingstable.h"
#include "storedchoices.h"
#include "testfiles.h"
#include "testregistry.h"

#include <QTemporaryDir>
#include <QTest>
#include <chrono>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

// The tests share no state: each has its own QTemporaryDir with its own ini file and opens a
// SettingsStore on it. StoredChoices works on that store, so a test can look at the same choice
// twice, as a typed value through StoredChoices and as raw text through store.value().
class TestStoredChoices : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before oddValuesReadAlike and then calls that once per row. The column
    // holds just an index, and the test fetches its row by calling oddStoredValues() again, so the
    // table must come back in the same order on each call.
    void oddValuesReadAlike_data()
    {
        QTest::addColumn<int>("row");
        const auto table = oddStoredValues();
        for (int i = 0; i < table.size(); ++i)
            QTest::newRow(table[i].tag) << i;
    }
    void oddValuesReadAlike()
    {
        QFETCH(int, row);
        const OddStoredValues values = oddStoredValues().at(row);
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("Pelmorin.ini"));
        QVERIFY(writeAll(ini, oddStoredValuesIni(values, QStringLiteral("/in"))));
        SettingsStore store(ini);
        StoredChoices choices(store);
        QCOMPARE(choices.folder(), QStringLiteral("/in"));
        // Both sides are bools, so a row with inFolder false is met by any mode other than
        // InFolder; this line does not tell NewSubfolder from IntoOtherFolder.
        QCOMPARE(choices.extractionMode() == ExtractionMode::InFolder, values.inFolder);
        // read() gives a value even when the stored text cannot be used, and its problem text
        // tells the two cases apart. Both are checked, so a fallback that is not reported fails
        // the row.
        const StoredValue<bool> sub = choices.read(settings::kSub);
        QCOMPARE(sub.value, values.subfolders);
        QCOMPARE(!sub.problem.isEmpty(), values.subUnreadable);

        // What is written reads back as written, in the form the window always wrote.
        QVERIFY(choices.write(settings::kSub, !values.subfolders));
        // The opposite of the value just read is written, here and for Sub above, so the checks
        // below cannot pass on what the file held before.
        QVERIFY(choices.setExtractionMode(values.inFolder ? ExtractionMode::NewSubfolder
                                                          : ExtractionMode::InFolder));
        // A second store and a second StoredChoices on the same path, opened while the first pair
        // still lives: a write must be visible outside the object that made it.
        SettingsStore reread(ini);
        StoredChoices again(reread);
        QCOMPARE(again.read(settings::kSub).value, !values.subfolders);
        QVERIFY(again.read(settings::kSub).problem.isEmpty());
        QCOMPARE(again.extractionMode() == ExtractionMode::InFolder, !values.inFolder);
        // Sub is stored as a digit, not as On or Off. A row that read true had false written
        // above, so the raw text must now be "0".
        QCOMPARE(reread.value(settings::kSub.key),
                 values.subfolders ? QStringLiteral("0") : QStringLiteral("1"));
    }

    // Stored files rely on each key as spelled and on each value as written: every row writes
    // them so and reads back what it wrote.
    void everyRowKeepsTheStoredSpelling()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("Pelmorin.ini"));
        SettingsStore store(ini);
        StoredChoices choices(store);
        // The lambda is generic because the settings hold different types. A failing QCOMPARE or
        // QVERIFY returns from the lambda alone, so the checks after it still run, while the test
        // as a whole counts as failed.
        const auto check = [&](const auto& setting, const auto& value, const char* key,
                               const char* text) {
            QCOMPARE(setting.key, QString::fromLatin1(key));
            QVERIFY(choices.write(setting, value));
            QCOMPARE(store.value(setting.key), QString::fromLatin1(text));
            SettingsStore reread(ini);
            QVERIFY(StoredChoices(reread).read(setting).problem.isEmpty());
            // Comparing with == asks nothing more of the value type, and the key is the failure
            // message, since the line number is the same for every setting.
            QVERIFY2(StoredChoices(reread).value(setting) == value, key);
        };
        using std::chrono::seconds;
        check(settings::kFolders, QStringLiteral("/in"), "Folders", "/in");
        // All checks write to the same ini, so the second write of a key, as here with Option,
        // also shows that the new text replaces the old.
        check(settings::kOption, ExtractionMode::InFolder, "Option", "2");
        check(settings::kOption, ExtractionMode::NewSubfolder, "Option", "1");
        check(settings::kSub, false, "Sub", "0");
        check(settings::kSub, true, "Sub", "1");
        check(settings::kWindowsStartup, true, "Windows Startup", "On");
        check(settings::kMinimized, true, "Minimized", "On");
        check(settings::kMonitoring, false, "Monitoring", "Off");
        check(settings::kTypes, WatchedKinds::ZipOnly, "Types", "zip");
        check(settings::kTypes, WatchedKinds::All, "Types", "all");
        check(settings::kMissingPartWait, seconds(90), "Missing Part Wait", "90");
        check(settings::kScan, QStringLiteral("never"), "Scan", "never");
        // 0.5 has an exact binary form, so the == in check holds after the trip through text; a
        // value such as 0.1 would rest on how many digits are written.
        check(settings::kScanInterval, 0.5, "ScanInterval", "0.5");
        check(settings::kCatchUp, false, "Catch Up", "Off");
        check(settings::kExtractInto, true, "Extract Into", "On");
        check(settings::kExtractIntoFolder, QStringLiteral("/out"), "Extract Into Folder", "/out");
        check(settings::kNameEncoding, QStringLiteral("CP866"), "Name Encoding", "CP866");
        // An empty encoding is stored as the word "auto" and reads back as empty, so here the
        // stored text and the value differ on purpose.
        check(settings::kNameEncoding, QString(), "Name Encoding", "auto");
        check(settings::kTrashArchive, true, "Trash Archive", "On");
        check(settings::kExtractNested, false, "Extract Nested", "Off");
    }

    // What the monitor is handed: the stored values, the defaults where none is stored or one
    // cannot be used, and each that cannot named once.
    void monitorOptionsAsStored()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("Pelmorin.ini"));
        // The file spells a space inside a key or group as %20, while the code's key has the plain
        // space. Option and Extract Nested are left out, so the mode must come from the Extract
        // Into lines and nested extraction from its default.
        QVERIFY(writeAll(ini, "[Corvanta%20Archive%20Watch]\nFolders=/in\nSub=maybe\n"
                              "Extract%20Into=On\nExtract%20Into%20Folder=/out\n"
                              "Trash%20Archive=On\nTypes=ZIP\nMissing%20Part%20Wait=-5\n"
                              "Scan=sometimes\nScanInterval=30\nCatch%20Up=off\n"
                              "Name%20Encoding=CP932\n"));
        SettingsStore store(ini);
        QList<SettingProblem> problems;
        const MonitorOptions options = StoredChoices(store).monitorOptions(&problems);
        QCOMPARE(options.folders, QStringList{QStringLiteral("/in")});
        // "maybe" cannot be used, so the default, true, stands in and Sub becomes the first entry
        // in problems.
        QVERIFY(options.includeSubfolders);
        // Extract Into=On together with a folder gives this mode, with no Option stored.
        QCOMPARE(options.mode, ExtractionMode::IntoOtherFolder);
        QCOMPARE(options.otherFolder, QStringLiteral("/out"));
        QVERIFY(options.moveToTrash);
        QVERIFY(options.extractNested);
        QCOMPARE(options.kinds, WatchedKinds::ZipOnly);
        // -5 reads as 3600 seconds and adds no entry to problems, which holds just Sub and Scan.
        QCOMPARE(options.missingPartWait, std::chrono::seconds(3600));
        // The two halves are judged apart: "sometimes" falls back to auto, yet the interval of 30
        // is kept. The extra parentheses keep the comma inside the braces from splitting the
        // macro's argument.
        QCOMPARE(options.scan, (ScanChoice{QStringLiteral("auto"), 30.0}));
        QVERIFY(!options.catchUp);
        QCOMPARE(options.nameEncoding, QStringLiteral("CP932"));
        // The size comes first because QCOMPARE leaves the test on a mismatch, so at(0) and at(1)
        // are never reached on a shorter list. The order, Sub before Scan, is checked too.
        QCOMPARE(problems.size(), 2);
        QCOMPARE(problems.at(0).key, QStringLiteral("Sub"));
        QVERIFY(problems.at(0).text.contains(QStringLiteral("\"maybe\"")));
        QCOMPARE(problems.at(1).key, QStringLiteral("Scan"));
        QVERIFY(problems.at(1).text.contains(ini));

        // Nothing stored: no folder, and the defaults the monitor starts with.
        const QString empty = dir.filePath(QStringLiteral("empty.ini"));
        // This file is never written, so the store starts from a path that does not exist, and
        // that must count as nothing stored, not as a problem.
        SettingsStore none(empty);
        problems.clear();
        const MonitorOptions defaults = StoredChoices(none).monitorOptions(&problems);
        QVERIFY(defaults.folders.isEmpty());
        QVERIFY(problems.isEmpty());
        QVERIFY(defaults.includeSubfolders && defaults.extractNested && defaults.catchUp);
        QVERIFY(!defaults.moveToTrash);
        QCOMPARE(defaults.mode, ExtractionMode::NewSubfolder);
        QCOMPARE(defaults.kinds, WatchedKinds::All);
        // This ties the stored default to the struct's own: a default changed in one place but not
        // in the other fails here.
        QCOMPARE(defaults.scan, ScanChoice{});
    }

    // "On" is the only on; a value of another tool is off.
    void onOffChoices()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("Pelmorin.ini"));
        QVERIFY(writeAll(ini, "[Corvanta%20Archive%20Watch]\nWindows%20Startup=On\nMinimized=on\n"
                              "Monitoring=1\n"));
        SettingsStore store(ini);
        StoredChoices choices(store);
        QVERIFY(choices.value(settings::kWindowsStartup));
        // Case matters for this switch: "on" is not "On" and reads as off.
        QVERIFY(!choices.value(settings::kMinimized));
        QVERIFY(!choices.value(settings::kMonitoring));
        // Writing puts the program's own spelling in place of the foreign "1" that read as off.
        QVERIFY(choices.write(settings::kMonitoring, true));
        QCOMPARE(store.value(settings::kMonitoring.key), QStringLiteral("On"));
    }

    // Catching up, and extracting archives found inside extracted ones, are on unless turned
    // off in so many words.
    void catchUpAndNestedExtractionAreOnUnlessOff()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("Pelmorin.ini"));
        // Each pair joins the key as the file spells it, with %20, to the setting that reads it;
        // the two must name the same key, or the loop would test a default instead of the stored
        // text.
        const std::vector<std::pair<QByteArray, const Setting<bool>*>> keys{
            {"Catch%20Up", &settings::kCatchUp}, {"Extract%20Nested", &settings::kExtractNested}};
        for (const auto& [key, setting] : keys) {
            // The empty first value stands for a key that is absent, not for one with empty text.
            // "=1" is on here although Monitoring=1 is off above: these two switches look for off,
            // in either case, and take the rest as on.
            for (const auto& [value, on] :
                 std::vector<std::pair<QByteArray, bool>>{{"", true},
                                                          {"=On\n", true},
                                                          {"=1\n", true},
                                                          {"=off\n", false},
                                                          {"=Off\n", false}}) {
                QVERIFY(writeAll(ini, "[Corvanta%20Archive%20Watch]\n" +
                                          (value.isEmpty() ? QByteArray() : key + value)));
                SettingsStore store(ini);
                QVERIFY2(StoredChoices(store).value(*setting) == on, (key + value).constData());
            }
        }
        SettingsStore store(ini);
        StoredChoices choices(store);
        // Reading accepts "off" and "Off", but writing has one spelling, "Off".
        QVERIFY(choices.write(settings::kCatchUp, false));
        QCOMPARE(store.value(settings::kCatchUp.key), QStringLiteral("Off"));
        QVERIFY(choices.write(settings::kExtractNested, false));
        QCOMPARE(store.value(settings::kExtractNested.key), QStringLiteral("Off"));
        QVERIFY(!choices.value(settings::kExtractNested));
    }

    // The code page of ZIP names: one that names a code page, else auto (empty).
    void nameEncodingIsACodePageOrAuto()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("Pelmorin.ini"));
        // The quotes keep the outer blanks in the stored text, and reading trims them. A name
        // keeps its case, as koi8-r shows, while auto is known in any case. A blank inside the
        // name or a path such as ../x makes it no code page, which gives auto.
        for (const auto& [stored, codePage] : std::vector<std::pair<QByteArray, QString>>{
                 {"", QString()},
                 {"Name%20Encoding=auto\n", QString()},
                 {"Name%20Encoding=AUTO\n", QString()},
                 {"Name%20Encoding=\" CP866 \"\n", QStringLiteral("CP866")},
                 {"Name%20Encoding=koi8-r\n", QStringLiteral("koi8-r")},
                 {"Name%20Encoding=cp%20866\n", QString()},
                 {"Name%20Encoding=../x\n", QString()}}) {
            QVERIFY(writeAll(ini, "[Corvanta%20Archive%20Watch]\n" + stored));
            SettingsStore store(ini);
            // QString compares a null and an empty string as equal, so either one passes for auto.
            QCOMPARE(StoredChoices(store).value(settings::kNameEncoding), codePage);
        }
        SettingsStore store(ini);
        StoredChoices choices(store);
        QVERIFY(choices.write(settings::kNameEncoding, QString()));
        QCOMPARE(store.value(settings::kNameEncoding.key), QStringLiteral("auto"));
    }
};

// Q_OBJECT stands in a .cpp file here, so moc's output has to be included below, after the class
// is complete; without it the class's meta-object would be undefined when linking.
CORVANTA_TEST_CLASS(TestStoredChoices)
#include "test_storedchoices.moc"
