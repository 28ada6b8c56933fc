#include "errortrap.h"

namespace corvanta::core {

void ErrorTrap::report(int label, const QString& description)
{
    ++m_failures;
    m_sink.showErrorReport(kErrorReportCaption,
                           errorReportText(description, m_handler, label, m_form));
}

} // namespace corvanta::core
