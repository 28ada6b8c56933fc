/*
 * Gives the rest of the program its message boxes. The three convenience calls each build a
 * request and pass it to the virtual show(), so a substitute has only that one function to
 * implement. The real show() runs the box in a nested event loop and records it, which lets
 * dismissAll() close it from inside that loop.
 */
#include "messageboxes.h"

#include "apptitle.h"

#include <utility>

namespace corvanta::frontend {

QMessageBox::StandardButton MessageBoxes::information(const QString& text,
                                                      QMessageBox::StandardButtons buttons)
{
    return show({QMessageBox::NoIcon, core::applicationTitle(), text, buttons});
}

QMessageBox::StandardButton MessageBoxes::question(const QString& text)
{
    return show(
        {QMessageBox::NoIcon, core::applicationTitle(), text, QMessageBox::Yes | QMessageBox::No});
}

QMessageBox::StandardButton MessageBoxes::warning(const QString& caption, const QString& text)
{
    return show({QMessageBox::Warning, caption, text, QMessageBox::Ok});
}

QMessageBox::StandardButton QtMessageBoxes::show(const MessageBoxRequest& request)
{
    // The texts keep their CR and CR LF breaks; a label only breaks at LF.
    QString shown = request.text;
    // CR LF has to go first: with lone CRs replaced before it, "a\r\nb" would become "a\n\nb" and
    // show an empty line.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');

    if (m_dismissing)
        return QMessageBox::NoButton;
    QMessageBox box(request.icon, request.caption, shown, request.buttons, m_parent);
    box.setTextFormat(Qt::PlainText);
    // Another box can open while exec() runs, so the outer one is kept in this call's frame and
    // put back afterwards: m_open names the innermost box.
    QMessageBox* outer = std::exchange(m_open, &box);
    const auto answer = static_cast<QMessageBox::StandardButton>(box.exec());
    m_open = outer;
    return answer;
}

void QtMessageBoxes::dismissAll()
{
    m_dismissing = true;
    if (m_open)
        m_open->reject();
}

} // namespace corvanta::frontend
