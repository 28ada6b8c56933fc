// "Load this software when I log in" (m_loadAtLoginBox) and "Start in system tray"
// (m_startInTrayBox): the box, the setting and the user's autostart entry agree, also when the
// entry cannot be written.

#include "apptitle.h"
#include "frontendfixture.h"
#include "mainwindow.h"
#include "settingsstore.h"
#include "settingstable.h"
#include "testregistry.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::frontend;
using namespace corvanta::test;

namespace {

const QString kAbsent = QStringLiteral("<absent>");

} // namespace

class TestStartupOption : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fx = std::make_unique<FrontendFixture>(); }
    void cleanup() { m_fx.reset(); }

    // Restoring "On" at start-up neither registers nor stores anything.
    void restoringTouchesNoEntry()
    {
        m_fx->settings().setValue(settings::kWindowsStartup.key, QStringLiteral("On"));
        const auto form = m_fx->makeForm();
        QVERIFY(findControl<QCheckBox>(*form, "Check5")->isChecked());
        QVERIFY(!QFileInfo::exists(autostartDir()));
        QCOMPARE(m_fx->settings().value(settings::kWindowsStartup.key), QStringLiteral("On"));
    }

    void checkingRegistersThisProgramQuoted()
    {
        const auto form = m_fx->makeForm();
        findControl<QCheckBox>(*form, "Check5")->click();
        QVERIFY(findControl<QCheckBox>(*form, "Check5")->isChecked());
        QCOMPARE(m_fx->settings().value(settings::kWindowsStartup.key), QStringLiteral("On"));
        QCOMPARE(QDir(autostartDir()).entryList(QDir::Files), QStringList{entryName()});
        const QByteArray entry = readAll(entryPath());
        const QByteArray exec =
            "\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\" \"--autostart\"\n";
        QVERIFY2(entry.contains(exec), entry.constData());

        // Off and on again: one entry; off: none, and the settings follow.
        findControl<QCheckBox>(*form, "Check5")->click();
        QVERIFY(!QFileInfo::exists(entryPath()));
        QCOMPARE(m_fx->settings().value(settings::kWindowsStartup.key), QStringLiteral("Off"));
        findControl<QCheckBox>(*form, "Check5")->click();
        QCOMPARE(QDir(autostartDir()).entryList(QDir::Files), QStringList{entryName()});
        QCOMPARE(m_fx->messageBoxes.shown.size(), 0);
    }

    // "On" stored, but the entry was removed elsewhere: unchecking is quiet.
    void uncheckingWithoutAnEntryIsQuiet()
    {
        m_fx->settings().setValue(settings::kWindowsStartup.key, QStringLiteral("On"));
        const auto form = m_fx->makeForm();
        findControl<QCheckBox>(*form, "Check5")->click();
        QVERIFY(!findControl<QCheckBox>(*form, "Check5")->isChecked());
        QCOMPARE(m_fx->settings().value(settings::kWindowsStartup.key), QStringLiteral("Off"));
        QCOMPARE(m_fx->messageBoxes.shown.size(), 0);
    }

    void startInTrayFollowsLoadAtLogin_data()
    {
        QTest::addColumn<bool>("loadAtLoginBefore");
        QTest::addColumn<bool>("startInTrayBefore");
        QTest::addColumn<bool>("startInTrayAfter");
        QTest::addColumn<bool>("startInTrayVisible");
        QTest::addColumn<QString>("minimizedAfter");
        // Unchecking clears and hides "Start in system tray"; checking shows it, value kept.
        QTest::newRow("uncheck while tray on") << true << true << false << false << "Off";
        QTest::newRow("uncheck while tray off") << true << false << false << false << kAbsent;
        QTest::newRow("check keeps tray off") << false << false << false << true << kAbsent;
        QTest::newRow("check keeps tray on") << false << true << true << true << "On";
    }
    void startInTrayFollowsLoadAtLogin()
    {
        QFETCH(bool, loadAtLoginBefore);
        QFETCH(bool, startInTrayBefore);
        QFETCH(bool, startInTrayAfter);
        QFETCH(bool, startInTrayVisible);
        QFETCH(QString, minimizedAfter);
        if (loadAtLoginBefore)
            m_fx->settings().setValue(settings::kWindowsStartup.key, QStringLiteral("On"));
        const auto form = m_fx->makeForm();
        // Set after start-up, so "Start in system tray" does not start the window in the tray.
        findControl<QCheckBox>(*form, "Check8")->setChecked(startInTrayBefore);

        findControl<QCheckBox>(*form, "Check5")->click();
        QCOMPARE(findControl<QCheckBox>(*form, "Check5")->isChecked(), !loadAtLoginBefore);
        QCOMPARE(findControl<QCheckBox>(*form, "Check8")->isChecked(), startInTrayAfter);
        QCOMPARE(!findControl<QCheckBox>(*form, "Check8")->isHidden(), startInTrayVisible);
        QCOMPARE(m_fx->settings().value(settings::kMinimized.key, kAbsent), minimizedAfter);
        QCOMPARE(m_fx->settings().value(settings::kWindowsStartup.key),
                 loadAtLoginBefore ? QStringLiteral("Off") : QStringLiteral("On"));
    }

    // With "Load ... on startup" off from the start, "Start in system tray" still works alone.
    void startInTrayWorksWhileLoadAtLoginIsOff()
    {
        const auto form = m_fx->makeForm();
        QVERIFY(!findControl<QCheckBox>(*form, "Check5")->isChecked());
        QVERIFY(!findControl<QCheckBox>(*form, "Check8")->isHidden());
        findControl<QCheckBox>(*form, "Check8")->click();
        QCOMPARE(m_fx->settings().value(settings::kMinimized.key), QStringLiteral("On"));
        QCOMPARE(m_fx->settings().value(settings::kWindowsStartup.key, kAbsent), kAbsent);
    }

    // Registering or unregistering fails: the user is told, and box, setting and system agree.
    void failedRegistrationPutsTheBoxBack_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::newRow("register: a file where the autostart folder belongs") << true;
        QTest::newRow("unregister: the entry cannot be removed") << false;
    }
    void failedRegistrationPutsTheBoxBack()
    {
        QFETCH(bool, registering);
        if (registering) {
            QVERIFY(writeAll(autostartDir(), "not a folder"));
        } else {
            // The tests run as root, so permissions stop nothing; a folder in the entry's
            // place cannot be removed as a file.
            QVERIFY(QDir().mkpath(entryPath() + QStringLiteral("/inside")));
            m_fx->settings().setValue(settings::kWindowsStartup.key, QStringLiteral("On"));
        }
        const auto form = m_fx->makeForm();
        if (!registering)
            findControl<QCheckBox>(*form, "Check8")->setChecked(true);
        const QString startupBefore =
            m_fx->settings().value(settings::kWindowsStartup.key, kAbsent);

        findControl<QCheckBox>(*form, "Check5")->click();
        QCOMPARE(findControl<QCheckBox>(*form, "Check5")->isChecked(), !registering);
        QCOMPARE(m_fx->settings().value(settings::kWindowsStartup.key, kAbsent), startupBefore);
        // Nothing else moved either.
        QVERIFY(!findControl<QCheckBox>(*form, "Check8")->isHidden());
        QCOMPARE(findControl<QCheckBox>(*form, "Check8")->isChecked(), !registering);
        QCOMPARE(m_fx->settings().value(settings::kMinimized.key, kAbsent),
                 registering ? kAbsent : QStringLiteral("On"));
        if (registering)
            QVERIFY(QFileInfo(autostartDir()).isFile());
        else
            QVERIFY(QFileInfo(entryPath()).isDir());

        QCOMPARE(m_fx->messageBoxes.shown.size(), 1);
        const MessageBoxRequest& box = m_fx->messageBoxes.shown[0];
        QCOMPARE(box.caption, applicationTitle());
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY2(box.text.contains(QStringLiteral("startup")), qPrintable(box.text));
    }

private:
    static QString autostartDir()
    {
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
    }
    static QString entryName()
    {
        return QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
               QStringLiteral(".desktop");
    }
    static QString entryPath() { return autostartDir() + u'/' + entryName(); }

    std::unique_ptr<FrontendFixture> m_fx;
};

CORVANTA_TEST_CLASS(TestStartupOption)
#include "test_startupoption.moc"
