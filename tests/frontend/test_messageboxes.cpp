// Error reports as the window shows them: the trap's report in a warning box with OK alone.

#include "errortrap.h"
#include "fakes.h"
#include "runtimeerror.h"
#include "testregistry.h"

#include <QTest>
#include <stdexcept>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

class TestMessageBoxes : public QObject
{
    Q_OBJECT

private slots:
    // Whatever failed, the box is the same kind; caption and text are the report's own.
    void errorReportIsAWarningWithOkAlone()
    {
        RecordingMessageBoxes boxes;
        ErrorTrap trap(boxes, QStringLiteral("PushButton3_Click"), ErrorReportForm::Short);
        QVERIFY(!trap.step(110, [] { throw RuntimeError(QStringLiteral("Permission denied")); }));
        QVERIFY(!trap.step(112, [] { throw std::runtime_error("Disk full"); }));
        QVERIFY(!trap.step(114, [] { throw 42; }));

        QCOMPARE(boxes.shown.size(), 3);
        for (const auto& box : boxes.shown) {
            QCOMPARE(box.caption, QStringLiteral("Application Error"));
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
        QCOMPARE(
            boxes.shown[0].text,
            QStringLiteral("Permission denied\r\nin Corvanta2016/11/03.Form1.PushButton3_Click "
                           "at line 110"));
        QCOMPARE(boxes.errorReports().size(), 3);
    }
};

CORVANTA_TEST_CLASS(TestMessageBoxes)
#include "test_messageboxes.moc"
