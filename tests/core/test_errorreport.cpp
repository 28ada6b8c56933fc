// The error report of trapping handlers: its text, and what the trap hands to its sink.

#include "errorreport.h"
#include "errortrap.h"
#include "recordingerrorreportsink.h"
#include "runtimeerror.h"
#include "testregistry.h"

#include <QDateTime>
#include <QTest>
#include <stdexcept>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

class TestErrorReport : public QObject
{
    Q_OBJECT

private slots:
    void texts_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full") << int(ErrorReportForm::Full)
                              << "Path not found\r\nin Corvanta2016/11/03.Form1.UnzipFile at line "
                                 "104\r\rPlease email screenshot of this message to "
                                 "support@pelmorin.com";
        QTest::newRow("short (monitor switch)")
            << int(ErrorReportForm::Short)
            << "Path not found\r\nin Corvanta2016/11/03.Form1.UnzipFile at line 104";
    }
    void texts()
    {
        QFETCH(int, form);
        QTEST(errorReportText(QStringLiteral("Path not found"), QStringLiteral("UnzipFile"), 104,
                              ErrorReportForm(form)),
              "expected");
    }

    void failingStepIsReportedAndTheHandlerGoesOn()
    {
        RecordingErrorReportSink sink;
        ErrorTrap trap(sink, QStringLiteral("PushButton3_Click"), ErrorReportForm::Short);
        // Collects the steps whose code was entered, to show that those after a failure still run.
        QStringList ran;
        // The number given to a step is the line its report names; true means that the code ended
        // without an exception.
        QVERIFY(trap.step(100, [&] { ran << "100"; }));
        // Step 110 notes itself before it throws, so it appears in the list although it failed.
        QVERIFY(!trap.step(110, [&] {
            ran << "110";
            throw RuntimeError(QStringLiteral("Permission denied"));
        }));
        QVERIFY(!trap.step(112, [] { throw std::runtime_error("Disk full"); }));
        // Not derived from std::exception, so it carries no text; it must be caught and reported
        // all the same.
        QVERIFY(!trap.step(114, [] { throw 42; }));
        QVERIFY(trap.step(116, [&] { ran << "116"; }));

        QCOMPARE(ran, (QStringList{"100", "110", "116"}));
        // Steps 110, 112 and 114 failed, and each left one report in the sink, in that order.
        QCOMPARE(trap.failures(), 3);
        QCOMPARE(sink.reports.size(), 3);
        for (const auto& report : sink.reports)
            QCOMPARE(report.caption, QStringLiteral("Application Error"));
        QCOMPARE(
            sink.reports[0].text,
            QStringLiteral("Permission denied\r\nin Corvanta2016/11/03.Form1.PushButton3_Click "
                           "at line 110"));
        QVERIFY(sink.reports[1].text.startsWith(QStringLiteral("Disk full\r\n")));
        QVERIFY(sink.reports[2].text.endsWith(QStringLiteral("at line 114")));
    }

    // While a statement's report is open, more of it are log lines, not boxes; another
    // statement's is shown; once closed, the next is shown again.
    void oneBoxAtATimeForOneCause()
    {
        RecordingErrorReportSink boxes;
        ErrorReportGate gate(boxes);
        QStringList logged;
        gate.setLogLine([&](const QString& line) { logged << line; },
                        [] { return QDateTime(QDate(2027, 1, 4), QTime(10, 0)); });
        const auto report = [](const QString& folder, int label) {
            return errorReportText(
                QStringLiteral("cannot create the folder \"%1\" (Read-only file system)")
                    .arg(folder),
                QStringLiteral("UnzipFile"), label, ErrorReportForm::Full);
        };
        gate.showErrorReport(kErrorReportCaption, report(QStringLiteral("/ro/a"), 110));
        gate.showErrorReport(kErrorReportCaption, report(QStringLiteral("/ro/b"), 110));
        gate.showErrorReport(kErrorReportCaption, report(QStringLiteral("/ro/c"), 110));
        gate.showErrorReport(kErrorReportCaption, report(QStringLiteral("/ro/c"), 118));
        QCOMPARE(boxes.reports.size(), 2);
        QCOMPARE(boxes.reports[1].text, report(QStringLiteral("/ro/c"), 118));
        QCOMPARE(logged.size(), 2);
        QVERIFY2(logged[0].contains(QStringLiteral(
                     ": cannot create the folder \"/ro/b\" (Read-only file system), in "
                     "Corvanta2016/11/03.Form1.UnzipFile at line 110")),
                 qPrintable(logged[0]));
        QVERIFY(logged[0].startsWith(QStringLiteral("Application Error at ")));
        QVERIFY(!logged[0].contains(u'\r'));

        QVERIFY(gate.isOpen(report(QStringLiteral("/ro/x"), 110)));
        gate.closed(report(QStringLiteral("/ro/a"), 110));
        QVERIFY(!gate.isOpen(report(QStringLiteral("/ro/x"), 110)));
        gate.showErrorReport(kErrorReportCaption, report(QStringLiteral("/ro/d"), 110));
        QCOMPARE(boxes.reports.size(), 3);
        QCOMPARE(logged.size(), 2);
    }

    void locationOfBothForms()
    {
        for (const auto form : {ErrorReportForm::Full, ErrorReportForm::Short})
            QCOMPARE(errorReportLocation(errorReportText(QStringLiteral("Disk full"),
                                                         QStringLiteral("PushButton3_Click"), 120,
                                                         form)),
                     QStringLiteral("in Corvanta2016/11/03.Form1.PushButton3_Click at line 120"));
    }
};

CORVANTA_TEST_CLASS(TestErrorReport)
#include "test_errorreport.moc"
