// Options and commands: stored values, the folder chooser, and the four command buttons.

#include "apptitle.h"
#include "errorreport.h"
#include "exchangefiles.h"
#include "fakefolderchooser.h"
#include "frontendfixture.h"
#include "mainwindow.h"
#include "product.h"
#include "settingsstore.h"
#include "settingstable.h"
#include "testregistry.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::frontend;
using namespace corvanta::test;

namespace {

// Passed as the default when a key is read, so a key never written can't be mistaken for one
// stored as an empty text. In the captions test the same value, in the "stored" column, means that
// nothing is written before the window is made.
const QString kAbsent = QStringLiteral("<absent>");
// Compared whole in sampleFolder, so changing a single character of the window's question fails
// its rows.
const QString kSampleQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");
// Expected as the last box of the sample command whatever the answer was, with an OK button alone.
const QString kTurnOnHint =
    QStringLiteral("You may need to click 'Turn On' if you haven't already.");

} // namespace

class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again for each data row, so no row sees the
    // boxes, launches or chooser answers of the row before it.
    void init()
    {
        m_fx = std::make_unique<FrontendFixture>();
        m_chooser = std::make_unique<QueuedFolderChooser>();
    }
    void cleanup()
    {
        // The window goes first: it was given a bare pointer to the chooser and services taken
        // from the fixture, so both must outlive it. A test that made no window leaves m_form
        // null, and resetting that does nothing.
        m_form.reset();
        m_chooser.reset();
        m_fx.reset();
    }

    // Each option control stores its shown value the moment it changes.
    void optionsAreStoredAsTheyChange_data()
    {
        // "checked" is the state after one click, so for a check box it also fixes the starting
        // state: "subfolders off" expects false and therefore needs a box that starts ticked,
        // while "start in tray on" needs one that starts clear.
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        // The stored forms differ by key: a number for the extraction choice, 0 or 1 for
        // subfolders, On or Off for the tray start, a word for the kinds. A new row has to use the
        // form of its own key.
        QTest::newRow("Option2") << "Option2" << true << settings::kOption.key << "2";
        QTest::newRow("subfolders off")
            << "IncludeSubDirCheck" << false << settings::kSub.key << "0";
        QTest::newRow("start in tray on") << "Check8" << true << settings::kMinimized.key << "On";
        QTest::newRow("ZIP only") << "ZipOnlyCheck" << true << settings::kTypes.key << "zip";
    }
    void optionsAreStoredAsTheyChange()
    {
        QFETCH(QString, control);
        QFETCH(bool, checked);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        makeForm();
        auto* button = m_form->findChild<QAbstractButton*>(control);
        QVERIFY(button);
        // click() toggles the button and emits its signals as a user's click would; setChecked()
        // would not emit clicked().
        button->click();
        QCOMPARE(button->isChecked(), checked);
        // Read with kAbsent as the default, so a control that stores nothing fails here with
        // "<absent>" in the message.
        QCOMPARE(m_fx->settings().value(key, kAbsent), stored);
        // What is watched follows the box at once (the watcher restarts when on).
        if (control == QLatin1String("ZipOnlyCheck"))
            QCOMPARE(m_form->monitor()->watchedKinds(), WatchedKinds::ZipOnly);

        // And back: the other value is stored just the same.
        if (control == QLatin1String("Option2")) {
            // Clicking a checked radio button again leaves it checked, so the way back from
            // Option2 is to click its neighbour. The check boxes below simply take a second click.
            findControl<QRadioButton>(*m_form, "Option1")->click();
            QCOMPARE(m_fx->settings().value(key), QStringLiteral("1"));
        } else {
            button->click();
            // The value expected once the box is back where it started: "1" for subfolders, "all"
            // for the kinds, and "Off" for what remains, which is the tray start. A new row with
            // another pair of values needs a branch of its own here.
            const QString other = key == settings::kSub.key     ? QStringLiteral("1")
                                  : key == settings::kTypes.key ? QStringLiteral("all")
                                                                : QStringLiteral("Off");
            QCOMPARE(m_fx->settings().value(key), other);
        }
        QCOMPARE(m_fx->messageBoxes.shown.size(), 0);
    }

    // The captions that name ZIP are the design's while ZIP archives alone are watched and say
    // "archives" while every kind is, following the box both ways; each fits its control.
    void captionsNameWhatIsWatched_data()
    {
        // The two rows start from opposite sides: a stored "zip" gives a ticked box, an absent key
        // a clear one. Each row then passes through both sets of captions.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("zipOnlyAtStart");
        QTest::newRow("Types zip") << "zip" << true;
        QTest::newRow("Types absent") << kAbsent << false;
    }
    void captionsNameWhatIsWatched()
    {
        QFETCH(QString, stored);
        QFETCH(bool, zipOnlyAtStart);
        // Must come before makeForm, since the state checked first is the one the window takes
        // from the store at its start.
        if (stored != kAbsent)
            m_fx->settings().setValue(settings::kTypes.key, stored);
        makeForm();
        const QStringList design{
            QStringLiteral("Monitor this folder for incoming zip files"),
            QStringLiteral("Extract zip to new subfolder within monitored folder"),
            QStringLiteral("Extract zip within monitored folder")};
        const QStringList everyKind{
            QStringLiteral("Monitor this folder for incoming archives"),
            QStringLiteral("Extract archives to new subfolder within monitored folder"),
            QStringLiteral("Extract archives within monitored folder")};
        auto* frame = findControl<QGroupBox>(*m_form, "Frame2");
        auto* newSubfolder = findControl<QRadioButton>(*m_form, "Option1");
        auto* inFolder = findControl<QRadioButton>(*m_form, "Option2");
        // Each caption as shown, marked when its control is too narrow to show it whole.
        auto shown = [&] {
            // Returns the plain caption when it fits and "cut off: " plus the caption when it does
            // not, so a control that is too narrow fails the same comparison as a wrong text and
            // the message shows which. The text is copied first because remove() changes the
            // string in place; the ampersands dropped are only shortcut markers.
            auto caption = [](const QString& text, const QWidget* control, int needed) {
                return (needed <= control->width() ? QString() : QStringLiteral("cut off: ")) +
                       QString(text).remove(u'&');
            };
            // A group box takes its title's width into its minimum size hint, while a radio
            // button's size hint covers both its indicator and its text, hence the two different
            // measures.
            return QStringList{
                caption(frame->title(), frame, frame->minimumSizeHint().width()),
                caption(newSubfolder->text(), newSubfolder, newSubfolder->sizeHint().width()),
                caption(inFolder->text(), inFolder, inFolder->sizeHint().width())};
        };
        auto* zipOnly = findControl<QCheckBox>(*m_form, "ZipOnlyCheck");
        QCOMPARE(zipOnly->isChecked(), zipOnlyAtStart);
        QCOMPARE(shown(), zipOnlyAtStart ? design : everyKind);
        // With "zip" stored, the captions go design, every kind, design; with the key absent they
        // go every kind, design, every kind. The second click shows that the change works in both
        // directions within one window.
        zipOnly->click();
        QCOMPARE(shown(), zipOnlyAtStart ? everyKind : design);
        zipOnly->click();
        QCOMPARE(shown(), zipOnlyAtStart ? design : everyKind);
    }

    // The third choice: "..." picks the folder (one inside the watched tree is refused with a
    // message and changes nothing), choosing it selects the option; the trash box is stored
    // too, and both come back at the next start.
    void anotherFolderAndTheTrashBox()
    {
        const QString watched = m_fx->makeWatchedFolder();
        // A sibling of the watched folder: for a watched /t/in this gives /t/out. It has to lie
        // outside the watched tree, or it would be refused like the "/sub" folder made on the next
        // line.
        const QString out = QFileInfo(watched).absolutePath() + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(out) && QDir().mkpath(watched + QStringLiteral("/sub")));
        m_fx->settings().setValue(settings::kFolders.key, watched);
        makeForm();
        auto* option = findControl<QRadioButton>(*m_form, "Option3");
        QCOMPARE(option->text().remove(u'&'), QStringLiteral("Extract into another folder:"));
        QVERIFY(!option->isChecked());
        QVERIFY(!findControl<QCheckBox>(*m_form, "TrashArchiveCheck")->isChecked());

        // First the refused choice. Beyond the message, the checks below make sure that the
        // option, the text box and the stored key are all left as they were.
        m_chooser->answers = {watched + QStringLiteral("/sub")};
        findControl<QPushButton>(*m_form, "PushButton7")->click();
        QCOMPARE(m_fx->messageBoxes.shown.size(), 1);
        QVERIFY2(m_fx->messageBoxes.shown[0].text.contains(QStringLiteral("lies inside the watched "
                                                                          "folder")),
                 qPrintable(m_fx->messageBoxes.shown[0].text));
        QVERIFY(!option->isChecked());
        QVERIFY(findControl<QLineEdit>(*m_form, "Text2")->text().isEmpty());
        // The key must be missing altogether, not merely empty, which only the kAbsent default can
        // tell apart.
        QCOMPARE(m_fx->settings().value(settings::kExtractIntoFolder.key, kAbsent), kAbsent);

        m_chooser->answers = {out};
        findControl<QPushButton>(*m_form, "PushButton7")->click();
        QVERIFY(option->isChecked());
        QCOMPARE(findControl<QLineEdit>(*m_form, "Text2")->text(), out);
        QCOMPARE(m_form->monitor()->extractionMode(), ExtractionMode::IntoOtherFolder);
        QCOMPARE(m_form->monitor()->otherFolder(), out);
        // The choice and the folder are two separate keys, which is why the end of this test can
        // expect the first to turn "Off" while the second keeps its path.
        QCOMPARE(m_fx->settings().value(settings::kExtractInto.key), QStringLiteral("On"));
        QCOMPARE(m_fx->settings().value(settings::kExtractIntoFolder.key), out);
        findControl<QCheckBox>(*m_form, "TrashArchiveCheck")->click();
        QVERIFY(m_form->monitor()->movesToTrash());
        QCOMPARE(m_fx->settings().value(settings::kTrashArchive.key), QStringLiteral("On"));

        // Dropped before makeForm, because assigning the new window there would build it while the
        // old one still existed. The fixture and its settings live on, so the second window starts
        // from what the first one stored.
        m_form.reset();
        makeForm();
        QVERIFY(findControl<QRadioButton>(*m_form, "Option3")->isChecked());
        QCOMPARE(findControl<QLineEdit>(*m_form, "Text2")->text(), out);
        QCOMPARE(m_form->monitor()->extractionMode(), ExtractionMode::IntoOtherFolder);
        QCOMPARE(m_form->monitor()->otherFolder(), out);
        QVERIFY(findControl<QCheckBox>(*m_form, "TrashArchiveCheck")->isChecked());
        QVERIFY(m_form->monitor()->movesToTrash());
        // Back to the first choice: "Option" still holds it, the other folder stays stored.
        findControl<QRadioButton>(*m_form, "Option1")->click();
        QCOMPARE(m_form->monitor()->extractionMode(), ExtractionMode::NewSubfolder);
        QCOMPARE(m_fx->settings().value(settings::kExtractInto.key), QStringLiteral("Off"));
        QCOMPARE(m_fx->settings().value(settings::kExtractIntoFolder.key), out);
        // Still the one refusal from the beginning: nothing after it, the restart included,
        // brought up a box.
        QCOMPARE(m_fx->messageBoxes.shown.size(), 1);
    }

    void folderBoxSelectsItsWholeTextOnFocus()
    {
        makeForm();
        // Without some text the comparison below would hold for two empty strings and prove
        // nothing.
        QVERIFY(!findControl<QLineEdit>(*m_form, "Text1")->text().isEmpty());
        findControl<QLineEdit>(*m_form, "Text1")->deselect();
        // The event is sent directly, so the test does not depend on the window being shown or
        // active. The reason matters: a QLineEdit selects its text by itself when focus comes by
        // Tab or a shortcut, but not for OtherFocusReason, so the selection must come from the
        // window's own handling.
        QFocusEvent focusIn(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(findControl<QLineEdit>(*m_form, "Text1"), &focusIn);
        QCOMPARE(findControl<QLineEdit>(*m_form, "Text1")->selectedText(),
                 findControl<QLineEdit>(*m_form, "Text1")->text());
        // selectionStart() is -1 when nothing is selected, so this also fails if there is no
        // selection at all.
        QCOMPARE(findControl<QLineEdit>(*m_form, "Text1")->selectionStart(), 0);
    }

    void folderChooser_data()
    {
        QTest::addColumn<QString>("answer"); // empty: cancelled
        QTest::addColumn<QString>("shownAfter");
        QTest::addColumn<QString>("storedAfter");
        // The store is made stale behind the window's back, so only a write shows.
        QTest::newRow("cancel changes nothing") << ""
                                                << "/shown"
                                                << "stale";
        QTest::newRow("another folder") << "/new place/in"
                                        << "/new place/in"
                                        << "/new place/in";
        // Picking the folder already shown must still write it: the stale value has to turn back
        // into "/shown", although the text box does not change.
        QTest::newRow("the shown folder is stored again") << "/shown"
                                                          << "/shown"
                                                          << "/shown";
    }
    void folderChooser()
    {
        QFETCH(QString, answer);
        QFETCH(QString, shownAfter);
        QFETCH(QString, storedAfter);
        // The order makes the test: the window reads "/shown" at its start, and only then is the
        // store changed. After a cancel the box shows "/shown" and the store still says "stale",
        // so a needless write would be noticed.
        m_fx->settings().setValue(settings::kFolders.key, QStringLiteral("/shown"));
        makeForm();
        m_fx->settings().setValue(settings::kFolders.key, QStringLiteral("stale"));
        m_chooser->answers = {answer};

        findControl<QPushButton>(*m_form, "PushButton1")->click();
        QCOMPARE(m_chooser->asked.size(), 1);
        QCOMPARE(m_chooser->asked[0].owner, m_form.get());
        QCOMPARE(m_chooser->asked[0].title, QStringLiteral("Select a folder"));
        // "/shown" does not exist: opened at its nearest existing parent.
        QCOMPARE(m_chooser->asked[0].current, QStringLiteral("/"));
        QCOMPARE(findControl<QLineEdit>(*m_form, "Text1")->text(), shownAfter);
        QCOMPARE(m_fx->settings().value(settings::kFolders.key), storedAfter);
        QCOMPARE(m_fx->messageBoxes.shown.size(), 0);
    }

    // The chooser opens where a folder exists, never in the working folder.
    void theChooserOpensWhereAFolderExists_data()
    {
        // Only values that begin with a slash are placed below the test's root. "in", the empty
        // text and "~" stay as they are, and "~" is turned into the home folder in the final
        // comparison.
        QTest::addColumn<QString>("shown");   // below the test's root
        QTest::addColumn<QString>("opensAt"); // below the test's root; "~" for the home folder
        QTest::newRow("the folder shown") << "/in"
                                          << "/in";
        QTest::newRow("a missing folder: its nearest parent") << "/in/gone/deeper"
                                                              << "/in";
        QTest::newRow("a relative text: home") << "in"
                                               << "~";
        QTest::newRow("nothing shown: home") << ""
                                             << "~";
    }
    void theChooserOpensWhereAFolderExists()
    {
        QFETCH(QString, shown);
        QFETCH(QString, opensAt);
        // Only "/in" is created, so for "/in/gone/deeper" two missing levels have to be climbed
        // before an existing folder is found.
        QVERIFY(QDir().mkpath(m_fx->root() + QStringLiteral("/in")));
        const auto underRoot = [&](const QString& path) {
            return path.startsWith(u'/') ? m_fx->root() + path : path;
        };
        m_fx->settings().setValue(settings::kFolders.key, underRoot(shown));
        makeForm();
        // The working folder holds a folder of the same name as the relative text.
        const QString working = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_fx->root()));
        // The working folder belongs to the whole process, and a failing QCOMPARE returns from the
        // function at once. The guard puts the old folder back on that path too, so later tests do
        // not run in this one's folder.
        const auto back = qScopeGuard([&] { QDir::setCurrent(working); });

        findControl<QPushButton>(*m_form, "PushButton1")->click();
        QCOMPARE(m_chooser->asked.size(), 1);
        QCOMPARE(m_chooser->asked[0].current,
                 opensAt == QStringLiteral("~") ? QDir::homePath() : underRoot(opensAt));
    }

    void viewLog_data()
    {
        QTest::addColumn<bool>("launchSucceeds");
        QTest::newRow("opens the log, written or not") << true;
        QTest::newRow("a failed launch is reported") << false;
    }
    void viewLog()
    {
        QFETCH(bool, launchSucceeds);
        makeForm();
        // Set before the click, as the launcher's answer decides whether a report follows.
        m_fx->launcher.succeeds = launchSucceeds;

        findControl<QPushButton>(*m_form, "PushButton4")->click();
        // Expected in both rows: the launcher records the address even when the launch fails. This
        // test never writes the log itself, so the command has to ask for it without the file
        // being put there first.
        QCOMPARE(m_fx->launcher.opened,
                 QList<QUrl>{QUrl::fromLocalFile(m_fx->tempPath(QStringLiteral("log.txt")))});
        const QStringList reports = m_fx->messageBoxes.errorReports();
        if (launchSucceeds) {
            QCOMPARE(reports, QStringList());
        } else {
            QCOMPARE(reports.size(), 1);
            // The launcher's reason is the description.
            QVERIFY2(reports[0].startsWith(
                         QStringLiteral("\"%1\" could not be opened: no program opens it in "
                                        "this test\r\n")
                             .arg(m_fx->tempPath(QStringLiteral("log.txt")))),
                     qPrintable(reports[0]));
            // The report must also name the command and the step that failed: 102 for this one,
            // 104 for the launch in sampleFolder.
            QVERIFY2(reports[0].contains(QStringLiteral("Form1.PushButton4_Click at line 102\r\r")),
                     qPrintable(reports[0]));
            QVERIFY(reports[0].contains(kSupportEmail));
        }
    }

    void clearListEmptiesOnlyTheList()
    {
        makeForm();
        const QString log = m_fx->tempPath(QStringLiteral("log.txt"));
        QVERIFY(writeAll(log, "/in/a.zip was unzipped at x\r\n"));
        // The rows go straight into the list instead of through the monitor, so the log holds just
        // the line written above. The tree takes ownership of the items, so the test does not
        // delete them.
        findControl<QTreeWidget>(*m_form, "ListView1")
            ->addTopLevelItem(new QTreeWidgetItem({QStringLiteral("/in/a.zip")}));
        findControl<QTreeWidget>(*m_form, "ListView1")
            ->addTopLevelItem(new QTreeWidgetItem({QStringLiteral("/in/b.zip")}));

        findControl<QPushButton>(*m_form, "PushButton6")->click();
        QCOMPARE(findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 0);
        findControl<QPushButton>(*m_form, "PushButton6")
            ->click(); // an empty list stays empty, quietly
        QCOMPARE(findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 0);
        // Compared byte for byte, line ending included, so rewriting or emptying the log would
        // show.
        QCOMPARE(readAll(log), QByteArray("/in/a.zip was unzipped at x\r\n"));
        QCOMPARE(m_fx->messageBoxes.shown.size(), 0);
    }

    void sampleFolder_data()
    {
        // "opened" tells whether the launcher is asked, not whether it succeeds: the last row has
        // it true with a failing launch. An "errorLabel" of 0 means that no report is expected.
        // The answer travels as an int and is cast back to a button when it is queued.
        QTest::addColumn<bool>("samplesExist");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("launchSucceeds");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<int>("errorLabel");
        QTest::newRow("yes opens the folder") << true << int(QMessageBox::Yes) << true << true << 0;
        QTest::newRow("no opens nothing") << true << int(QMessageBox::No) << true << false << 0;
        QTest::newRow("yes without the folder opens nothing")
            << false << int(QMessageBox::Yes) << true << false << 0;
        QTest::newRow("a failed launch is reported")
            << true << int(QMessageBox::Yes) << false << true << 104;
    }
    void sampleFolder()
    {
        QFETCH(bool, samplesExist);
        QFETCH(int, answer);
        QFETCH(bool, launchSucceeds);
        QFETCH(bool, opened);
        QFETCH(int, errorLabel);
        const QString samples = m_fx->applicationFolder + QStringLiteral("/Samples");
        if (samplesExist)
            QVERIFY(QDir().mkpath(samples));
        makeForm();
        m_fx->launcher.succeeds = launchSucceeds;
        // Queued before the click, because the command asks its question while the click is being
        // handled.
        m_fx->messageBoxes.answers = {QMessageBox::StandardButton(answer)};

        findControl<QPushButton>(*m_form, "PushButton5")->click();
        // The samples folder is shown and stored in every row, even after No and even when it does
        // not exist. The answer decides only about opening it.
        QCOMPARE(findControl<QLineEdit>(*m_form, "Text1")->text(), samples);
        QCOMPARE(m_fx->settings().value(settings::kFolders.key), samples);
        // The address ends in a slash, and QUrl treats one with and one without it as different,
        // so the slash is part of what is checked.
        QCOMPARE(m_fx->launcher.opened,
                 opened ? QList<QUrl>{QUrl::fromLocalFile(samples + u'/')} : QList<QUrl>{});

        // The question, any error report, then the hint: after Yes and after No.
        const auto& shown = m_fx->messageBoxes.shown;
        // Three boxes with a report, two without. If the count is wrong the test returns here,
        // before shown[1] is read further down.
        QCOMPARE(shown.size(), errorLabel ? 3 : 2);
        QCOMPARE(shown.first().text, kSampleQuestion);
        QCOMPARE(shown.first().buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(shown.first().icon, QMessageBox::NoIcon);
        QCOMPARE(shown.last().text, kTurnOnHint);
        QCOMPARE(shown.last().buttons, QMessageBox::Ok);
        // Only the question and the hint are held to the application title; a report between them
        // is checked by its text alone.
        for (const auto* box : {&shown.first(), &shown.last()})
            QCOMPARE(box->caption, applicationTitle());
        if (errorLabel)
            QVERIFY(shown[1].text.contains(
                QStringLiteral("Form1.PushButton5_Click at line %1\r\r").arg(errorLabel)));
    }

    void helpMessage()
    {
        makeForm();
        findControl<QPushButton>(*m_form, "PushButton2")->click();
        QCOMPARE(m_fx->messageBoxes.shown.size(), 1);
        const MessageBoxRequest& box = m_fx->messageBoxes.shown[0];
        QCOMPARE(box.caption, QStringLiteral("Corvanta Archive"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::Ok);
        // Paragraphs are separated by a doubled carriage return and the text has no line feed, so
        // the split gives exactly two parts: the instructions and the support address.
        const QStringList paragraphs = box.text.split(QStringLiteral("\r\r"));
        QCOMPARE(paragraphs.size(), 2);
        QVERIFY(!box.text.contains(u'\n'));
        // On using the program: the folder, the switch, where the files go, the log; then
        // the home page. Nothing about a runtime to install.
        for (const QString& part :
             {QStringLiteral("\"Turn On\""), QStringLiteral("\"Extraction Options\""),
              QStringLiteral("new subfolder"), QStringLiteral("\"View Log\"")})
            QVERIFY2(paragraphs[0].contains(part), qPrintable(paragraphs[0]));
        // The leading space makes sure that the address stands as a word of its own, and endsWith
        // that nothing, not even a full stop, follows it.
        QVERIFY2(paragraphs[0].endsWith(u' ' + kHomePageUrl), qPrintable(paragraphs[0]));
        QVERIFY(!paragraphs[0].contains(QStringLiteral(".NET")));
        QVERIFY(!paragraphs[0].contains(QStringLiteral("Windows")));
        QCOMPARE(paragraphs[1], QStringLiteral("Please email ") + kSupportEmail +
                                    QStringLiteral(" if you have any questions or have any "
                                                   "suggestions."));
    }

    // The sample command works out of the box: the build puts sound archives beside the program.
    void builtSamplesAreSoundArchives()
    {
        const QDir samples(QCoreApplication::applicationDirPath() + QStringLiteral("/Samples"));
        const QStringList archives = samples.entryList({QStringLiteral("*.zip")}, QDir::Files);
        // Also guards the loop below, which would pass without testing anything if the folder were
        // missing or empty.
        QVERIFY2(archives.size() >= 2, qPrintable(archives.join(u',')));
        const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
        if (unzip.isEmpty())
            QSKIP("unzip is not installed to test the archives");
        for (const QString& archive : archives) {
            QProcess test;
            // With -t unzip reads every entry and checks it against its checksum without writing
            // files; -q keeps the output short.
            test.start(unzip, {QStringLiteral("-tq"), samples.filePath(archive)});
            // False after 60 seconds and also when the program could not be started, so neither
            // case passes for a sound archive.
            QVERIFY(test.waitForFinished(60000));
            // The exit code means something only after a normal exit, so a crash is ruled out
            // first. On failure the message carries the archive's name and what unzip printed.
            QVERIFY2(test.exitStatus() == QProcess::NormalExit && test.exitCode() == 0,
                     qPrintable(archive + u' ' + QString::fromUtf8(test.readAll())));
        }
    }

private:
    // Call it after the settings and folders a test needs are in place. The fixture's services are
    // used as they are except for the folder chooser, which is replaced by the queued one so that
    // no dialog opens and the answers come from the test.
    void makeForm()
    {
        MainWindowServices services = m_fx->services();
        services.folderChooser = m_chooser.get();
        m_form = std::make_unique<MainWindow>(services);
    }

    // Members are destroyed in reverse order, so the window goes before the chooser and the
    // fixture here too, the same order that cleanup keeps.
    std::unique_ptr<FrontendFixture> m_fx;
    std::unique_ptr<QueuedFolderChooser> m_chooser;
    std::unique_ptr<MainWindow> m_form;
};

// The class is declared in a source file and uses Q_OBJECT, so the code moc generates for it has
// to be included below, after the class is complete.
CORVANTA_TEST_CLASS(TestOptions)
#include "test_options.moc"
