// Windows' registry as the program uses it: the settings under
// HKEY_CURRENT_USER\Software\Pelmorin\Corvanta Archive Watch, and the current user's Run value
// that "Load this software on Windows startup" writes. Whatever the user had there is put back.

#include "settingsstore.h"
#include "startupregistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <optional>
#include <windows.h>

using namespace corvanta::core;

namespace {

const wchar_t kSettingsKey[] = L"Software\\Pelmorin\\Corvanta Archive Watch";
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A string value as the registry holds it, with its type; nothing when there is none.
struct RegistryString
{
    DWORD type = REG_NONE;
    QString text;
};

std::optional<RegistryString> readString(HKEY root, const wchar_t* key, const QString& name)
{
    DWORD type = 0;
    DWORD bytes = 0;
    const auto valueName = reinterpret_cast<LPCWSTR>(name.utf16());
    if (RegGetValueW(root, key, valueName, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(root, key, valueName, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    data.resize(wcsnlen(data.c_str(), data.size()));
    return RegistryString{type, QString::fromStdWString(data)};
}

// Keeps the user's own values of one key and puts them back at the end.
class KeptValues
{
public:
    explicit KeptValues(const QString& key) : m_settings(key, QSettings::NativeFormat)
    {
        for (const QString& name : m_settings.childKeys())
            m_values.insert(name, m_settings.value(name));
    }
    ~KeptValues()
    {
        m_settings.remove(QString());
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
            m_settings.setValue(it.key(), it.value());
        m_settings.sync();
    }
    KeptValues(const KeptValues&) = delete;
    KeptValues& operator=(const KeptValues&) = delete;

private:
    QSettings m_settings;
    QVariantMap m_values;
};

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void settingsAreStringValuesOfTheDesignsKey();
    void runValueHoldsTheQuotedPathAndGoesAgain();
    void runCommandQuotesAPathWithSpaces();
};

void TestRegistry::settingsAreStringValuesOfTheDesignsKey()
{
    const KeptValues kept(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Pelmorin\\Corvanta Archive Watch"));
    {
        SettingsStore store;
        QCOMPARE(store.defaultFilePath(), QStringLiteral("HKEY_CURRENT_USER\\Software\\Pelmorin"));
        QVERIFY(store.setValue("Folders", "C:\\Users\\Anne\\Downloads, and more"));
        QVERIFY(store.setValue("Option", "1"));
    }
    const auto folders = readString(HKEY_CURRENT_USER, kSettingsKey, "Folders");
    QVERIFY(folders.has_value());
    QCOMPARE(folders->type, DWORD(REG_SZ));
    QCOMPARE(folders->text, QStringLiteral("C:\\Users\\Anne\\Downloads, and more"));
    QCOMPARE(readString(HKEY_CURRENT_USER, kSettingsKey, "Option")->text, QStringLiteral("1"));

    // A value written by another program (or an older version) reads back as it stands.
    HKEY key = nullptr;
    QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &key),
             LSTATUS(ERROR_SUCCESS));
    const std::wstring sub = L"0";
    RegSetValueExW(key, L"Sub", 0, REG_SZ, reinterpret_cast<const BYTE*>(sub.c_str()),
                   DWORD((sub.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    const SettingsStore reread;
    QCOMPARE(reread.value("Sub"), QStringLiteral("0"));
    QCOMPARE(reread.value("Folders"), QStringLiteral("C:\\Users\\Anne\\Downloads, and more"));
    QVERIFY(!reread.contains("Missing"));
}

void TestRegistry::runValueHoldsTheQuotedPathAndGoesAgain()
{
    const KeptValues kept(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString expected = u'"' +
                             QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) +
                             QStringLiteral("\" --autostart");

    QVERIFY(startup::registerThisProgram());
    const auto run = readString(HKEY_CURRENT_USER, kRunKey, name);
    QVERIFY2(run.has_value(), qPrintable(name));
    QCOMPARE(run->type, DWORD(REG_SZ));
    QCOMPARE(run->text, expected);
    // The current user's own key only: all users' needs an administrator.
    QVERIFY(!readString(HKEY_LOCAL_MACHINE, kRunKey, name).has_value());

    QVERIFY(startup::unregisterThisProgram());
    QVERIFY(!readString(HKEY_CURRENT_USER, kRunKey, name).has_value());
    // Gone already is no failure.
    QVERIFY(startup::unregisterThisProgram());
}

void TestRegistry::runCommandQuotesAPathWithSpaces()
{
    QCOMPARE(
        startup::entryCommand("C:/Program Files/Corvanta Archive Watch/corvanta-archive-watch.exe",
                              {"--autostart"}),
        QStringLiteral("\"C:\\Program Files\\Corvanta Archive Watch\\corvanta-archive-watch.exe\" "
                       "--autostart"));
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "test_registry_win.moc"
