#include "errorreport.h"

#include "product.h"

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

} // namespace corvanta::core
