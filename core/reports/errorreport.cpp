#include "errorreport.h"

#include "product.h"

#include <exception>

namespace corvanta::core {

QString errorReportText(const QString& description, const QString& handler, int label,
                        ErrorReportForm form)
{
    QString text = description + QStringLiteral("\r\n") + kErrorLocationPrefix + handler + u' ' +
                   QStringLiteral("at line ") + QString::number(label);
    if (form == ErrorReportForm::Full)
        text += QStringLiteral("\r\rPlease email screenshot of this message to ") + kSupportEmail;
    return text;
}

QString errorReportLocation(const QString& text)
{
    const qsizetype start = text.indexOf(QStringLiteral("\r\n") + kErrorLocationPrefix);
    if (start < 0)
        return {};
    const QString rest = text.mid(start + 2);
    return rest.left(rest.indexOf(u'\r'));
}

void ErrorReportGate::showErrorReport(const QString& caption, const QString& text)
{
    const QString location = errorReportLocation(text);
    if (location.isEmpty() || m_open.insert(location).second) {
        m_boxes.showErrorReport(caption, text);
        return;
    }
    QString description = text.left(text.indexOf(QStringLiteral("\r\n")));
    description.replace(u'\r', u' ').replace(u'\n', u' ');
    const QString line = caption + QStringLiteral(" at ") + dateTimeText(m_clock()) +
                         QStringLiteral(": ") + description + QStringLiteral(", ") + location +
                         QStringLiteral(" (not shown: its report is open)");
    if (!m_log) {
        qWarning("%s", qUtf8Printable(line));
        return;
    }
    try {
        m_log(line);
    } catch (const std::exception& error) {
        qWarning("%s; %s", qUtf8Printable(line), error.what());
    }
}

void ErrorReportGate::closed(const QString& text)
{
    m_open.erase(errorReportLocation(text));
}

bool ErrorReportGate::isOpen(const QString& text) const
{
    return m_open.count(errorReportLocation(text)) > 0;
}

} // namespace corvanta::core
