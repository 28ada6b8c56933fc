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

namespace {

// The texts keep their CR and CR LF breaks; a label only breaks at LF.
QString shownText(const QString& text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    return shown;
}

} // namespace

void QtMessageBoxes::openErrorReport(const QString& caption, const QString& text)
{
    if (m_dismissing)
        return;
    // Not modal: the window's controls (Turn Off) stay usable while it is open.
    auto* box =
        new QMessageBox(QMessageBox::Warning, caption, shownText(text), QMessageBox::Ok, m_parent);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, box, [this, text] { errorReportClosed(text); });
    m_openReports.removeAll(nullptr);
    m_openReports.append(box);
    box->show();
}

QMessageBox::StandardButton QtMessageBoxes::show(const MessageBoxRequest& request)
{
    const QString shown = shownText(request.text);

    if (m_dismissing)
        return QMessageBox::NoButton;
    QMessageBox box(request.icon, request.caption, shown, request.buttons, m_parent);
    box.setTextFormat(Qt::PlainText);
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
    for (const QPointer<QMessageBox>& box : std::as_const(m_openReports))
        if (box)
            box->reject();
}

} // namespace corvanta::frontend
