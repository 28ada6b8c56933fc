// The look: design colours and fonts, cursor files, the pointer rules and the optional skin.

#include "cursorfile.h"
#include "frontendfixture.h"
#include "mainwindow.h"
#include "product.h"
#include "skinframework.h"
#include "testregistry.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QImageWriter>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <QtEndian>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::frontend;
using namespace corvanta::test;

namespace {

// The frames, check boxes and option buttons: the controls that show the window's face.
QList<QWidget*> framesAndOptions(const QWidget& form)
{
    // Kept in one place because two tests use it: designColoursAndFonts expects white behind these
    // controls, skin expects either white or the application's button face, depending on the skin
    // file.
    QList<QWidget*> controls;
    for (const char* frame : {"Frame1", "Frame2", "Frame3"})
        controls << findControl<QGroupBox>(form, frame);
    for (const char* box : {"Check5", "Check8", "IncludeSubDirCheck"})
        controls << findControl<QCheckBox>(form, box);
    for (const char* option : {"Option1", "Option2"})
        controls << findControl<QRadioButton>(form, option);
    return controls;
}

// A cursor file of `size` pixels with the given hot spot; type 1 makes it an icon instead.
QByteArray makeCursor(QPoint hotSpot, int size = 32, quint16 type = 2)
{
    // A QImage made from a size alone holds undefined pixels, so it is filled before it is
    // written.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The ico writer produces an icon; the three writes further down turn it into a cursor. If it
    // cannot write, the empty array returned stands for failure.
    QImageWriter writer(&buffer, "ico");
    if (!writer.write(image))
        return {};
    QByteArray bytes = buffer.data();
    // The header is 6 bytes with the type at offset 2, and the first directory entry starts at 6.
    // Its fields at offsets 10 and 12 are planes and bit count in an icon, but the hot spot in a
    // cursor. makeCursor({12, 5}) therefore stores 2 at byte 2, 12 at byte 10 and 5 at byte 12,
    // all little-endian.
    qToLittleEndian<quint16>(type, bytes.data() + 2);
    qToLittleEndian<quint16>(quint16(hotSpot.x()), bytes.data() + 10);
    qToLittleEndian<quint16>(quint16(hotSpot.y()), bytes.data() + 12);
    return bytes;
}

// Must differ from (12, 5), the hot spot of the built-in hand, because pointerKind tells bitmap
// pointers apart by the hot spot alone.
const QPoint kCustomHotSpot(3, 7);

QString pointerKind(const QCursor& pointer)
{
    // Turns a pointer into the words used in the pointerRules table, so that a failed comparison
    // prints something readable.
    switch (pointer.shape()) {
    case Qt::ArrowCursor:
        return QStringLiteral("arrow");
    case Qt::WaitCursor:
        return QStringLiteral("busy");
    case Qt::BitmapCursor:
        // Every bitmap cursor has the same shape value, so the hot spot decides. The built-in hand
        // with (12, 5) would come out as "other bitmap".
        return pointer.hotSpot() == kCustomHotSpot ? QStringLiteral("custom")
                                                   : QStringLiteral("other bitmap");
    default:
        return QStringLiteral("shape %1").arg(int(pointer.shape()));
    }
}

// A point on the widget's own surface, clear of its child controls.
QPoint ownSurfacePoint(const QWidget* widget)
{
    // Searches from the bottom right corner, 3 pixels in, going left in steps of 7 and then up one
    // row at a time. With a width of 100 it tries x = 97, 90, 83 and so on down to 6. The first
    // point where childAt finds no child is taken.
    for (int y = widget->height() - 3; y > 0; --y)
        for (int x = widget->width() - 3; x > 0; x -= 7)
            if (!widget->childAt(x, y))
                return {x, y};
    // Lies outside any widget's rectangle, so the caller's rect().contains check fails instead of
    // sending a move to a covered point.
    return {-1, -1};
}

QColor buttonFace()
{
    // Read from the application palette at each call, not fixed, so the expected colour follows
    // whatever style the test runs under.
    return QApplication::palette().color(QPalette::Button);
}

} // namespace

// Each test function, and each row of a data table, runs between its own init and cleanup. The
// forms are locals of the test functions, so they are destroyed before cleanup drops the fixture
// that made them.
class TestLook : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fx = std::make_unique<FrontendFixture>(); }
    void cleanup() { m_fx.reset(); }

    void designColoursAndFonts()
    {
        // No skin file has been written here, so the form shows its plain design colours.
        const auto form = m_fx->makeForm();
        QCOMPARE(form->palette().color(QPalette::Window), QColor(Qt::white));
        QVERIFY(form->autoFillBackground());

        // "Arial" resolves to itself or a font with its metrics.
        const QString family = QFontInfo(form->font()).family();
        // QFontInfo gives the font actually used, while QFont gives the one asked for. The
        // installed font may vary between machines, which is why three families are accepted here;
        // the buttons below are checked for the requested name instead.
        QVERIFY2(QStringList({"Arial", "Liberation Sans", "Arimo"}).contains(family),
                 qPrintable(family));
        QCOMPARE(form->font().pointSizeF(), 9.0);
        QVERIFY(form->font().bold());
        const QList<QWidget*> surfaces = framesAndOptions(*form)
                                         << findControl<QLineEdit>(*form, "Text1");
        // Comparing with the form's whole font covers family, size and weight at once, and the
        // form's own values have just been checked.
        for (const QWidget* control : surfaces) {
            QCOMPARE(control->font(), form->font());
            QCOMPARE(control->palette().color(QPalette::Window), QColor(Qt::white));
        }
        QCOMPARE(findControl<QCheckBox>(*form, "IncludeSubDirCheck")
                     ->palette()
                     .color(QPalette::WindowText),
                 QColor(Qt::black));

        // Only the button's background is white; its text colours are expected to be the
        // application's, so they are looked up and not written out.
        const QColor buttonText = QApplication::palette().color(QPalette::ButtonText);
        for (const QPushButton* button : form->findChildren<QPushButton*>()) {
            QCOMPARE(button->font().family(), QStringLiteral("Arial"));
            // 11.25 points make 15 pixels at 96 dpi (11.25 * 96 / 72).
            QCOMPARE(button->font().pointSizeF(), 11.25);
            QVERIFY(button->font().bold());
            QCOMPARE(button->palette().color(QPalette::Button), QColor(Qt::white));
            QCOMPARE(button->palette().color(QPalette::ButtonText), buttonText);
            // Disabled, the caption greys out like any other button's.
            QCOMPARE(button->palette().color(QPalette::Disabled, QPalette::ButtonText),
                     QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText));
        }
        // Gives the disabled check in the loop its meaning: if both colours were equal, a button
        // that never greys out would pass it.
        QVERIFY(QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText) !=
                buttonText);
        // The loop over the buttons would also pass with an empty list; the count shows that it
        // had seven to check.
        QCOMPARE(form->findChildren<QPushButton*>().size(), 7);

        // The subfolder box's own hand, carried inside the program.
        const QCursor hand = findControl<QCheckBox>(*form, "IncludeSubDirCheck")->cursor();
        // A bitmap shape shows that the box has a picture of its own; hot spot and size then
        // identify it. pointerRules checks later that moves elsewhere leave it alone.
        QCOMPARE(hand.shape(), Qt::BitmapCursor);
        QCOMPARE(hand.hotSpot(), QPoint(12, 5));
        QCOMPARE(hand.pixmap().size(), QSize(32, 32));
    }

    void cursorFile_data()
    {
        QTest::addColumn<QString>("path"); // a name in the application folder, or a fixed path
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QPoint>("hotSpot"); // (-1, -1): cannot be loaded
        // The first two rows differ only in the hot spot, so a loader that returned a fixed one
        // would fail.
        QTest::newRow("fingertip") << "a.cur" << makeCursor({12, 5}) << QPoint(12, 5);
        QTest::newRow("another hot spot") << "a.cur" << makeCursor({30, 1}) << QPoint(30, 1);
        // In a 16 pixel picture the coordinates run from 0 to 15, so (15, 15) is the last hot spot
        // still on it.
        QTest::newRow("16 pixels") << "a.cur" << makeCursor({15, 15}, 16) << QPoint(15, 15);
        QTest::newRow("shipped HAND-M.CUR")
            << CORVANTA_SHIPPED_CURSOR << QByteArray() << QPoint(12, 5);
        QTest::newRow("built-in hand") << ":/cursors/hand.cur" << QByteArray() << QPoint(12, 5);
        // Same bytes as the first row except for the type field, so the type alone has to cause
        // the refusal.
        QTest::newRow("an icon") << "a.cur" << makeCursor({12, 5}, 32, 1) << QPoint(-1, -1);
        // 40 bytes hold the 6 byte header, the 16 byte directory entry and just 18 bytes of the
        // picture.
        QTest::newRow("cut short") << "a.cur" << makeCursor({12, 5}).left(40) << QPoint(-1, -1);
        // x runs from 0 to 31 in a 32 pixel picture, so 32 is the first value that falls off it.
        QTest::newRow("hot spot off the picture")
            << "a.cur" << makeCursor({32, 5}) << QPoint(-1, -1);
        QTest::newRow("missing") << "missing.cur" << QByteArray() << QPoint(-1, -1);
    }
    void cursorFile()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        QFETCH(QPoint, hotSpot);
        // Paths with a slash, such as the resource path, are used as they are. For a bare name the
        // file is written first, except when the content is empty: that is how the "missing" row
        // gets a path with nothing behind it.
        if (!path.contains(u'/')) {
            path = m_fx->applicationFolder + u'/' + path;
            if (!content.isEmpty())
                QVERIFY(writeAll(path, content));
        }
        if (hotSpot == QPoint(-1, -1)) {
            // Passes for std::exception and whatever derives from it. The return after it keeps
            // the rows that must fail away from the plain load below, where the exception would
            // leave the test function.
            QVERIFY_THROWS_EXCEPTION(std::exception, loadCursorFile(path));
            return;
        }
        const QCursor pointer = loadCursorFile(path);
        QCOMPARE(pointer.shape(), Qt::BitmapCursor);
        QCOMPARE(pointer.hotSpot(), hotSpot);
    }

    void pointerRules_data()
    {
        // "before" is the window's pointer ahead of the move, "over" the control the mouse moves
        // across, and "after" the window's pointer expected then.
        QTest::addColumn<bool>("cursorFile");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("over");
        QTest::addColumn<QString>("after");
        for (const char* button : {"PushButton1", "PushButton2", "PushButton3", "PushButton4",
                                   "PushButton5", "PushButton6"})
            QTest::addRow("%s: hand", button) << true << "arrow" << button << "custom";
        // These rows start from the custom pointer, because starting from the arrow would not show
        // whether the move had set it.
        for (const char* plain :
             {"Form1", "Frame1", "Frame2", "Frame3", "Text1", "IncludeSubDirCheck", "ListView1"})
            QTest::addRow("%s: arrow", plain) << true << "custom" << plain << "arrow";
        // Controls without a handler leave the pointer as it was.
        for (const char* quiet : {"Check5", "Check8", "Option1", "Option2"})
            QTest::addRow("%s: unchanged", quiet) << true << "custom" << quiet << "custom";
        // Without the file there is no custom pointer to switch to, so a button leaves the arrow.
        QTest::newRow("no HAND-M.CUR: arrow over a button") << false << "arrow"
                                                            << "PushButton2"
                                                            << "arrow";
        // A busy pointer wins over both rules: neither the hand of a button nor the arrow of the
        // window replaces it.
        QTest::newRow("busy over a button") << true << "busy"
                                            << "PushButton2"
                                            << "busy";
        QTest::newRow("busy over the window") << true << "busy"
                                              << "Form1"
                                              << "busy";
    }
    void pointerRules()
    {
        QFETCH(bool, cursorFile);
        QFETCH(QString, before);
        QFETCH(QString, over);
        QFETCH(QString, after);
        // Written before the form is made, since customCursor is already expected to be filled
        // right after makeForm.
        if (cursorFile)
            QVERIFY(writeAll(m_fx->applicationFolder + QStringLiteral("/HAND-M.CUR"),
                             makeCursor(kCustomHotSpot)));
        const auto form = m_fx->makeForm();
        // Also guards the dereference below: each row that starts with "custom" has the cursor
        // file, so the optional holds a value there.
        QCOMPARE(form->customCursor().has_value(), cursorFile);
        form->show();
        // The points used below depend on the sizes and positions the controls have once the
        // window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(pointerKind(form->cursor()), QStringLiteral("arrow"));

        if (before == QLatin1String("custom"))
            form->setCursor(*form->customCursor());
        else if (before == QLatin1String("busy"))
            form->setCursor(Qt::WaitCursor);

        // findChild searches below the form and so cannot return the form itself. For the list,
        // the viewport is the widget that receives mouse moves, not the list around it.
        QWidget* target = over == QLatin1String("Form1") ? form.get()
                          : over == QLatin1String("ListView1")
                              ? findControl<QTreeWidget>(*form, "ListView1")->viewport()
                              : form->findChild<QWidget*>(over);
        QVERIFY(target);
        // The window and the frames contain other controls, and their centre may lie under one of
        // them, so a free point is searched for. The other controls can use their centre.
        const bool surface = over == QLatin1String("Form1") || over.startsWith(u"Frame");
        const QPoint at = surface ? ownSurfacePoint(target) : target->rect().center();
        QVERIFY(target->rect().contains(at));
        // Sent through the application, so a control that ignores the move hands it on to
        // its parent, as on a screen.
        QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // sendEvent returns only after the event has been handled, so the pointer can be read at
        // once.
        QApplication::sendEvent(target, &move);
        // Read from the window even when the mouse is over a button: the handlers set the window's
        // pointer, not the control's.
        QCOMPARE(pointerKind(form->cursor()), after);
        QCOMPARE(findControl<QCheckBox>(*form, "IncludeSubDirCheck")->cursor().hotSpot(),
                 QPoint(12, 5));
    }

    void skin_data()
    {
        // faceColour and applied are separate because a file that is refused still changes the
        // surfaces to the button face; only the style sheet is left out, and an error is reported.
        QTest::addColumn<QString>("kind"); // none, file, folder
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("faceColour");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<bool>("reported");
        const QByteArray sheet = "QPushButton { color: rgb(1, 2, 3); }\n";
        QTest::newRow("no folder x") << "none" << QByteArray() << false << false << false;
        QTest::newRow("skin file") << "file" << sheet << true << true << false;
        // An empty file counts as a valid skin: it is applied as an empty style sheet and nothing
        // is reported.
        QTest::newRow("empty skin file") << "file" << QByteArray() << true << true << false;
        QTest::newRow("folder named o.cjs") << "folder" << QByteArray() << false << false << false;
        // The length is passed because the data contains a zero byte, which would otherwise end
        // the array after three bytes.
        QTest::newRow("binary file")
            << "file" << QByteArray("\x4d\x5a\x90\x00\x03\xff\xfe", 7) << true << false << true;
        QTest::newRow("no style sheet")
            << "file" << QByteArray("QPushButton { color: ") << true << false << true;
    }
    void skin()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(bool, faceColour);
        QFETCH(bool, applied);
        QFETCH(bool, reported);
        const QString skin = m_fx->applicationFolder + QStringLiteral("/x/o.cjs");
        if (kind == QLatin1String("file")) {
            QVERIFY(QDir().mkpath(m_fx->applicationFolder + QStringLiteral("/x")));
            QVERIFY(writeAll(skin, content));
        } else if (kind == QLatin1String("folder")) {
            // Creates x and, inside it, a folder bearing the skin file's name; the form has to
            // treat this like no skin at all.
            QVERIFY(QDir().mkpath(skin));
        }

        // The skin must be in place by now: everything checked below is already settled when
        // makeForm returns.
        const auto form = m_fx->makeForm();
        const QColor background = faceColour ? buttonFace() : QColor(Qt::white);
        const QList<QWidget*> surfaces = QList<QWidget*>{form.get()} << framesAndOptions(*form);
        for (const QWidget* surface : surfaces)
            QCOMPARE(surface->palette().color(QPalette::Window), background);
        // Push buttons are left alone.
        QCOMPARE(findControl<QPushButton>(*form, "PushButton2")->palette().color(QPalette::Button),
                 QColor(Qt::white));

        QCOMPARE(findControl<SkinFramework>(*form, "SkinFramework1")->isLoaded(), applied);
        QCOMPARE(form->styleSheet(), applied ? QString::fromUtf8(content) : QString());
        if (applied) {
            // Masked, so that other option bits may be set without failing the test.
            QCOMPARE(findControl<SkinFramework>(*form, "SkinFramework1")->applyOptions() &
                         SkinFramework::ApplyColors,
                     quint32(SkinFramework::ApplyColors));
            QVERIFY(findControl<SkinFramework>(*form, "SkinFramework1")->autoApplyNewWindows());
            QVERIFY(findControl<SkinFramework>(*form, "SkinFramework1")->autoApplyNewThreads());
        }
        // Style sheet colours reach a widget's palette when it is polished, which normally happens
        // on showing. This form is never shown, so it is polished by hand. The empty skin has no
        // colour rule to look for.
        if (!content.isEmpty() && applied) {
            form->ensurePolished();
            findControl<QPushButton>(*form, "PushButton2")->ensurePolished();
            QCOMPARE(findControl<QPushButton>(*form, "PushButton2")
                         ->palette()
                         .color(QPalette::ButtonText),
                     QColor(1, 2, 3));
        }

        const QStringList reports = m_fx->messageBoxes.errorReports();
        // A mismatch ends the test here, so reports[0] below is read only when there is one.
        QCOMPARE(reports.size(), reported ? 1 : 0);
        if (reported)
            QVERIFY2(reports[0].contains(QStringLiteral("Form1.Form_Load at line 102\r\r")),
                     qPrintable(reports[0]));
        // Start-up went on after the skin step.
        QCOMPARE(form->windowTitle(), kProductName);
    }

private:
    std::unique_ptr<FrontendFixture> m_fx;
};

CORVANTA_TEST_CLASS(TestLook)
#include "test_look.moc"
