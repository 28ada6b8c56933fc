// The window's notifications: one of its own per archive with buttons that open what it tells,
// a burst summed up while every row stays, and the tray icon greyed while monitoring is off.

#include "frontendfixture.h"
#include "mainwindow.h"
#include "notificationbatch.h"
#include "testregistry.h"
#include "trayiconcontrol.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace corvanta;
using namespace corvanta::tray;
using namespace corvanta::core;
using namespace corvanta::frontend;
using namespace corvanta::test;

class TestNotifications : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_fx = std::make_unique<FrontendFixture>();
        m_fx->trayShell.setShowsNotifications(true);
        m_now = QDateTime(QDate(2026, 12, 17), QTime(10, 0));
        m_in = m_fx->makeWatchedFolder();
        MainWindowServices services = m_fx->services();
        services.clock = [this] { return m_now; };
        m_form = std::make_unique<MainWindow>(services);
    }
    void cleanup()
    {
        m_form.reset();
        m_fx.reset();
    }

    // A burst of 10: three notifications of their own, each saying where the files went, then
    // one sum of all ten once it settles; ten rows all the same. A later burst of successes
    // alone is summed up without a failure.
    void aBurstOfTenSumsUp()
    {
        for (int i = 0; i < 10; ++i) {
            finish(QStringLiteral("a%1.zip").arg(i), i != 5);
            m_now = m_now.addMSecs(100);
        }
        QCOMPARE(findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 10);
        QCOMPARE(m_fx->trayShell.notifications().size(), 3);
        QCOMPARE(m_fx->trayShell.notifications().at(0).second.text,
                 m_in + QStringLiteral("/a0.zip was unzipped\nextracted into ") +
                     homeShortened(m_in + QStringLiteral("/a0")));
        m_now = m_now.addSecs(2);
        m_form->findChild<NotificationBatch*>()->settle();
        const auto shown = m_fx->trayShell.notifications();
        QCOMPARE(shown.size(), 4);
        QCOMPARE(shown.at(3).second.text, QStringLiteral("10 archives: 9 extracted, 1 failed"));
        QVERIFY(shown.at(3).second.failure);

        for (int i = 0; i < 5; ++i) {
            finish(QStringLiteral("b%1.zip").arg(i), true);
            m_now = m_now.addMSecs(100);
        }
        m_now = m_now.addSecs(2);
        m_form->findChild<NotificationBatch*>()->settle();
        const auto later = m_fx->trayShell.notifications();
        QCOMPARE(later.size(), 8);
        QCOMPARE(later.at(7).second.text, QStringLiteral("5 archives extracted"));
        QVERIFY(!later.at(7).second.failure);
        // Each of its own tag: none stands for another.
        QCOMPARE(
            QSet<quint64>({shown[0].first, shown[1].first, shown[2].first, shown[3].first}).size(),
            4);
        // A click on the sum brings the window with its rows.
        m_form->hide();
        m_fx->trayShell.activate(shown.at(3).first, tray::kDefaultAction);
        QVERIFY(m_form->isVisible());
        QVERIFY(m_fx->launcher.opened.isEmpty());
    }

    // Buttons: "Open folder" for all, "Show archive" for a failure, "Enter password…" for an
    // encrypted one that takes a password (as on its row: a 7z never does); each does what it
    // says, and the failure has the error icon.
    void actionsInvokeTheRightThing()
    {
        QVERIFY(QDir().mkpath(m_in + QStringLiteral("/good")));
        finish(QStringLiteral("good.zip"), true);
        finish(QStringLiteral("broken.zip"), false, QStringLiteral("not a zip archive"));
        finish(QStringLiteral("secret.zip"), false, QStringLiteral("encrypted; no password given"));
        m_now = m_now.addSecs(3); // past the burst, so it has a notification of its own
        finish(QStringLiteral("secret.tar"), false, QStringLiteral("encrypted; no password given"));
        const auto shown = m_fx->trayShell.notifications();
        QCOMPARE(shown.size(), 4);
        const auto keys = [](const TrayNotification& notification) {
            QStringList list;
            for (const auto& [key, label] : notification.actions)
                list << key + u'=' + label;
            return list;
        };
        QCOMPARE(keys(shown[0].second), QStringList{"open-folder=Open folder"});
        QVERIFY(!shown[0].second.failure);
        QCOMPARE(keys(shown[1].second),
                 (QStringList{"open-folder=Open folder", "show-archive=Show archive"}));
        QVERIFY(shown[1].second.failure);
        QCOMPARE(keys(shown[2].second),
                 (QStringList{"open-folder=Open folder", "show-archive=Show archive",
                              QStringLiteral("enter-password=Enter password") + QChar(0x2026)}));
        QCOMPARE(keys(shown[3].second),
                 (QStringList{"open-folder=Open folder", "show-archive=Show archive"}));

        QSignalSpy passwords(m_form.get(), &MainWindow::passwordRequested);
        m_fx->trayShell.activate(shown[0].first, QStringLiteral("open-folder"));
        m_fx->trayShell.activate(shown[1].first, QStringLiteral("show-archive"));
        // A failure that left nothing: a click opens the folder holding the archive.
        m_fx->trayShell.activate(shown[1].first, tray::kDefaultAction);
        m_fx->trayShell.activate(shown[2].first, QStringLiteral("enter-password"));
        // "Enter password…" means nothing for an archive that is not encrypted.
        m_fx->trayShell.activate(shown[1].first, QStringLiteral("enter-password"));
        m_fx->trayShell.activate(shown[3].first, QStringLiteral("enter-password"));
        QCOMPARE(m_fx->launcher.opened,
                 (QList<QUrl>{QUrl::fromLocalFile(m_in + QStringLiteral("/good")),
                              QUrl::fromLocalFile(m_in), QUrl::fromLocalFile(m_in)}));
        QCOMPARE(passwords.size(), 1);
        QCOMPARE(passwords.at(0).at(0).toString(), m_in + QStringLiteral("/secret.zip"));
    }

    // "Enter password…" only where a password can open the archive, as on its row: for a ZIP
    // or 7z wanting one, never for a kind the extractor does not decrypt or a reason that
    // merely mentions encryption.
    void onlyAFailureAPasswordCanAnswerOffersOne()
    {
        const struct
        {
            const char* archive;
            const char* reason;
            bool offered;
        } cases[] = {
            {"secret.7z", "encrypted; no password given", true},
            {"secret.tar", "encrypted; no password given", false},
            {"big.zip",
             "1 of 1 entries could not be extracted (first: big.bin: unsupported: an encrypted "
             "Deflate64 entry of more than 4 GB)",
             false},
            {"pay.zip", "2 of 3 entries could not be extracted (first: a.txt: wrong password)",
             true},
        };
        for (const auto& c : cases) {
            m_now = m_now.addSecs(3); // each past a burst, with a notification of its own
            finish(QString::fromUtf8(c.archive), false, QString::fromUtf8(c.reason));
            const TrayNotification& shown = m_fx->trayShell.notifications().last().second;
            const bool offered =
                std::any_of(shown.actions.begin(), shown.actions.end(), [](const auto& action) {
                    return action.first == QStringLiteral("enter-password");
                });
            QVERIFY2(offered == c.offered, c.archive);
        }
    }

    // Without a notification service the balloon stands for it, and a click on it opens the
    // folder as the notification's would.
    void withoutServiceTheBalloonOpensTheFolder()
    {
        m_fx->trayShell.setShowsNotifications(false);
        QVERIFY(QDir().mkpath(m_in + QStringLiteral("/good")));
        finish(QStringLiteral("good.zip"), true);
        QVERIFY(m_fx->trayShell.notifications().isEmpty());
        m_fx->trayShell.sendCallback(tray::NinBalloonUserClick);
        QCOMPARE(m_fx->launcher.opened,
                 QList<QUrl>{QUrl::fromLocalFile(m_in + QStringLiteral("/good"))});
    }

    // Monitoring off: the icon greyed; on: the full picture. The tip says which either way.
    void theTrayIconShowsWhetherMonitoringIsOn()
    {
        auto* tray = m_form->findChild<TrayIconControl*>(QStringLiteral("cSysTray1"));
        QVERIFY(isGrey(tray->trayIcon()));
        QVERIFY(tray->trayTip().contains(QStringLiteral("Monitoring off")));
        emit m_form->monitor()->stateChanged(true);
        QVERIFY(!isGrey(tray->trayIcon()));
        emit m_form->monitor()->stateChanged(false);
        QVERIFY(isGrey(tray->trayIcon()));
    }

private:
    void finish(const QString& name, bool ok, const QString& reason = {})
    {
        ExtractionOutcome outcome;
        outcome.archive = m_in + u'/' + name;
        outcome.destination = m_in + u'/' + name.section(u'.', 0, 0);
        outcome.ok = ok;
        outcome.reason = reason;
        outcome.message = outcome.archive + (ok ? QStringLiteral(" was unzipped")
                                                : QStringLiteral(" could not be unzipped"));
        emit m_form->monitor()->extractionFinished(outcome);
    }

    static bool isGrey(const QIcon& icon)
    {
        const QImage image = icon.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
        bool coloured = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 0 && (qAbs(pixel.red() - pixel.green()) > 8 ||
                                          qAbs(pixel.green() - pixel.blue()) > 8))
                    coloured = true;
            }
        return !image.isNull() && !coloured;
    }

    std::unique_ptr<FrontendFixture> m_fx;
    std::unique_ptr<MainWindow> m_form;
    QDateTime m_now;
    QString m_in;
};

CORVANTA_TEST_CLASS(TestNotifications)
#include "test_notifications.moc"
