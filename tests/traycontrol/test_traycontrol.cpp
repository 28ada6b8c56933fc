/*
 * Exercises the tray control from its property setters down to what a desktop really shows. Most
 * tests put a RecordingTrayShell under the control, read back the requests it was sent and feed
 * callback codes the other way, with signal spies on what comes out. The shells that talk to a
 * desktop are tested in the same manner, and NotifyMonitor reads the session bus to see what a
 * notification daemon was sent. Tests that need a daemon or a tray host skip themselves unless a
 * script's environment variable announces one. The shell is created before its control throughout,
 * because a control may still send a request while it is destroyed.
 */
#include "notificationtrayshell.h"
#include "picturecolours.h"
#include "propertybag.h"
#include "recordingtrayshell.h"
#include "systemtrayshell.h"
#include "trayiconcontrol.h"
#include "traypicture.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <stdexcept>

using namespace corvanta::tray;
using corvanta::test::colourShares;
using corvanta::test::looksGrey;
using corvanta::test::looksLikeBlueOnLightCyan;
using corvanta::test::MemoryPropertyBag;

namespace {

// The picture that most tests hand to the control. Inside this unnamed namespace the overload
// without arguments hides the one it calls, which is found through the namespace of its
// TrayPicture argument.
QIcon trayPicture()
{
    return trayPicture(TrayPicture::Active);
}

// Icons reach the control as a QVariant, the form a property bag stores them in too. fromValue
// keeps the type QIcon, so the same icon data, and with it the cacheKey, comes back out.
QVariant asVariant(const QIcon& icon)
{
    return QVariant::fromValue(icon);
}

// The property names that propertyChanged carried, in the order of emission and with repeats kept,
// so a comparison checks both the order and that nothing was announced twice.
QStringList changes(const QSignalSpy& spy)
{
    QStringList names;
    for (const auto& args : spy)
        names << args.at(0).toString();
    return names;
}

// A property bag that remembers the order in which names were read and written.
class OrderedBag : public MemoryPropertyBag
{
public:
    // Notes the name, then lets the base class answer, so recording changes nothing in what the
    // control reads.
    QVariant readProperty(const QString& name, const QVariant& defaultValue) const override
    {
        reads << name;
        return MemoryPropertyBag::readProperty(name, defaultValue);
    }
    void writeProperty(const QString& name, const QVariant& value) override
    {
        writes << name;
        MemoryPropertyBag::writeProperty(name, value);
    }
    // Mutable because readProperty is const in the interface and still has to note each name.
    mutable QStringList reads;
    QStringList writes;
};

// The recorded requests whose flags include NifInfo: balloons and their clearings alike. The tests
// with a notification daemon expect none here, which shows that nothing was also sent to the icon.
QList<RecordingTrayShell::Request> balloonRequests(const RecordingTrayShell& shell)
{
    QList<RecordingTrayShell::Request> balloons;
    for (const auto& request : shell.requests())
        if (request.record.uFlags & NifInfo)
            balloons << request;
    return balloons;
}

// The callback codes from a trayMessage spy, oldest first. The spy is not emptied, so expected
// lists grow through a test: first {1029}, then {1029, 1028}.
QList<int> codesOf(const QSignalSpy& spy)
{
    QList<int> codes;
    for (const auto& args : spy)
        codes << args.at(0).toInt();
    return codes;
}

// One Notify call as a D-Bus monitor saw it on the bus.
struct NotifyCall
{
    // The fields follow the order of Notify's arguments. The hints, which come between the actions
    // and the timeout, are reduced to the urgency.
    QString appName;
    // The id of the notification to replace; 0 asks for a new one.
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    // Keys and labels in turn, flat as on the bus: "open-folder", "Open folder".
    QStringList actions;
    // Stays -1 when the call carried no urgency hint, which no real urgency equals; 1 is normal
    // and 2 critical.
    int urgency = -1;
    // In milliseconds: a balloon of 30 seconds arrives as 30000.
    int expireTimeout = 0;
};

// dbus-monitor watching the session bus for Notify calls: what the notification daemon was
// sent, whatever it does with it.
class NotifyMonitor
{
public:
    // Starts the monitor and returns only once it is listening, or false after about ten seconds.
    // A Notify call sent before that point would be missed, so a test must start the monitor
    // before it shows anything.
    bool start()
    {
        m_process.start(
            "dbus-monitor",
            {"--session",
             "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"});
        // It greets itself (NameAcquired, NameLost) once it is monitoring.
        if (!m_process.waitForStarted(10000))
            return false;
        // Reads in slices of at most 100 ms until the greeting is complete. What was read stays in
        // m_output; calls() passes over the greeting because its header lines are not method
        // calls.
        QDeadlineTimer deadline(10000);
        while (!m_output.contains("NameLost") && !deadline.hasExpired()) {
            m_process.waitForReadyRead(100);
            m_output += m_process.readAllStandardOutput();
        }
        return m_output.contains("NameLost");
    }

    // The program runs until it is killed. Waiting for its end keeps the QProcess from being
    // destroyed with its child still running.
    ~NotifyMonitor()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Parses the whole output again on each call, so the result is the full list of Notify calls
    // so far and can be polled with QTRY_COMPARE. A call whose eight arguments have not all
    // arrived is left out until a later poll. Arguments are read line by line, so the texts sent
    // must not contain line breaks.
    QList<NotifyCall> calls()
    {
        // Takes only what QProcess has already buffered. The event loop that the QTRY macros run
        // between two polls is what brings in more.
        m_output += m_process.readAllStandardOutput();
        QList<NotifyCall> calls;
        // An array counts as one argument, its opening line. The actions are therefore at index 5,
        // the hints at 6 and the timeout at 7.
        QStringList arguments; // top-level lines of the call being read
        QStringList hintLines;
        QStringList actionLines;
        bool inCall = false;
        // Closes the call being read and adds it to the list. Outside a Notify call, or with fewer
        // than eight arguments, it does nothing, so it may be called at every header line and once
        // more at the end.
        const auto finish = [&] {
            if (!inCall || arguments.size() < 8)
                return;
            NotifyCall call;
            call.appName = stringValue(arguments.at(0));
            // Numbers are printed after their type: "uint32 0" gives "0" as its second part.
            call.replacesId = arguments.at(1).section(' ', 1).toUInt();
            call.appIcon = stringValue(arguments.at(2));
            call.summary = stringValue(arguments.at(3));
            call.body = stringValue(arguments.at(4));
            call.expireTimeout = arguments.at(7).section(' ', 1).toInt();
            call.actions = actionLines;
            // The value stands on the line after its key. Simplified it reads "variant byte 1",
            // and the last word is the number.
            const int urgency = hintLines.indexOf(QString("string \"urgency\""));
            if (urgency >= 0 && urgency + 1 < hintLines.size())
                call.urgency = hintLines.at(urgency + 1).section(' ', -1).toInt();
            calls << call;
        };
        for (const QString& line : QString::fromUtf8(m_output).split('\n')) {
            // A line without indentation is the header of the next message. It ends the call
            // before it, and the lists start empty again whether or not the new message is a
            // Notify call. The empty piece after a final line break ends a call in the same way.
            if (!line.startsWith(' ')) {
                finish();
                inCall = line.startsWith("method call") && line.contains("member=Notify");
                arguments.clear();
                hintLines.clear();
                actionLines.clear();
            } else if (inCall) {
                // Skipped before the indentation is looked at: the bracket is indented like a
                // top-level argument and would shift the indexes of those after it.
                if (line.trimmed() == "]")
                    continue; // the end of an array argument
                // Top-level arguments are indented by three spaces and array contents by more, so
                // four spaces mark contents. How many arguments are already there tells which
                // array they belong to: six after the actions have opened, seven after the hints
                // have.
                if (!line.startsWith("    "))
                    arguments << line.trimmed();
                else if (arguments.size() == 7)
                    hintLines << line.simplified();
                else if (arguments.size() == 6)
                    actionLines << stringValue(line.trimmed());
            }
        }
        // Takes in a last call that no further header line has closed. If one was closed in the
        // loop already, inCall is false and nothing is added twice.
        finish();
        return calls;
    }

private:
    static QString stringValue(const QString& argument)
    {
        // Drops the eight characters of the type, space and opening quote, and the closing quote:
        // string "abc" has 12 characters, so 3 are taken from position 8. An empty string has 9
        // and gives an empty result.
        return argument.mid(8, argument.size() - 9); // string "..."
    }

    QProcess m_process;
    QByteArray m_output;
};

// The daemon's own commands (dunst): act on or close what it shows, and its history.
QDBusMessage dunstCommand(const QString& member, const QVariantList& arguments = {})
{
    // The daemon offers its own interface under the same service name and path as the standard
    // one. The call blocks until the reply; a failure comes back as a message of type
    // ErrorMessage, which callers check where it matters.
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.dunstproject.cmd0", member);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

// One "summary | body" line for each notification in the daemon's history. On an error reply the
// list is empty, so a check of its size fails instead of passing unnoticed.
QStringList summariesInDaemonHistory()
{
    const QDBusMessage reply = dunstCommand("NotificationListHistory");
    QStringList summaries;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return summaries;
    // Qt D-Bus hands over a nested type such as this list of maps still packed in a QDBusArgument;
    // the cast unpacks it.
    const auto entries =
        qdbus_cast<QList<QVariantMap>>(reply.arguments().at(0).value<QDBusArgument>());
    for (const QVariantMap& entry : entries)
        summaries << entry.value("summary").toString() + " | " + entry.value("body").toString();
    return summaries;
}

} // namespace

// Qt Test runs the private slots in the order declared. One ending in _data is not a test itself
// but fills the rows for the slot of the same name, which then runs once for each row.
class TestTrayControl : public QObject
{
    Q_OBJECT

private slots:
    void inTrayAddsOnceAndDeletesOnce();
    void designModeKeepsIconOut();
    void tipAndIconFollowTheIcon();
    void notAnIconIsIgnored();
    void textsAreCutToTheirFields_data();
    void textsAreCutToTheirFields();
    void showOnceShowsOnlyTheFirst();
    void balloonReturnsAtOnceAndIsClearedAfterItsTime();
    void noClearingOnceTheBalloonIsGone();
    void tooLongBalloonTimeFailsBeforeAnything();
    void noBalloonWithoutMessages();
    void codesBecomeEvents_data();
    void codesBecomeEvents();
    void persistedProperties();
    void systemShellReportsItsSignals();
    void withoutNotificationServiceTheIconShowsBalloons();
    void notificationServiceShowsAndReportsBalloons();
    void notificationsOfTheirOwnWithActions();
    void trayPictureAtEverySize_data();
    void trayPictureAtEverySize();
    void scalableIconOfNoPicture();
    void realTrayShowsIconAndBalloon();
};

// Repeats each change to show that only a real change of state sends a request and a signal, then
// checks what the add carries with and without a tip and picture, and that destruction takes the
// icon out.
void TestTrayControl::inTrayAddsOnceAndDeletesOnce()
{
    RecordingTrayShell shell;
    // On the heap so that the control can be destroyed in mid-test while the shell goes on
    // recording.
    auto control = std::make_unique<TrayIconControl>(&shell);
    QSignalSpy changed(control.get(), &TrayIconControl::propertyChanged);

    control->setInTray(false); // already out: nothing at all
    QVERIFY(shell.requests().isEmpty());
    QVERIFY(changed.isEmpty());

    // Without tip and picture the icon is added with its callback only.
    control->setInTray(true);
    control->setInTray(true);
    QCOMPARE(shell.requests().size(), 1);
    // A reference into the shell's list, used only before the next request: an append may move the
    // elements.
    const auto& add = shell.requests().at(0);
    QCOMPARE(add.message, int(NimAdd));
    // The flags say which fields of the record count, so an icon without a tip or picture must not
    // set theirs.
    QCOMPARE(add.record.uFlags, unsigned(NifMessage));
    QCOMPARE(add.record.uCallbackMessage, kCallbackMessage);
    QCOMPARE(add.record.uID, 0);
    QVERIFY(control->isIconAdded());
    QCOMPARE(changes(changed), QStringList{"InTray"});

    control->setInTray(false);
    control->setInTray(false);
    QCOMPARE(shell.requests().size(), 2);
    QCOMPARE(shell.requests().at(1).message, int(NimDelete));
    QCOMPARE(shell.requests().at(1).record.uFlags, 0u);
    QVERIFY(!control->isIconAdded());

    // With tip and picture both go along; destroying the control takes the icon out.
    control->setTrayTip("Corvanta Archive Watch");
    control->setTrayIcon(asVariant(trayPicture()));
    // Drops the add and delete from above, so that index 0 is the next add.
    shell.clearRequests();
    control->setInTray(true);
    QCOMPARE(shell.requests().at(0).record.uFlags, unsigned(NifMessage | NifIcon | NifTip));
    QCOMPARE(shell.requests().at(0).record.szTip, QString("Corvanta Archive Watch"));
    QVERIFY(!shell.requests().at(0).record.hIcon.isNull());
    // The destructor of a control whose icon is in the tray sends the delete: with the add before
    // it, two requests.
    control.reset();
    QCOMPARE(shell.requests().size(), 2);
    QCOMPARE(shell.requests().at(1).message, int(NimDelete));
}

// With user mode off the InTray property still takes its value, but no request goes out for
// setting it or for taking it back.
void TestTrayControl::designModeKeepsIconOut()
{
    RecordingTrayShell shell;
    TrayIconControl control(&shell);
    control.setUserMode(false);
    control.setInTray(true);
    QVERIFY(control.isInTray());
    QVERIFY(!control.isIconAdded());
    control.setInTray(false);
    QVERIFY(shell.requests().isEmpty());
}

void TestTrayControl::tipAndIconFollowTheIcon()
{
    RecordingTrayShell shell;
    TrayIconControl control(&shell);
    QSignalSpy changed(&control, &TrayIconControl::propertyChanged);

    // Out of the tray a tip is only stored, and shown at the next add.
    control.setTrayTip("first");
    QVERIFY(shell.requests().isEmpty());
    control.setInTray(true);
    QCOMPARE(shell.requests().at(0).record.szTip, QString("first"));

    control.setTrayTip("second");
    control.setTrayIcon(asVariant(trayPicture()));
    // The add, the new tip and the new icon. Each change sends a modify request of its own, with
    // just the flag of the field that changed.
    QCOMPARE(shell.requests().size(), 3);
    QCOMPARE(shell.requests().at(1).message, int(NimModify));
    QCOMPARE(shell.requests().at(1).record.uFlags, unsigned(NifTip));
    QCOMPARE(shell.requests().at(1).record.szTip, QString("second"));
    QCOMPARE(shell.requests().at(2).message, int(NimModify));
    QCOMPARE(shell.requests().at(2).record.uFlags, unsigned(NifIcon));
    // QIcon has no equality operator; equal cache keys show that both are the same icon data.
    QCOMPARE(shell.requests().at(2).record.hIcon.cacheKey(), control.trayIcon().cacheKey());
    // The first TrayTip comes from the time out of the tray: a change that sends no request is
    // still announced.
    QCOMPARE(changes(changed), (QStringList{"TrayTip", "InTray", "TrayTip", "TrayIcon"}));

    // Whatever size the host gives it, the face stays a 34-pixel square.
    control.resize(100, 20);
    QCOMPARE(control.size(), QSize(34, 34));
}

// A value that holds no usable icon leaves the control as it was: no request, no signal, and the
// earlier picture kept.
void TestTrayControl::notAnIconIsIgnored()
{
    RecordingTrayShell shell;
    TrayIconControl control(&shell);
    const QIcon picture = trayPicture();
    control.setTrayIcon(asVariant(picture));
    control.setInTray(true);
    shell.clearRequests();
    QSignalSpy changed(&control, &TrayIconControl::propertyChanged);

    QPixmap bitmap(16, 16);
    bitmap.fill(Qt::red);
    // An empty variant, an icon without a picture, a pixmap, an image and a string. The pixmap and
    // the image are not turned into an icon, and the string is not taken as a file to load.
    const QVariant notIcons[] = {QVariant(), asVariant(QIcon()), QVariant::fromValue(bitmap),
                                 QVariant::fromValue(bitmap.toImage()), QVariant("tray.png")};
    for (const auto& value : notIcons)
        control.setTrayIcon(value);

    QVERIFY(shell.requests().isEmpty());
    QVERIFY(changed.isEmpty());
    QCOMPARE(control.trayIcon().cacheKey(), picture.cacheKey());
}

// The limits are 127 units for the tip, 255 for the balloon text and 63 for its title, each shown
// by a longer row. In the last row the pair would fill units 127 and 128, so the tip ends after
// 126 letters; as balloon text the same 129 units fit whole.
void TestTrayControl::textsAreCutToTheirFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");   // what reaches the shell as tool tip
    QTest::addColumn<QString>("info");  // ... as balloon text
    QTest::addColumn<QString>("title"); // ... as balloon title

    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    QTest::newRow("short") << "abc"
                           << "abc"
                           << "abc"
                           << "abc";
    QTest::newRow("200") << QString(200, 'x') << QString(127, 'x') << QString(200, 'x')
                         << QString(63, 'x');
    QTest::newRow("300") << QString(300, 'y') << QString(127, 'y') << QString(255, 'y')
                         << QString(63, 'y');
    QTest::newRow("exactly 127") << QString(127, 'z') << QString(127, 'z') << QString(127, 'z')
                                 << QString(63, 'z');
    // A character of two units across the limit is left out whole, never halved.
    QTest::newRow("pair at the limit") << QString(126, 'a') + smile + "b" << QString(126, 'a')
                                       << QString(126, 'a') + smile + "b" << QString(63, 'a');
}

void TestTrayControl::textsAreCutToTheirFields()
{
    QFETCH(QString, text);
    QFETCH(QString, tip);
    QFETCH(QString, info);
    QFETCH(QString, title);

    RecordingTrayShell shell;
    TrayIconControl control(&shell);
    control.setTrayTip(text);
    control.setInTray(true);
    // The same text again still sends a modify request, which shows that the cut is made on that
    // path as well as on the add.
    control.setTrayTip(text);
    control.showBalloon(text, text);

    // The add, the tip's modify request and the balloon, in that order. The rows are compared by
    // these positions.
    QCOMPARE(shell.requests().size(), 3);
    QCOMPARE(shell.requests().at(0).record.szTip, tip);
    QCOMPARE(shell.requests().at(1).record.szTip, tip);
    QCOMPARE(shell.requests().at(2).record.szInfo, info);
    QCOMPARE(shell.requests().at(2).record.szInfoTitle, title);
    QCOMPARE(control.trayTip(), text); // the control itself keeps the whole text
}

// Four balloons are asked for and two go out. The limit belongs to the control, not to the text:
// after the first show-once balloon any later one is dropped, even with other words, while an
// ordinary balloon still passes.
void TestTrayControl::showOnceShowsOnlyTheFirst()
{
    RecordingTrayShell shell;
    TrayIconControl control(&shell);
    control.setInTray(true);
    shell.clearRequests();

    control.showBalloon("hint", "title", 0, true);
    // The click ends the first balloon, so isBalloonShowing is false before the suppressed call
    // and would reveal it if that call changed the state.
    shell.sendCallback(NinBalloonUserClick);
    control.showBalloon("hint again", "title", 0, true);
    QVERIFY(!control.isBalloonShowing()); // untouched by the suppressed call
    control.showBalloon("news", "title");
    control.showBalloon("hint once more", "title", 5, true);

    QCOMPARE(shell.requests().size(), 2);
    QCOMPARE(shell.requests().at(0).record.szInfo, QString("hint"));
    QCOMPARE(shell.requests().at(0).record.uFlags, unsigned(NifInfo));
    // A time of 0 seconds is passed on as 0: the control sets no clearing of its own and the
    // desktop decides how long the balloon stays.
    QCOMPARE(shell.requests().at(0).record.uTimeout, 0u);
    QCOMPARE(shell.requests().at(1).record.szInfo, QString("news"));
    // Counts the show-once balloons that were shown; the two suppressed calls did not raise it.
    QCOMPARE(control.showOnceCount(), 1);
    QVERIFY(control.isBalloonShowing());
}

void TestTrayControl::balloonReturnsAtOnceAndIsClearedAfterItsTime()
{
    // The icon is not in the tray: the request goes out all the same, and with no report
    // coming back the balloon is cleared when its time is up.
    RecordingTrayShell shell;
    TrayIconControl control(&shell);
    // Started before the balloon, so the time measured includes the whole of its second.
    QElapsedTimer clock;
    clock.start();
    control.showBalloon("a.zip was unzipped", "Corvanta Archive Watch", 1);

    // Nothing has run the event loop yet, so a clearing now would mean a blocking wait.
    QCOMPARE(shell.requests().size(), 1);
    QVERIFY(control.isBalloonShowing());
    // Seconds become milliseconds in the record: 1 gives 1000.
    QCOMPARE(shell.requests().at(0).record.uTimeout, 1000u);

    // Runs the event loop, which the control's timer needs in order to fire. The long limit is for
    // slow machines and is not waited out otherwise.
    QTRY_COMPARE_WITH_TIMEOUT(shell.requests().size(), 2, 20000);
    QVERIFY(clock.elapsed() >= 1000);
    const auto& clear = shell.requests().at(1);
    QCOMPARE(clear.message, int(NimModify));
    // A clearing is a balloon request with empty texts, so it carries the same flag as a balloon
    // and can be told apart only by its text.
    QCOMPARE(clear.record.uFlags, unsigned(NifInfo));
    QVERIFY(clear.record.szInfo.isEmpty());
    QVERIFY(clear.record.szInfoTitle.isEmpty());
    QCOMPARE(clear.record.uTimeout, 1000u);
    QVERIFY(control.isBalloonShowing()); // until the desktop reports the balloon gone
    shell.sendCallback(NinBalloonHide);
    QVERIFY(!control.isBalloonShowing());
}

// A clearing that comes after the balloon has gone could take away a later one. Here each balloon
// is given one second and is then clicked, hidden, timed out or replaced before that second is up;
// no clearing may follow.
void TestTrayControl::noClearingOnceTheBalloonIsGone()
{
    // Each case on its own control, all waiting out the same second together.
    struct Case
    {
        const char* name;
        int report;        // the desktop's report after the balloon, or 0
        bool nextUntimed;  // a balloon without a time follows at once
        bool showingAfter; // isBalloonShowing at the end
    };
    const Case cases[] = {
        {"clicked", NinBalloonUserClick, false, false},
        {"hidden", NinBalloonHide, false, false},
        {"timed out", NinBalloonTimeout, false, false},
        {"replaced by a balloon the desktop times", 0, true, true},
    };
    // Held by pointer because QObjects can be neither copied nor moved. The shells are declared
    // first, so the controls, which use them, are destroyed before them.
    std::vector<std::unique_ptr<RecordingTrayShell>> shells;
    std::vector<std::unique_ptr<TrayIconControl>> controls;
    for (const auto& c : cases) {
        shells.push_back(std::make_unique<RecordingTrayShell>());
        controls.push_back(std::make_unique<TrayIconControl>(shells.back().get()));
        controls.back()->showBalloon("text", "title", 1);
        if (c.report)
            shells.back()->sendCallback(c.report);
        // A balloon without a time must also cancel the clearing still due for the one before, or
        // it would vanish after that one's second.
        if (c.nextUntimed)
            controls.back()->showBalloon("next", "title");
    }
    // Well past the balloon's second: proving that something never comes needs a wait.
    QTest::qWait(2500);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // One request for each balloon asked for. A clearing would add another and fail the case.
        const int sent = cases[i].nextUntimed ? 2 : 1;
        QVERIFY2(shells[i]->requests().size() == sent, cases[i].name);
        QVERIFY2(controls[i]->isBalloonShowing() == cases[i].showingAfter, cases[i].name);
    }
}

// The time in milliseconds must fit an int, at most 2147483647. 2147484 seconds would be
// 2147484000, so the call throws; 2147483 seconds give 2147483000 and pass.
void TestTrayControl::tooLongBalloonTimeFailsBeforeAnything()
{
    RecordingTrayShell shell;
    TrayIconControl control(&shell);
    QVERIFY_THROWS_EXCEPTION(std::overflow_error, control.showBalloon("t", "t", 2147484, true));
    QVERIFY_THROWS_EXCEPTION(std::overflow_error,
                             control.showBalloon("t", "t", std::numeric_limits<int>::max()));
    QVERIFY(shell.requests().isEmpty());
    // The first failed call asked for show-once and must not have used it up, or the valid call
    // below would be suppressed.
    QCOMPARE(control.showOnceCount(), 0);
    QVERIFY(!control.isBalloonShowing());

    control.showBalloon("t", "t", TrayIconControl::kMaxBalloonSeconds, true);
    QCOMPARE(shell.requests().size(), 1);
    QCOMPARE(shell.requests().at(0).record.uTimeout, 2147483000u);
    QCOMPARE(control.showOnceCount(), 1);
}

// Whether a balloon goes out depends on the shell's support for messages, not on whether a
// notification area is there.
void TestTrayControl::noBalloonWithoutMessages()
{
    RecordingTrayShell shell;
    TrayIconControl control(&shell);
    control.setInTray(true);
    shell.clearRequests();

    shell.setSupportsMessages(false);
    control.showBalloon("text", "title", 5, true);
    QVERIFY(shell.requests().isEmpty());
    QVERIFY(!control.isBalloonShowing());
    // A balloon that could not be shown does not use up the show-once allowance.
    QCOMPARE(control.showOnceCount(), 0);

    // No notification area, but a shell that can still show balloons (the desktop's
    // notification service): the balloon goes out, with its icon.
    shell.setSupportsMessages(true);
    shell.setAvailable(false);
    QVERIFY(!control.isTrayAvailable());
    control.showBalloon("text", "title", 5, false, NiifError);
    QCOMPARE(shell.requests().size(), 1);
    QCOMPARE(shell.requests().at(0).record.dwInfoFlags, unsigned(NiifError));
    QVERIFY(control.isBalloonShowing());
}

// The codes stand as plain numbers, so a changed constant would show up here. Button 1 is left and
// 2 is right; 0 means there is no button to check. The middle button and the report that a balloon
// is shown raise no event.
void TestTrayControl::codesBecomeEvents_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("event"); // empty: no event
    QTest::addColumn<int>("button");

    QTest::newRow("move") << 512 << "mouseMoved" << 0;
    QTest::newRow("left down") << 513 << "mousePressed" << 1;
    QTest::newRow("left up") << 514 << "mouseReleased" << 1;
    QTest::newRow("left double") << 515 << "mouseDoubleClicked" << 1;
    QTest::newRow("right down") << 516 << "mousePressed" << 2;
    QTest::newRow("right up") << 517 << "mouseReleased" << 2;
    QTest::newRow("right double") << 518 << "mouseDoubleClicked" << 2;
    QTest::newRow("middle down") << 519 << "" << 0;
    QTest::newRow("middle up") << 520 << "" << 0;
    QTest::newRow("middle double") << 521 << "" << 0;
    QTest::newRow("balloon shown") << 1026 << "" << 0;
    QTest::newRow("balloon clicked") << 1029 << "balloonClicked" << 0;
}

void TestTrayControl::codesBecomeEvents()
{
    // Looks at every spy after each code, not just the expected one, so an event raised through
    // the wrong signal, or through two, fails as well.
    QFETCH(int, code);
    QFETCH(QString, event);
    QFETCH(int, button);

    RecordingTrayShell shell;
    TrayIconControl control(&shell);
    QSignalSpy move(&control, &TrayIconControl::mouseMoved);
    QSignalSpy down(&control, &TrayIconControl::mousePressed);
    QSignalSpy up(&control, &TrayIconControl::mouseReleased);
    QSignalSpy dbl(&control, &TrayIconControl::mouseDoubleClicked);
    QSignalSpy balloonClick(&control, &TrayIconControl::balloonClicked);
    const QList<std::pair<QString, QSignalSpy*>> spies = {{"mouseMoved", &move},
                                                          {"mousePressed", &down},
                                                          {"mouseReleased", &up},
                                                          {"mouseDoubleClicked", &dbl},
                                                          {"balloonClicked", &balloonClick}};

    // Two ids, so a handler that passed on a fixed 0 would be noticed.
    for (const int id : {0, 7}) {
        shell.sendCallback(code, id);
        for (const auto& [name, spy] : spies) {
            QCOMPARE(spy->size(), name == event ? 1 : 0);
            if (name != event)
                continue;
            // Taking the entry out empties the spy again; otherwise the second id would find two
            // entries instead of one.
            const QList<QVariant> args = spy->takeFirst();
            // The id is the last argument of each of these signals. Where there is a button it is
            // the first.
            QCOMPARE(args.last().toInt(), id);
            if (button)
                QCOMPARE(args.first().toInt(), button);
        }
    }
}

// The control's three stored properties through their whole life: the defaults of a new control,
// the defaults when the bag is empty, and stored values read and written back. The names and their
// order are fixed here, since the order decides which requests a load sends.
void TestTrayControl::persistedProperties()
{
    RecordingTrayShell shell;
    const QIcon picture = trayPicture();

    // A newly placed control: the default tip, no icon, out of the tray.
    {
        TrayIconControl control(&shell);
        QSignalSpy changed(&control, &TrayIconControl::propertyChanged);
        // Sets the default tip and announces that alone; InTray and the icon keep the values they
        // were constructed with.
        control.initProperties();
        QCOMPARE(control.trayTip(), QString("Telnet Server"));
        QCOMPARE(changes(changed), QStringList{"TrayTip"});
        OrderedBag bag;
        control.writeProperties(bag);
        QCOMPARE(bag.writes, (QStringList{"InTray", "TrayIcon", "TrayTip"}));
        QCOMPARE(bag.values().value("InTray").toBool(), false);
        QCOMPARE(bag.values().value("TrayTip").toString(), QString("Telnet Server"));
    }
    // Nothing stored: the defaults.
    {
        TrayIconControl control(&shell);
        OrderedBag bag;
        control.readProperties(bag);
        QCOMPARE(bag.reads, (QStringList{"InTray", "TrayIcon", "TrayTip"}));
        QVERIFY(!control.isInTray());
        QCOMPARE(control.trayTip(), QString("Telnet Server"));
        QVERIFY(control.trayIcon().isNull());
    }
    // Neither control was ever in the tray, so not even their destruction sent a request.
    QVERIFY(shell.requests().isEmpty());
    // Stored in the tray: added first with what the control holds, then updated in place.
    {
        OrderedBag bag;
        bag.setValues({{"InTray", true}, {"TrayIcon", asVariant(picture)}, {"TrayTip", "Stored"}});
        TrayIconControl control(&shell);
        control.readProperties(bag);
        // InTray is read first, when no icon or tip is there yet. The add therefore carries only
        // the callback, and the icon and the tip follow as one modify request each.
        QCOMPARE(shell.requests().size(), 3);
        QCOMPARE(shell.requests().at(0).message, int(NimAdd));
        QCOMPARE(shell.requests().at(0).record.uFlags, unsigned(NifMessage));
        QCOMPARE(shell.requests().at(1).record.uFlags, unsigned(NifIcon));
        QCOMPARE(shell.requests().at(2).record.uFlags, unsigned(NifTip));
        QCOMPARE(shell.requests().at(2).record.szTip, QString("Stored"));

        // A fresh bag, so the values found in it can only come from the control and not from what
        // was stored before.
        MemoryPropertyBag copy;
        control.writeProperties(copy);
        QCOMPARE(copy.values().value("InTray").toBool(), true);
        QCOMPARE(copy.values().value("TrayIcon").value<QIcon>().cacheKey(), picture.cacheKey());
        QCOMPARE(copy.values().value("TrayTip").toString(), QString("Stored"));
    }
}

void TestTrayControl::systemShellReportsItsSignals()
{
    // The desktop's signals as the control hears them: clicks on the icon restore the
    // window (515), the context click is the right button, a balloon click ends the balloon.
    SystemTrayShell shell;
    QSignalSpy reports(&shell, &TrayShell::trayMessage);
    // Emitting the icon's own signals stands in for a person's clicks, so no tray host is needed
    // here.
    emit shell.icon().activated(QSystemTrayIcon::Trigger);
    emit shell.icon().activated(QSystemTrayIcon::DoubleClick);
    emit shell.icon().activated(QSystemTrayIcon::Context);
    emit shell.icon().activated(QSystemTrayIcon::MiddleClick);
    emit shell.icon().messageClicked();
    QVERIFY(reports.isEmpty()); // posted, never delivered inside the desktop's own call
    QTRY_COMPARE(reports.size(), 5);
    QList<int> codes;
    for (const auto& args : reports)
        codes << args.at(0).toInt();
    // In the order emitted: single and double click both become the left double-click 515, the
    // context click 517 (right up), the middle click 520 (middle up) and the balloon 1029. The
    // middle code does reach the control, which raises no event for it.
    QCOMPARE(codes, (QList<int>{515, 515, 517, 520, 1029}));
}

// Two shells in a row: the control talks to the NotificationTrayShell, which passes requests on to
// the recording icon and the icon's reports back.
void TestTrayControl::withoutNotificationServiceTheIconShowsBalloons()
{
    // No session bus at all: everything, balloons too, goes to the icon, and the icon's
    // reports come back unchanged.
    RecordingTrayShell icon;
    NotificationTrayShell shell(icon, "Corvanta Archive Watch", "corvanta-archive-watch",
                                QDBusConnection("no bus here"));
    // The connection name was never opened, so it is not connected and no service can be found,
    // whatever bus the machine running the test has.
    QVERIFY(!shell.serviceAvailable());
    icon.setSupportsMessages(false);
    // Without a service the answer is the icon's own, and it is asked afresh each time rather than
    // remembered.
    QVERIFY(!shell.supportsMessages());
    icon.setSupportsMessages(true);
    QVERIFY(shell.supportsMessages());

    TrayIconControl control(&shell);
    QSignalSpy reports(&shell, &TrayShell::trayMessage);
    QSignalSpy clicks(&control, &TrayIconControl::balloonClicked);
    control.setTrayTip("Corvanta Archive Watch");
    control.setInTray(true);
    control.showBalloon("a.zip was unzipped", "Corvanta Archive Watch", 30, false, NiifError);
    QCOMPARE(icon.requests().size(), 2);
    QCOMPARE(icon.requests().at(0).message, int(NimAdd));
    QCOMPARE(icon.requests().at(0).record.szTip, QString("Corvanta Archive Watch"));
    const auto balloon = icon.requests().at(1).record;
    QCOMPARE(balloon.uFlags, unsigned(NifInfo));
    QCOMPARE(balloon.szInfo, QString("a.zip was unzipped"));
    QCOMPARE(balloon.uTimeout, 30000u);
    QCOMPARE(balloon.dwInfoFlags, unsigned(NiifError));

    icon.sendCallback(WmLButtonDblClk);
    icon.sendCallback(NinBalloonUserClick);
    // Compared without running the event loop: the reports are passed on within the icon's signal.
    QCOMPARE(codesOf(reports), (QList<int>{515, 1029}));
    QCOMPARE(clicks.size(), 1);
    QVERIFY(!control.isBalloonShowing());
}

// Follows a series of balloons through a real daemon. The monitor shows what was sent, the
// trayMessage spy what the shell reports back: 1029 for a click, 1028 for a notification closed by
// the daemon and 1027 for one the control took away. Later counts include the earlier balloons, so
// the steps depend on their order.
void TestTrayControl::notificationServiceShowsAndReportsBalloons()
{
    // Run by notifications_under_dbus.sh on a private session bus with a notification daemon.
    if (qEnvironmentVariable("CORVANTA_NOTIFICATION_DAEMON") != "dunst")
        QSKIP("needs a notification daemon (run through notifications_under_dbus.sh)");

    NotifyMonitor monitor;
    QVERIFY2(monitor.start(), "dbus-monitor did not start");
    RecordingTrayShell icon;
    NotificationTrayShell shell(icon, "Corvanta Archive Watch", "corvanta-archive-watch");
    QVERIFY(shell.serviceAvailable());
    icon.setAvailable(false); // no notification area: the service alone shows balloons
    icon.setSupportsMessages(false);
    TrayIconControl control(&shell);
    QSignalSpy reports(&shell, &TrayShell::trayMessage);
    QSignalSpy clicks(&control, &TrayIconControl::balloonClicked);
    control.setInTray(true);
    const QString title = "Corvanta Archive Watch";

    // A success, then a failure that replaces it.
    control.showBalloon("/tmp/in/R&D <1>.zip was unzipped at 16/12/2026 10:00:00", title, 30);
    QTRY_COMPARE_WITH_TIMEOUT(monitor.calls().size(), 1, 10000);
    // The id stays 0 until the daemon's answer arrives. It is awaited here because the next
    // balloon has to name it in replacesId.
    QTRY_VERIFY_WITH_TIMEOUT(shell.notificationId() != 0, 10000);
    const uint successId = shell.notificationId();
    control.showBalloon("/tmp/in/broken.zip could not be unzipped: not a zip archive", title, 30,
                        false, NiifError);
    QTRY_COMPARE_WITH_TIMEOUT(monitor.calls().size(), 2, 10000);

    const QList<NotifyCall> calls = monitor.calls();
    const NotifyCall success = calls.at(0);
    QCOMPARE(success.appName, title);
    QCOMPARE(success.replacesId, 0u);
    QCOMPARE(success.appIcon, QString("corvanta-archive-watch"));
    QCOMPARE(success.summary, title);
    // The daemon reads markup: the archive's name comes through as it is named.
    QCOMPARE(success.body,
             QString("/tmp/in/R&amp;D &lt;1&gt;.zip was unzipped at 16/12/2026 10:00:00"));
    // Normal urgency for a success; the failure below is sent with 2, critical, and an error icon
    // in place of the program's.
    QCOMPARE(success.urgency, 1);
    QCOMPARE(success.expireTimeout, 30000);
    const NotifyCall failure = calls.at(1);
    QCOMPARE(failure.replacesId, successId);
    QCOMPARE(failure.appIcon, QString("dialog-error"));
    QCOMPARE(failure.urgency, 2);
    QCOMPARE(failure.body, QString("/tmp/in/broken.zip could not be unzipped: not a zip archive"));
    QVERIFY(balloonRequests(icon).isEmpty());

    // A click on it is a click on the balloon, reported once.
    QTRY_VERIFY_WITH_TIMEOUT(shell.notificationId() != 0, 10000);
    QVERIFY(control.isBalloonShowing());
    // Acts on the notification at index 0. The failure replaced the success, so only one is on
    // show.
    const QDBusMessage clicked = dunstCommand("NotificationAction", {0u});
    QVERIFY2(clicked.type() == QDBusMessage::ReplyMessage, qPrintable(clicked.errorMessage()));
    QTRY_COMPARE_WITH_TIMEOUT(clicks.size(), 1, 10000);
    QVERIFY(!control.isBalloonShowing());
    QTest::qWait(300); // the daemon closes it next; that is not reported again
    QCOMPARE(codesOf(reports), QList<int>{1029});

    // Closed by the user: timed out, as the tray says it.
    control.showBalloon("/tmp/in/c.zip was unzipped at 16/12/2026 10:01:00", title, 30);
    QTRY_VERIFY_WITH_TIMEOUT(shell.notificationId() != 0, 10000);
    dunstCommand("NotificationCloseAll");
    QTRY_COMPARE_WITH_TIMEOUT(codesOf(reports), (QList<int>{1029, 1028}), 10000);
    QVERIFY(!control.isBalloonShowing());

    // Taken away by the control (its clearing request): hidden.
    control.showBalloon("/tmp/in/d.zip was unzipped at 16/12/2026 10:02:00", title, 30);
    QTRY_VERIFY_WITH_TIMEOUT(shell.notificationId() != 0, 10000);
    // The request the control would send after 30 seconds, made by hand to save the wait: the
    // balloon flag with empty texts.
    NotifyIconRecord clear;
    clear.uFlags = NifInfo;
    shell.notify(NimModify, clear);
    QTRY_COMPARE_WITH_TIMEOUT(codesOf(reports), (QList<int>{1029, 1028, 1027}), 10000);
    QCOMPARE(shell.notificationId(), 0u);

    // A balloon that comes before the desktop answered the one before still replaces it.
    control.showBalloon("/tmp/in/e.zip was unzipped at 16/12/2026 10:03:00", title, 30);
    // No event loop runs between these two calls, so the id of the first cannot be known yet. The
    // shell must hold the second back until the answer comes, and then send it as a replacement.
    control.showBalloon("/tmp/in/f.zip was unzipped at 16/12/2026 10:03:00", title, 30);
    // The success, the failure, c, d, e and f. The clearing in between is no Notify call and is
    // not counted.
    QTRY_COMPARE_WITH_TIMEOUT(monitor.calls().size(), 6, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(shell.notificationId() != 0, 10000);
    QCOMPARE(monitor.calls().at(4).replacesId, 0u);
    // A replacement keeps the id it replaces, so the current id is also the one that was named in
    // the call.
    QCOMPARE(monitor.calls().at(5).replacesId, shell.notificationId());
    dunstCommand("NotificationCloseAll");
    // The fourth report is for f. Its predecessor e was replaced, not closed, and is not reported.
    QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 4, 10000);

    // The daemon itself has them: the failure (clicked) and the others, closed.
    const QStringList history = summariesInDaemonHistory();
    // Six notifications were sent, but two were replaced in place: the failure took over the
    // success, and f took over e. That leaves the failure, c, d and f.
    QCOMPARE(history.size(), 4);
    QVERIFY2(history.join('\n').contains("broken.zip could not be unzipped"),
             qPrintable(history.join('\n')));
    QVERIFY(history.join('\n').contains("c.zip was unzipped"));
    QVERIFY(balloonRequests(icon).isEmpty());
}

// Unlike balloons, these carry a tag chosen by the caller and stand side by side. The tag comes
// back with the key of the action taken, which is how the caller tells them apart.
void TestTrayControl::notificationsOfTheirOwnWithActions()
{
    // Run by notifications_under_dbus.sh on a private session bus with a notification daemon.
    if (qEnvironmentVariable("CORVANTA_NOTIFICATION_DAEMON") != "dunst")
        QSKIP("needs a notification daemon (run through notifications_under_dbus.sh)");

    NotifyMonitor monitor;
    QVERIFY2(monitor.start(), "dbus-monitor did not start");
    RecordingTrayShell icon;
    NotificationTrayShell shell(icon, "Corvanta Archive Watch", "corvanta-archive-watch");
    QVERIFY(shell.serviceAvailable());
    TrayIconControl control(&shell);
    QSignalSpy activated(&control, &TrayIconControl::notificationActivated);
    control.setInTray(true);

    // Ten in a row, none replacing another; a failure with its buttons, the error icon and
    // normal urgency.
    for (int i = 0; i < 9; ++i)
        control.showNotification(quint64(100 + i), {"Corvanta Archive Watch",
                                                    QString("/tmp/in/%1.zip was unzipped").arg(i),
                                                    false,
                                                    30000,
                                                    {{"open-folder", "Open folder"}}});
    // The same kind of notification marked as a failure and given a second button. Its tag, 7,
    // lies outside the range 100 to 108 of the others.
    control.showNotification(7,
                             {"Corvanta Archive Watch",
                              "/tmp/in/x.zip could not be unzipped",
                              true,
                              30000,
                              {{"open-folder", "Open folder"}, {"show-archive", "Show archive"}}});
    QTRY_COMPARE_WITH_TIMEOUT(monitor.calls().size(), 10, 10000);
    const QList<NotifyCall> calls = monitor.calls();
    for (const NotifyCall& call : calls)
        QCOMPARE(call.replacesId, 0u);
    // The shell puts the "default" action, with an empty label, in front of those it was given; it
    // stands for a click on the notification itself.
    QCOMPARE(calls.at(0).actions, (QStringList{"default", "", "open-folder", "Open folder"}));
    const NotifyCall failure = calls.at(9);
    QCOMPARE(failure.appIcon, QString("dialog-error"));
    // A failed balloon is sent with urgency 2, but a failure shown as its own notification keeps 1
    // and differs by its icon.
    QCOMPARE(failure.urgency, 1);
    QCOMPARE(failure.actions, (QStringList{"default", "", "open-folder", "Open folder",
                                           "show-archive", "Show archive"}));
    QVERIFY(balloonRequests(icon).isEmpty());

    // A click on one comes back with its own tag.
    const QDBusMessage clicked = dunstCommand("NotificationAction", {0u});
    QVERIFY2(clicked.type() == QDBusMessage::ReplyMessage, qPrintable(clicked.errorMessage()));
    QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 1, 10000);
    const quint64 tag = activated.at(0).at(0).toULongLong();
    // Which of the ten the daemon has at index 0 is its own affair, so any tag given out above is
    // accepted.
    QVERIFY2(tag == 7 || (tag >= 100 && tag < 109), qPrintable(QString::number(tag)));
    QCOMPARE(activated.at(0).at(1).toString(), QString("default"));
    dunstCommand("NotificationCloseAll");
}

// Two states, four sizes and two scales: 16 rows.
void TestTrayControl::trayPictureAtEverySize_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("size");
    QTest::addColumn<qreal>("scale"); // the screen's device pixel ratio
    for (const bool active : {true, false})
        for (const int size : {16, 22, 32, 48})
            for (const qreal scale : {1.0, 2.0})
                QTest::addRow("%s, %d px at scale %g", active ? "active" : "inactive", size, scale)
                    << active << size << scale;
}

// Checks each picture both as a pixmap asked for at the screen's scale and as painted through
// QPainter, since a tray host may use either way.
void TestTrayControl::trayPictureAtEverySize()
{
    QFETCH(bool, active);
    QFETCH(int, size);
    QFETCH(qreal, scale);
    const QIcon picture = trayPicture(active ? TrayPicture::Active : TrayPicture::Inactive);
    QVERIFY(!picture.isNull());

    // Drawn at the screen's own pixels, not scaled from a smaller bitmap.
    const QPixmap pixmap = picture.pixmap(QSize(size, size), scale);
    // A pixmap's size counts device pixels: 16 at scale 2 must give 32 by 32, with the ratio
    // recorded so that it is still shown 16 wide.
    QCOMPARE(pixmap.size(), QSize(size, size) * scale);
    QCOMPARE(pixmap.devicePixelRatio(), scale);
    // Painted the way a tray host paints it: straight onto its surface.
    QImage painted(QSize(size, size) * scale, QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so that the painter works in logical units and a rectangle of 16 by 16
    // fills all 32 by 32 pixels.
    painted.setDevicePixelRatio(scale);
    // Starts fully transparent: a spot the icon leaves unpainted is then missing from the count of
    // opaque pixels below.
    painted.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&painted);
        picture.paint(&painter, QRect(0, 0, size, size));
    }

    for (const QImage& image : {pixmap.toImage(), painted}) {
        const auto shares = colourShares(image);
        // An opaque square, corner to corner: no panel shows through.
        QCOMPARE(shares.pixels, image.width() * image.height());
        // The letter's black outline is there, at every size.
        if (active)
            QVERIFY2(looksLikeBlueOnLightCyan(shares) && shares.dark > 0.03,
                     qPrintable(shares.describe()));
        else
            QVERIFY2(looksGrey(shares), qPrintable(shares.describe()));
    }
}

// A file that is no SVG and a file that is not there both give a null icon, which callers can test
// for, rather than one that draws nothing.
void TestTrayControl::scalableIconOfNoPicture()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString notSvg = folder.filePath("not.svg");
    QFile file(notSvg);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    // Closing writes out what QFile still buffers, so the icon is made from the complete file.
    file.close();
    QVERIFY(scalableIcon(notSvg).isNull());
    QVERIFY(scalableIcon(folder.filePath("missing.svg")).isNull());
}

// The whole way on a real X screen: the icon put into a tray host, the balloon drawn, and clicks
// made by xdotool instead of emitted signals.
void TestTrayControl::realTrayShowsIconAndBalloon()
{
    // Run by tray_under_xvfb.sh inside a virtual X server with trayer as the notification area.
    const QString screenshot = qEnvironmentVariable("CORVANTA_TRAY_SCREENSHOT");
    if (QGuiApplication::platformName() != "xcb" || screenshot.isEmpty())
        QSKIP("needs an X server with a tray host (run through tray_under_xvfb.sh)");

    SystemTrayShell shell;
    // The tray host starts on its own time, so its presence is waited for before anything is put
    // into it.
    QTRY_VERIFY_WITH_TIMEOUT(shell.isAvailable(), 20000);
    QVERIFY(shell.supportsMessages());

    TrayIconControl control(&shell);
    QSignalSpy doubleClicks(&control, &TrayIconControl::mouseDoubleClicked);
    control.setTrayTip("Corvanta Archive Watch");
    control.setTrayIcon(QVariant::fromValue(trayPicture()));
    control.setInTray(true);
    // The geometry becomes valid once the icon has a place on the screen. The picture check and
    // the clicks below depend on it.
    QTRY_VERIFY_WITH_TIMEOUT(shell.icon().geometry().isValid(), 20000);
    QCOMPARE(shell.icon().toolTip(), QString("Corvanta Archive Watch"));

    control.showBalloon("a.zip was unzipped", "Corvanta Archive Watch", 30);
    QVERIFY(control.isBalloonShowing());
    // Qt draws this balloon with a private widget that can be found only by its class name among
    // the top-level windows. The lambda searches again at each try until one is visible.
    QWidget* balloon = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->inherits("QBalloonTip"))
                    balloon = w;
            return balloon != nullptr;
        }(),
        20000);
    QTest::qWait(500); // let the X server draw what is mapped before the picture is taken

    QProcess import;
    import.start("import", {"-window", "root", screenshot});
    QVERIFY2(import.waitForFinished(60000), "import did not finish");
    QCOMPARE(import.exitCode(), 0);
    // Where trayer put the icon, the screen shows the blue P on light cyan.
    const QImage shot(screenshot);
    QVERIFY(!shot.isNull());
    // The screenshot shows the whole root window, so the icon's screen geometry can serve directly
    // as the area to look at.
    const auto shares = colourShares(shot, shell.icon().geometry());
    QVERIFY2(looksLikeBlueOnLightCyan(shares), qPrintable(shares.describe()));

    // A real click on the balloon ends it, a real double-click on the icon reports the left
    // button.
    const QPoint onBalloon = balloon->geometry().center();
    QProcess::execute("xdotool", {"mousemove", QString::number(onBalloon.x()),
                                  QString::number(onBalloon.y()), "click", "1"});
    QTRY_VERIFY_WITH_TIMEOUT(!control.isBalloonShowing(), 20000);
    const QPoint onIcon = shell.icon().geometry().center();
    QProcess::execute("xdotool", {"mousemove", QString::number(onIcon.x()),
                                  QString::number(onIcon.y()), "click", "--repeat", "2", "1"});
    // The shell turns a single click into 515 as well, so two clicks may bring more than one
    // report. Waiting for the first is enough, and only that one is looked at.
    QTRY_VERIFY_WITH_TIMEOUT(!doubleClicks.isEmpty(), 20000);
    // Button 1 is the left one, and the id is the control's 0.
    QCOMPARE(doubleClicks.first().at(0).toInt(), 1);
    QCOMPARE(doubleClicks.first().at(1).toInt(), 0);

    control.setInTray(false);
    QVERIFY(!shell.icon().isVisible());
}

// With Qt Widgets linked the macro creates a QApplication, which the control as a widget needs.
// The moc file is included below because a class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_MAIN(TestTrayControl)
#include "test_traycontrol.moc"
