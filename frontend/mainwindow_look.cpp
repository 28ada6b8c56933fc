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

namespace corvanta {

namespace {

// The skin file, below the application folder.
const QString kSkinFile = QStringLiteral("x/o.cjs");
// The subfolder box's own pointer, carried inside the program.
const QString kSubfolderCursor = QStringLiteral(":/cursors/hand.cur");

void setBackground(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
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
    const QPalette system = QApplication::palette();
    for (QPushButton* button : {browseButton, helpButton, monitorSwitch, viewLogButton,
                                loadSamplesButton, clearListButton}) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::Button, Qt::white);
        // A disabled button keeps the system's greyed text: "..." while monitoring must not
        // look as if it could be pressed.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::ButtonText,
                             system.color(group, QPalette::ButtonText));
        button->setPalette(palette);
    }

    // The list's header runs across the whole list like a button strip; with the window's
    // white it would stop after the one column and leave a bare gap.
    QPalette header = resultsList->header()->palette();
    header.setColor(QPalette::Window, system.color(QPalette::Window));
    resultsList->header()->setPalette(header);

    QPalette black = includeSubfoldersBox->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    includeSubfoldersBox->setPalette(black);
    // The subfolder box always shows its own hand, whatever the window's pointer.
    try {
        includeSubfoldersBox->setCursor(LoadCursorFile(kSubfolderCursor));
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
}

void MainWindow::applySkin()
{
    // Only an ordinary file is a skin: a folder named so is not, nor a hidden file.
    const QFileInfo skin(m_services.applicationFolder + u'/' + kSkinFile);
    if (!skin.isFile() || skin.isHidden())
        return;

    // The system's button face replaces the white design.
    const QColor face = QApplication::palette().color(QPalette::Button);
    setBackground(this, face);
    for (QWidget* control : findChildren<QWidget*>()) {
        if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control) ||
            qobject_cast<QGroupBox*>(control) || qobject_cast<QLabel*>(control))
            setBackground(control, face);
    }

    skinFramework->LoadSkin(skin.filePath(), QString());
    skinFramework->setApplyOptions(skinFramework->ApplyOptions() | SkinFramework::ApplyColors);
    skinFramework->setAutoApplyNewWindows(true);
    skinFramework->setAutoApplyNewThreads(true);
    skinFramework->ApplyWindow(this);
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

} // namespace corvanta
