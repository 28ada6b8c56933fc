#pragma once

// Message boxes go through this interface so tests can read and answer them.

#include "errortrap.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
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
    MessageBoxes() : m_errorReports(m_errorReportBoxes) {}
    virtual ~MessageBoxes() = default;

    // An error report as a warning box that does not hold up the window: one at a time for
    // one cause (core::ErrorReportGate), the others written to the log.
    void showErrorReport(const QString& caption, const QString& text) override
    {
        m_errorReports.showErrorReport(caption, text);
    }
    core::ErrorReportGate& errorReports() { return m_errorReports; }

    // Shows the box modally and gives the button pressed.
    virtual QMessageBox::StandardButton show(const MessageBoxRequest& request) = 0;

    // No icon; the application title as caption.
    QMessageBox::StandardButton information(const QString& text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    // Yes and No, no icon; the application title as caption.
    QMessageBox::StandardButton question(const QString& text);
    // A warning icon and OK.
    QMessageBox::StandardButton warning(const QString& caption, const QString& text);

protected:
    // Shows an error report's box (a warning icon and OK) without waiting for it; once it is
    // dismissed, errorReportClosed(text).
    virtual void openErrorReport(const QString& caption, const QString& text) = 0;
    void errorReportClosed(const QString& text) { m_errorReports.closed(text); }

private:
    struct Boxes final : core::ErrorReportSink
    {
        explicit Boxes(MessageBoxes& owner) : m_owner(owner) {}
        void showErrorReport(const QString& caption, const QString& text) override
        {
            m_owner.openErrorReport(caption, text);
        }
        MessageBoxes& m_owner;
    };
    Boxes m_errorReportBoxes{*this};
    core::ErrorReportGate m_errorReports;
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

protected:
    void openErrorReport(const QString& caption, const QString& text) override;

private:
    QWidget* m_parent;
    QMessageBox* m_open = nullptr;
    // Error reports open now, which closing dismisses too.
    QList<QPointer<QMessageBox>> m_openReports;
    bool m_dismissing = false;
};

} // namespace corvanta::frontend
