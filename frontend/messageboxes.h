#pragma once

// Message boxes go through this interface so tests can read and answer them.

#include "errortrap.h"

#include <QMessageBox>
#include <QString>

class QWidget;

namespace corvanta::frontend {

struct MessageBoxRequest
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};

class MessageBoxes : public core::ErrorReportSink
{
public:
    // An error report as a warning box.
    void showErrorReport(const QString& caption, const QString& text) override
    {
        warning(caption, text);
    }

    // Shows the box modally and gives the button pressed.
    virtual QMessageBox::StandardButton show(const MessageBoxRequest& request) = 0;

    // No icon; the application title as caption.
    QMessageBox::StandardButton information(const QString& text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    // Yes and No, no icon; the application title as caption.
    QMessageBox::StandardButton question(const QString& text);
    // A warning icon and OK.
    QMessageBox::StandardButton warning(const QString& caption, const QString& text);
};

// The real boxes, modal to the parent window.
class QtMessageBoxes final : public MessageBoxes
{
public:
    explicit QtMessageBoxes(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }

    QMessageBox::StandardButton show(const MessageBoxRequest& request) override;

    // The program is closing: the box open now is closed with its escape answer, and later
    // ones are not shown at all, so no box can hold up the closing sequence.
    void dismissAll();

private:
    QWidget* m_parent;
    QMessageBox* m_open = nullptr;
    bool m_dismissing = false;
};

} // namespace corvanta::frontend
