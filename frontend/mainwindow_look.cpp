// The look: the design's colours and fonts, the optional skin and the mouse pointers.

#include "cursorfile.h"
#include "mainwindow.h"
#include "skinframework.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>

namespace corvanta::frontend {

namespace {

// The skin file, below the application folder.
const QString kSkinFile = QStringLiteral("x/o.cjs");
// The subfolder box's own pointer, carried inside the program.
const QString kSubfolderCursor = QStringLiteral(":/cursors/hand.cur");

// WCAG contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrast(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& colour) {
        auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The look's button face, from which the style draws the list's header and the bevels: the
// classic light grey of a button, so that the header strip shows against the white window.
const QColor kLookButtonFace(0xf0, 0xf0, 0xf0);

// Body text needs 4.5:1; a greyed caption only has to stand out from its face.
constexpr double kReadable = 4.5;
constexpr double kVisible = 1.5;

// The theme's text colour where it can be read on `face`; otherwise black or white, whichever
// can. A face set by the look must never leave the theme's light text on a white face.
QColor textFor(const QColor& face, const QColor& themeText, double needed)
{
    if (contrast(themeText, face) >= needed)
        return themeText;
    return contrast(Qt::black, face) >= contrast(Qt::white, face) ? QColor(Qt::black)
                                                                  : QColor(Qt::white);
}

QColor disabledTextFor(const QColor& face, const QColor& themeDisabled)
{
    if (contrast(themeDisabled, face) >= kVisible)
        return themeDisabled;
    // Halfway from the face to the readable text: plainly greyed, still legible.
    const QColor text = textFor(face, themeDisabled, kReadable);
    return QColor((face.red() + text.red()) / 2, (face.green() + text.green()) / 2,
                  (face.blue() + text.blue()) / 2);
}

// Gives a surface its face colour (role Window, or Button for push buttons) with text that
// can be read on it in every colour group.
void setFace(QWidget* widget, const QColor& face, QPalette::ColorRole faceRole,
             QPalette::ColorRole textRole)
{
    QPalette palette = widget->palette();
    palette.setColor(faceRole, face);
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, textRole, textFor(face, palette.color(group, textRole), kReadable));
    palette.setColor(QPalette::Disabled, textRole,
                     disabledTextFor(face, palette.color(QPalette::Disabled, textRole)));
    widget->setPalette(palette);
}

void setBackground(QWidget* widget, const QColor& colour)
{
    setFace(widget, colour, QPalette::Window, QPalette::WindowText);
}

bool isBusy(const QCursor& pointer)
{
    return pointer.shape() == Qt::WaitCursor || pointer.shape() == Qt::BusyCursor;
}

// A frame's or the window's own surface, not a control on it: a control that ignores a
// mouse move hands it on to its parent, which must not count as being over the parent.
bool overOwnSurface(QWidget* widget, const QMouseEvent* event)
{
    return widget->childAt(event->position().toPoint()) == nullptr;
}

} // namespace

void MainWindow::applyDesignLook()
{
    // White window, frames, check and option buttons (they show the window's background);
    // Arial 9 pt bold throughout, set where the window is built.
    // The look is one whole light palette, every role in every state: fields, the list and the
    // indicators of check and option buttons are light as the window is, with dark text. Taking
    // only the faces from the design would leave a dark theme's fields and indicators on the
    // white window, where a ticked box hardly shows.
    const QPalette system = QApplication::palette();
    setPalette(QPalette(kLookButtonFace, Qt::white));
    for (QPushButton* button :
         {m_browseButton, m_helpButton, m_monitorSwitch, m_viewLogButton, m_loadSamplesButton,
          m_clearListButton, m_otherFolderBrowseButton}) {
        // The system's button text, also when disabled: "..." while monitoring must not
        // look as if it could be pressed.
        QPalette palette = button->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::ButtonText,
                             system.color(group, QPalette::ButtonText));
        button->setPalette(palette);
        setFace(button, Qt::white, QPalette::Button, QPalette::ButtonText);
    }

    // The list's header runs across the whole list like a button strip; with the window's
    // white it would stop after the one column and leave a bare gap.
    QPalette header = m_resultsList->header()->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        header.setColor(group, QPalette::Window, kLookButtonFace);
    m_resultsList->header()->setPalette(header);

    QPalette black = m_includeSubfoldersBox->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        black.setColor(group, QPalette::WindowText, Qt::black);
    m_includeSubfoldersBox->setPalette(black);
    // The subfolder box always shows its own hand, whatever the window's pointer.
    try {
        m_includeSubfoldersBox->setCursor(loadCursorFile(kSubfolderCursor));
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
}

void MainWindow::nameControlsForAccessibility()
{
    // A screen reader cannot say "..."; nor does a list without a name say what it lists.
    m_browseButton->setAccessibleName(QStringLiteral("Choose folder"));
    m_browseButton->setToolTip(QStringLiteral("Choose folder"));
    m_resultsList->setAccessibleName(QStringLiteral("Results"));
    m_resultsList->setAccessibleDescription(
        QStringLiteral("One row for each archive handled, newest last"));
}

void MainWindow::applySkin()
{
    // Only an ordinary file is a skin: a folder named so is not, nor a hidden file.
    const QFileInfo skin(m_services.applicationFolder + u'/' + kSkinFile);
    if (!skin.isFile() || skin.isHidden())
        return;

    // The system's look replaces the white design, whole as the design's was: the theme's
    // palette with its button face as the window's.
    const QColor face = QApplication::palette().color(QPalette::Button);
    setPalette(QApplication::palette());
    setBackground(this, face);
    for (QWidget* control : findChildren<QWidget*>()) {
        if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control) ||
            qobject_cast<QGroupBox*>(control) || qobject_cast<QLabel*>(control))
            setBackground(control, face);
    }

    m_skinFramework->loadSkin(skin.filePath(), QString());
    m_skinFramework->setApplyOptions(m_skinFramework->applyOptions() | SkinFramework::ApplyColors);
    m_skinFramework->setAutoApplyNewWindows(true);
    m_skinFramework->setAutoApplyNewThreads(true);
    m_skinFramework->applyToWindow(this);
}

// The window's pointer shows over its background and every control without a pointer of its
// own. While it is the busy pointer, the pointer rules leave it alone.
void MainWindow::pointWith(const QCursor& pointer)
{
    if (isBusy(cursor()))
        return;
    setCursor(pointer);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (overOwnSurface(this, event))
        pointerOver(Pointer::Arrow);
    QWidget::mouseMoveEvent(event);
}

void MainWindow::pointerOver(Pointer pointer)
{
    if (pointer == Pointer::Hand)
        pointWith(m_customCursor.value_or(QCursor(Qt::ArrowCursor)));
    else
        pointWith(Qt::ArrowCursor);
}

} // namespace corvanta::frontend
