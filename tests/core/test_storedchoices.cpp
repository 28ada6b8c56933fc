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

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

class TestStoredChoices : public QObject
{
    Q_OBJECT

private slots:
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
        QCOMPARE(choices.extractionMode() == ExtractionMode::InFolder, values.inFolder);
        const StoredValue<bool> sub = choices.read(settings::kSub);
        QCOMPARE(sub.value, values.subfolders);
        QCOMPARE(!sub.problem.isEmpty(), values.subUnreadable);

        // What is written reads back as written, in the form the window always wrote.
        QVERIFY(choices.write(settings::kSub, !values.subfolders));
        QVERIFY(choices.setExtractionMode(values.inFolder ? ExtractionMode::NewSubfolder
                                                          : ExtractionMode::InFolder));
        SettingsStore reread(ini);
        StoredChoices again(reread);
        QCOMPARE(again.read(settings::kSub).value, !values.subfolders);
        QVERIFY(again.read(settings::kSub).problem.isEmpty());
        QCOMPARE(again.extractionMode() == ExtractionMode::InFolder, !values.inFolder);
        QCOMPARE(reread.value(settings::kSub.key),
                 values.subfolders ? QStringLiteral("0") : QStringLiteral("1"));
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
        QVERIFY(!choices.value(settings::kMinimized));
        QVERIFY(!choices.value(settings::kMonitoring));
        QVERIFY(choices.write(settings::kMonitoring, true));
        QCOMPARE(store.value(settings::kMonitoring.key), QStringLiteral("On"));
    }

    // Catching up, and extracting archives found inside extracted ones, are on unless turned
    // off in so many words.
    void catchUpAndNestedExtractionAreOnUnlessOff()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("Pelmorin.ini"));
        const std::vector<std::pair<QByteArray, const Setting<bool>*>> keys{
            {"Catch%20Up", &settings::kCatchUp}, {"Extract%20Nested", &settings::kExtractNested}};
        for (const auto& [key, setting] : keys) {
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
            QCOMPARE(StoredChoices(store).value(settings::kNameEncoding), codePage);
        }
        SettingsStore store(ini);
        StoredChoices choices(store);
        QVERIFY(choices.write(settings::kNameEncoding, QString()));
        QCOMPARE(store.value(settings::kNameEncoding.key), QStringLiteral("auto"));
    }
};

CORVANTA_TEST_CLASS(TestStoredChoices)
#include "test_storedchoices.moc"
