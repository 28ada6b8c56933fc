/*
 * Counts a failed statement, then warns with its description, handler and label.
 */
#include "errortrap.h"

#include "messageboxes.h"

namespace corvanta {

void ErrorTrap::report(int label, const QString& description)
{
    ++m_failures;
    m_boxes.warning(kErrorReportCaption, ErrorReportText(description, m_handler, label, m_form));
}

} // namespace corvanta
