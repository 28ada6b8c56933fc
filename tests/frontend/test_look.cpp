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
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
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
    // The window's text field and push buttons are left out on purpose. skin() expects the same
    // background on every entry here, and a caller that wants the text field as well appends it.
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
    // The writer produces an ordinary icon file, which has the same layout as a cursor file, so
    // only a few header fields need patching afterwards.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    if (!writer.write(image))
        return {};
    QByteArray bytes = buffer.data();
    // The type word sits at offset 2 of the six-byte file header. The first directory entry starts
    // at offset 6, and its words at 10 and 12, colour planes and bit depth in an icon, are the hot
    // spot's x and y in a cursor. All are little-endian whatever the host.
    qToLittleEndian<quint16>(type, bytes.data() + 2);
    qToLittleEndian<quint16>(quint16(hotSpot.x()), bytes.data() + 10);
    qToLittleEndian<quint16>(quint16(hotSpot.y()), bytes.data() + 12);
    return bytes;
}

// Must differ from the built-in hand's hot spot of (12, 5), because the hot spot is all
// pointerKind() has to tell one bitmap pointer from another.
const QPoint kCustomHotSpot(3, 7);

QString pointerKind(const QCursor& pointer)
{
    // Turns a pointer into a word that the data rows of pointerRules() can hold and a failed
    // comparison can print. Bitmap pointers all share one shape, so they are split by hot spot;
    // any other shape is reported by its number.
    switch (pointer.shape()) {
    case Qt::ArrowCursor:
        return QStringLiteral("arrow");
    case Qt::WaitCursor:
        return QStringLiteral("busy");
    case Qt::BitmapCursor:
        return pointer.hotSpot() == kCustomHotSpot ? QStringLiteral("custom")
                                                   : QStringLiteral("other bitmap");
    default:
        return QStringLiteral("shape %1").arg(int(pointer.shape()));
    }
}

// A point on the widget's own surface, clear of its child controls.
QPoint ownSurfacePoint(const QWidget* widget)
{
    // Searches from the bottom right, three pixels in from the edges: each row in turn, but only
    // every seventh column, so a 100-pixel width is tried at x = 97, 90, 83 and so on. If children
    // cover every point tried, the result is (-1, -1), which the caller's rect check rejects.
    for (int y = widget->height() - 3; y > 0; --y)
        for (int x = widget->width() - 3; x > 0; x -= 7)
            if (!widget->childAt(x, y))
                return {x, y};
    return {-1, -1};
}

QColor buttonFace()
{
    // Read at the time of the call, so the expected colour follows whatever palette the
    // application has then.
    return QApplication::palette().color(QPalette::Button);
}

// A desktop's dark colour scheme, every role as such schemes set it: light text on dark
// fields, faces and buttons.
QPalette darkDesktopPalette()
{
    QPalette dark;
    // The groups are filled one by one because disabled text is a dimmer grey than the rest. The
    // surface colours are all well under the lightness limit of 128 in darkSquare(): Window, for
    // one, comes to (0x2a + 0x32) / 2 = 46. A field that takes its colour from the desktop is
    // therefore found.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? QColor(0x6e, 0x6e, 0x6e) : QColor(0xef, 0xf0, 0xf1);
        dark.setColor(group, QPalette::Window, QColor(0x2a, 0x2e, 0x32));
        dark.setColor(group, QPalette::WindowText, text);
        dark.setColor(group, QPalette::Base, QColor(0x1b, 0x1e, 0x20));
        dark.setColor(group, QPalette::AlternateBase, QColor(0x23, 0x26, 0x29));
        dark.setColor(group, QPalette::Text, text);
        dark.setColor(group, QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
        dark.setColor(group, QPalette::Button, QColor(0x31, 0x36, 0x3b));
        dark.setColor(group, QPalette::ButtonText, text);
        dark.setColor(group, QPalette::BrightText, Qt::white);
        dark.setColor(group, QPalette::Light, QColor(0x40, 0x46, 0x4c));
        dark.setColor(group, QPalette::Midlight, QColor(0x38, 0x3d, 0x42));
        dark.setColor(group, QPalette::Mid, QColor(0x25, 0x28, 0x2b));
        dark.setColor(group, QPalette::Dark, QColor(0x18, 0x1a, 0x1c));
        dark.setColor(group, QPalette::Shadow, QColor(0x0e, 0x0f, 0x10));
        dark.setColor(group, QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
        dark.setColor(group, QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc));
        dark.setColor(group, QPalette::ToolTipBase, QColor(0x31, 0x36, 0x3b));
        dark.setColor(group, QPalette::ToolTipText, text);
    }
    return dark;
}

// The first square of `side` pixels in the picture that is dark all over (a field or a face,
// not the strokes of text), or an invalid point.
QPoint darkSquare(const QImage& picture, int side)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    // Dark pixels counted from the top left: a summed-area table.
    const int w = image.width();
    const int h = image.height();
    // One extra row and column of zeros, so that the sums below need no special case at the left
    // and top edges. Entry (x, y) holds the number of dark pixels left of x and above y.
    std::vector<int> sums(size_t(w + 1) * size_t(h + 1), 0);
    const auto at = [&](int x, int y) -> int& {
        return sums[size_t(y) * size_t(w + 1) + size_t(x)];
    };
    // Each entry is the pixel itself plus the counts to the left and above, less the corner that
    // both of those include. The order matters: the row above and the entry to the left must
    // already be filled.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(x + 1, y + 1) = (image.pixelColor(x, y).lightness() < 128 ? 1 : 0) + at(x, y + 1) +
                               at(x + 1, y) - at(x, y);
    // Four look-ups give the dark count of any square, so the cost per position does not grow with
    // the side. For side 6 at (10, 20) it is at(16, 26) - at(10, 26) - at(16, 20) + at(10, 20),
    // and only 36 means dark all over. A picture smaller than the square skips the loops and
    // yields the invalid point.
    for (int y = 0; y + side <= h; ++y)
        for (int x = 0; x + side <= w; ++x)
            if (at(x + side, y + side) - at(x, y + side) - at(x + side, y) + at(x, y) ==
                side * side)
                return {x, y};
    return {-1, -1};
}

// The pixels of a check box's or option button's indicator, as the window shows it.
QImage indicatorOf(const QImage& windowShot, const QWidget& window, const QAbstractButton& button)
{
    // Only geometry is asked of the style, so the option needs the button's rectangle and general
    // state but not whether it is checked.
    QStyleOptionButton option;
    option.initFrom(&button);
    const bool radio = qobject_cast<const QRadioButton*>(&button) != nullptr;
    const QRect indicator = button.style()->subElementRect(
        radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, &button);
    // The style answers in the button's logical coordinates, while the picture is in device
    // pixels. The rectangle is moved into the window's coordinates first and then scaled: at a
    // ratio of 2, a 13 by 13 indicator at (10, 40) is cut out as 26 by 26 at (20, 80).
    const qreal scale = windowShot.devicePixelRatio();
    const QRect inWindow(button.mapTo(&window, indicator.topLeft()), indicator.size());
    return windowShot.copy(QRect((QPointF(inWindow.topLeft()) * scale).toPoint(),
                                 (QSizeF(inWindow.size()) * scale).toSize()));
}

// How many pixels of two pictures of one size differ plainly in lightness.
int plainlyDifferentPixels(const QImage& a, const QImage& b)
{
    int different = 0;
    // Compares only the area both pictures cover, from their top left corners. Lightness runs from
    // 0 to 255: a black mark on white differs by 255 and counts, while a light grey of 200 against
    // white differs by 55 and does not.
    for (int y = 0; y < qMin(a.height(), b.height()); ++y)
        for (int x = 0; x < qMin(a.width(), b.width()); ++x)
            different +=
                qAbs(a.pixelColor(x, y).lightness() - b.pixelColor(x, y).lightness()) > 100;
    return different;
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. The class is declared in a source file, so the moc output has to be
// included at the end for Q_OBJECT to link.
class TestLook : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test and every data row, so files that one row puts in the
    // application folder are set up against a new fixture each time.
    void init() { m_fx = std::make_unique<FrontendFixture>(); }
    // Runs after the test function has returned, when its local form is already destroyed, so the
    // fixture outlives the form made from it.
    void cleanup() { m_fx.reset(); }

    // Puts neither a skin nor a cursor file in the application folder, so what is checked here is
    // the plain design.
    void designColoursAndFonts()
    {
        const auto form = m_fx->makeForm();
        QCOMPARE(form->palette().color(QPalette::Window), QColor(Qt::white));
        // The palette only names the colour; this flag makes Qt fill the widget with it before
        // painting.
        QVERIFY(form->autoFillBackground());

        // "Arial" resolves to itself or a font with its metrics.
        const QString family = QFontInfo(form->font()).family();
        QVERIFY2(QStringList({"Arial", "Liberation Sans", "Arimo"}).contains(family),
                 qPrintable(family));
        QCOMPARE(form->font().pointSizeF(), 9.0);
        QVERIFY(form->font().bold());
        // The text field joins the list only here, because with a skin file present it is not
        // among the controls expected to take the button face.
        const QList<QWidget*> surfaces = framesAndOptions(*form)
                                         << findControl<QLineEdit>(*form, "Text1");
        for (const QWidget* control : surfaces) {
            QCOMPARE(control->font(), form->font());
            QCOMPARE(control->palette().color(QPalette::Window), QColor(Qt::white));
        }
        QCOMPARE(findControl<QCheckBox>(*form, "IncludeSubDirCheck")
                     ->palette()
                     .color(QPalette::WindowText),
                 QColor(Qt::black));

        // The caption colour is compared with the application's palette and not with a fixed
        // value, so the check holds under any desktop theme.
        const QColor buttonText = QApplication::palette().color(QPalette::ButtonText);
        for (const QPushButton* button : form->findChildren<QPushButton*>()) {
            // family() gives the name that was asked for, not the font found for it, so this must
            // be exactly Arial even where a substitute is drawn.
            QCOMPARE(button->font().family(), QStringLiteral("Arial"));
            QCOMPARE(button->font().pointSizeF(), 11.25);
            QVERIFY(button->font().bold());
            QCOMPARE(button->palette().color(QPalette::Button), QColor(Qt::white));
            QCOMPARE(button->palette().color(QPalette::ButtonText), buttonText);
            // Disabled, the caption greys out like any other button's.
            QCOMPARE(button->palette().color(QPalette::Disabled, QPalette::ButtonText),
                     QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText));
        }
        // Guards the loop above: if the theme used one colour for both states, the disabled check
        // would pass without showing that captions grey out.
        QVERIFY(QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText) !=
                buttonText);
        // Makes sure the loop really ran, and over every button. Adding or removing a push button
        // means changing this number.
        QCOMPARE(form->findChildren<QPushButton*>().size(), 7);

        // The subfolder box's own hand, carried inside the program.
        const QCursor hand = findControl<QCheckBox>(*form, "IncludeSubDirCheck")->cursor();
        QCOMPARE(hand.shape(), Qt::BitmapCursor);
        QCOMPARE(hand.hotSpot(), QPoint(12, 5));
        QCOMPARE(hand.pixmap().size(), QSize(32, 32));
    }

    // A dark desktop theme changes nothing inside the white window: its fields, list and
    // indicators take the window's colours, and a ticked box or chosen option shows as such.
    void darkDesktopThemeLeavesTheWindowWhole_data()
    {
        // One row for each style installed on the machine, since each style paints fields and
        // indicators in its own way.
        QTest::addColumn<QString>("style");
        for (const QString& style : QStyleFactory::keys())
            QTest::newRow(qPrintable(style)) << style;
    }
    void darkDesktopThemeLeavesTheWindowWhole()
    {
        QFETCH(QString, style);
        const QPalette desktopPalette = QApplication::palette();
        const QString desktopStyle = QApplication::style()->name();
        // The checks leave the function early when they fail, so a guard does the restoring;
        // otherwise the dark palette would leak into later tests. Style comes before palette
        // because switching styles resets the palette. The guard is declared before the form, so
        // the form is gone by the time it runs.
        const auto restore = qScopeGuard([&] {
            QApplication::setStyle(desktopStyle);
            QApplication::setPalette(desktopPalette);
        });
        // The same order as in the guard: set the other way round, the style change would throw
        // the dark palette away. Both must be in place before the form is built.
        QApplication::setStyle(style);
        QApplication::setPalette(darkDesktopPalette());

        const auto form = m_fx->makeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Renders the window with its child controls, at the screen's device pixel ratio.
        const QImage shot = form->grab().toImage();

        const QPoint dark = darkSquare(shot, 6);
        if (dark != QPoint(-1, -1)) {
            // The square was found in device pixels but childAt() wants logical ones, so the
            // position is divided by the ratio. A null result means the spot belongs to the window
            // itself.
            const QPoint where = (QPointF(dark) / shot.devicePixelRatio()).toPoint();
            QWidget* over = form->childAt(where);
            QFAIL(qPrintable(QStringLiteral("a dark field at (%1, %2), on %3 %4")
                                 .arg(where.x())
                                 .arg(where.y())
                                 .arg(over ? QString::fromLatin1(over->metaObject()->className())
                                           : QStringLiteral("the window"))
                                 .arg(over ? over->objectName() : QString())));
        }

        // First start: the first option chosen, the second not; subfolders ticked, log-in not.
        const auto* chosen = findControl<QRadioButton>(*form, "Option1");
        const auto* notChosen = findControl<QRadioButton>(*form, "Option2");
        const auto* ticked = findControl<QCheckBox>(*form, "IncludeSubDirCheck");
        const auto* notTicked = findControl<QCheckBox>(*form, "Check5");
        // The picture comparisons below mean something only if each pair is in opposite states.
        QVERIFY(chosen->isChecked() && !notChosen->isChecked());
        QVERIFY(ticked->isChecked() && !notTicked->isChecked());
        // Both indicators are of one kind, drawn by one style in one picture, so a plain
        // difference has to come from the checked state. If the mark were drawn in the colour of
        // its background, the count would fall towards zero.
        QVERIFY2(plainlyDifferentPixels(indicatorOf(shot, *form, *chosen),
                                        indicatorOf(shot, *form, *notChosen)) >= 4,
                 "a chosen option looks like one not chosen");
        QVERIFY2(plainlyDifferentPixels(indicatorOf(shot, *form, *ticked),
                                        indicatorOf(shot, *form, *notTicked)) >= 4,
                 "a ticked box looks like one not ticked");
    }

    void cursorFile_data()
    {
        QTest::addColumn<QString>("path"); // a name in the application folder, or a fixed path
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QPoint>("hotSpot"); // (-1, -1): cannot be loaded
        QTest::newRow("fingertip") << "a.cur" << makeCursor({12, 5}) << QPoint(12, 5);
        QTest::newRow("another hot spot") << "a.cur" << makeCursor({30, 1}) << QPoint(30, 1);
        // The last pixel of a 16-pixel picture is 15, so this is the furthest hot spot still on
        // it.
        QTest::newRow("16 pixels") << "a.cur" << makeCursor({15, 15}, 16) << QPoint(15, 15);
        QTest::newRow("shipped HAND-M.CUR")
            << CORVANTA_SHIPPED_CURSOR << QByteArray() << QPoint(12, 5);
        QTest::newRow("built-in hand") << ":/cursors/hand.cur" << QByteArray() << QPoint(12, 5);
        // The same bytes as the first row except for the type word, so the type alone must cause
        // the refusal.
        QTest::newRow("an icon") << "a.cur" << makeCursor({12, 5}, 32, 1) << QPoint(-1, -1);
        // Forty bytes keep the 6-byte header and the 16-byte directory entry whole, and leave just
        // 18 bytes of the picture.
        QTest::newRow("cut short") << "a.cur" << makeCursor({12, 5}).left(40) << QPoint(-1, -1);
        // Columns run from 0 to 31, so 32 is the first one outside.
        QTest::newRow("hot spot off the picture")
            << "a.cur" << makeCursor({32, 5}) << QPoint(-1, -1);
        QTest::newRow("missing") << "missing.cur" << QByteArray() << QPoint(-1, -1);
    }
    void cursorFile()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        QFETCH(QPoint, hotSpot);
        // A bare name is placed in the application folder; a path with a slash, such as a resource
        // path, is used as it stands. A bare name with empty content writes nothing, which is how
        // the row for the missing file works.
        if (!path.contains(u'/')) {
            path = m_fx->applicationFolder + u'/' + path;
            if (!content.isEmpty())
                QVERIFY(writeAll(path, content));
        }
        if (hotSpot == QPoint(-1, -1)) {
            QVERIFY_THROWS_EXCEPTION(std::exception, loadCursorFile(path));
            return;
        }
        const QCursor pointer = loadCursorFile(path);
        QCOMPARE(pointer.shape(), Qt::BitmapCursor);
        QCOMPARE(pointer.hotSpot(), hotSpot);
    }

    void pointerRules_data()
    {
        QTest::addColumn<bool>("cursorFile");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("over");
        QTest::addColumn<QString>("after");
        // Each row starts from a pointer other than the one it expects, so a move that does
        // nothing cannot pass. The rows for unchanged and busy pointers are the exception: there,
        // staying the same is the rule under test.
        for (const char* button : {"PushButton1", "PushButton2", "PushButton3", "PushButton4",
                                   "PushButton5", "PushButton6"})
            QTest::addRow("%s: hand", button) << true << "arrow" << button << "custom";
        // These start from the custom pointer, as if the mouse had just left a button, and must
        // bring the arrow back.
        for (const char* plain :
             {"Form1", "Frame1", "Frame2", "Frame3", "Text1", "IncludeSubDirCheck", "ListView1"})
            QTest::addRow("%s: arrow", plain) << true << "custom" << plain << "arrow";
        // Controls without a handler leave the pointer as it was.
        for (const char* quiet : {"Check5", "Check8", "Option1", "Option2"})
            QTest::addRow("%s: unchanged", quiet) << true << "custom" << quiet << "custom";
        QTest::newRow("no HAND-M.CUR: arrow over a button") << false << "arrow"
                                                            << "PushButton2"
                                                            << "arrow";
        // A busy pointer wins over both rules: neither the hand of a button nor the arrow of the
        // window may replace it.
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
        // Written before the form is made, because the form is expected to hold its custom cursor
        // as soon as makeForm() returns.
        if (cursorFile)
            QVERIFY(writeAll(m_fx->applicationFolder + QStringLiteral("/HAND-M.CUR"),
                             makeCursor(kCustomHotSpot)));
        const auto form = m_fx->makeForm();
        QCOMPARE(form->customCursor().has_value(), cursorFile);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Having the file loaded must not change the pointer until the mouse moves over something.
        QCOMPARE(pointerKind(form->cursor()), QStringLiteral("arrow"));

        // Needs the cursor file: the optional is empty without it, so a row that starts from the
        // custom pointer must also set cursorFile to true.
        if (before == QLatin1String("custom"))
            form->setCursor(*form->customCursor());
        else if (before == QLatin1String("busy"))
            form->setCursor(Qt::WaitCursor);

        // The form is not its own child, so findChild() would not return it. The list is a scroll
        // area, and the mouse events over its contents go to its viewport, not to the widget that
        // bears the name.
        QWidget* target = over == QLatin1String("Form1") ? form.get()
                          : over == QLatin1String("ListView1")
                              ? findControl<QTreeWidget>(*form, "ListView1")->viewport()
                              : form->findChild<QWidget*>(over);
        QVERIFY(target);
        // The window and the frames hold other controls, and their centre may lie under one of
        // them, where a real mouse move would go to that control instead.
        const bool surface = over == QLatin1String("Form1") || over.startsWith(u"Frame");
        const QPoint at = surface ? ownSurfacePoint(target) : target->rect().center();
        QVERIFY(target->rect().contains(at));
        // Sent through the application, so a control that ignores the move hands it on to
        // its parent, as on a screen.
        QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        // The pointer is read from the form whichever control took the move, because the rules set
        // it there.
        QCOMPARE(pointerKind(form->cursor()), after);
        // The subfolder box has a cursor of its own, which must stay the built-in hand whatever
        // the form's pointer becomes.
        QCOMPARE(findControl<QCheckBox>(*form, "IncludeSubDirCheck")->cursor().hotSpot(),
                 QPoint(12, 5));
    }

    void skin_data()
    {
        // faceColour and applied are separate because the background follows the presence of the
        // file, not its success: a file that cannot be used still switches the surfaces to the
        // button face, but its sheet is not applied and an error is reported.
        QTest::addColumn<QString>("kind"); // none, file, folder
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("faceColour");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<bool>("reported");
        const QByteArray sheet = "QPushButton { color: rgb(1, 2, 3); }\n";
        QTest::newRow("no folder x") << "none" << QByteArray() << false << false << false;
        QTest::newRow("skin file") << "file" << sheet << true << true << false;
        QTest::newRow("empty skin file") << "file" << QByteArray() << true << true << false;
        // A folder at the skin's path counts as no skin at all: the window stays white and nothing
        // is reported.
        QTest::newRow("folder named o.cjs") << "folder" << QByteArray() << false << false << false;
        QTest::newRow("binary file")
            << "file" << QByteArray("\x4d\x5a\x90\x00\x03\xff\xfe", 7) << true << false << true;
        // The unclosed brace makes this readable text that does not parse as a style sheet.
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
            // Writing the file needs its parent folder. In the folder case below, mkpath() creates
            // the parent and the folder bearing the file's name in one go.
            QVERIFY(QDir().mkpath(m_fx->applicationFolder + QStringLiteral("/x")));
            QVERIFY(writeAll(skin, content));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(skin));
        }

        // Made only now, because the skin is picked up while the form starts.
        const auto form = m_fx->makeForm();
        const QColor background = faceColour ? buttonFace() : QColor(Qt::white);
        const QList<QWidget*> surfaces = QList<QWidget*>{form.get()} << framesAndOptions(*form);
        for (const QWidget* surface : surfaces)
            QCOMPARE(surface->palette().color(QPalette::Window), background);
        // Push buttons are left alone.
        QCOMPARE(findControl<QPushButton>(*form, "PushButton2")->palette().color(QPalette::Button),
                 QColor(Qt::white));

        QCOMPARE(findControl<SkinFramework>(*form, "SkinFramework1")->isLoaded(), applied);
        // A refused skin must leave no trace on the form, so the sheet has to be empty then, not
        // the rejected text.
        QCOMPARE(form->styleSheet(), applied ? QString::fromUtf8(content) : QString());
        if (applied) {
            // Masked, so that other options may be set as well without failing the check.
            QCOMPARE(findControl<SkinFramework>(*form, "SkinFramework1")->applyOptions() &
                         SkinFramework::ApplyColors,
                     quint32(SkinFramework::ApplyColors));
            QVERIFY(findControl<SkinFramework>(*form, "SkinFramework1")->autoApplyNewWindows());
            QVERIFY(findControl<SkinFramework>(*form, "SkinFramework1")->autoApplyNewThreads());
        }
        // An empty skin applies without error but has no rule whose effect could be seen.
        if (!content.isEmpty() && applied) {
            // The form is never shown here, and Qt puts a style sheet's colours into a widget's
            // palette only when it is polished, normally at first show. Without these calls the
            // button would still have its old caption colour.
            form->ensurePolished();
            findControl<QPushButton>(*form, "PushButton2")->ensurePolished();
            QCOMPARE(findControl<QPushButton>(*form, "PushButton2")
                         ->palette()
                         .color(QPalette::ButtonText),
                     QColor(1, 2, 3));
        }

        const QStringList reports = m_fx->messageBoxes.errorReports();
        // Checked before the first entry is read, since a failure here returns and keeps
        // reports[0] from being taken from an empty list.
        QCOMPARE(reports.size(), reported ? 1 : 0);
        if (reported)
            QVERIFY2(reports[0].contains(QStringLiteral("Form1.Form_Load at line 102\r\r")),
                     qPrintable(reports[0]));
        // Start-up went on after the skin step.
        QCOMPARE(form->windowTitle(), kProductName);
    }

private:
    // Holds a fixture only between init() and cleanup().
    std::unique_ptr<FrontendFixture> m_fx;
};

CORVANTA_TEST_CLASS(TestLook)
#include "test_look.moc"
