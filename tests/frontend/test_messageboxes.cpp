// Error reports as the window shows them: the trap's report in a warning box with OK alone.

#include "errortrap.h"
#include "fakes.h"
#include "runtimeerror.h"
#include "testregistry.h"

#include <QAbstractButton>
#include <QApplication>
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

    // The real error report box holds nothing up: it is open, not modal, and shows once per
    // cause until it is closed.
    void theErrorReportBoxIsNotModal()
    {
        QWidget window;
        window.show();
        frontend::QtMessageBoxes boxes(&window);
        const QString text =
            errorReportText(QStringLiteral("Read-only file system"), QStringLiteral("UnzipFile"),
                            110, ErrorReportForm::Full);
        boxes.showErrorReport(kErrorReportCaption, text);
        boxes.showErrorReport(kErrorReportCaption, text);
        const QList<QMessageBox*> open = window.findChildren<QMessageBox*>();
        QCOMPARE(open.size(), 1);
        QVERIFY(open.at(0)->isVisible());
        QCOMPARE(open.at(0)->windowModality(), Qt::NonModal);
        QCOMPARE(open.at(0)->icon(), QMessageBox::Warning);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        open.at(0)->button(QMessageBox::Ok)->click();
        QTRY_COMPARE(window.findChildren<QMessageBox*>().size(), 0);
        boxes.showErrorReport(kErrorReportCaption, text);
        QCOMPARE(window.findChildren<QMessageBox*>().size(), 1);
        boxes.dismissAll();
        QTRY_COMPARE(window.findChildren<QMessageBox*>().size(), 0);
    }
};

CORVANTA_TEST_CLASS(TestMessageBoxes)
#include "test_messageboxes.moc"
