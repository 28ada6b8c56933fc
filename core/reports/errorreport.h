#pragma once

#include <QString>

namespace corvanta::core {

enum class ErrorReportForm
{
    Full,  // ends with the support line
    Short, // ends with the line label (the monitor switch)
};

inline const QString kErrorReportCaption = QStringLiteral("Application Error");

// The text of the error report for a failed statement of a trapping handler.
QString errorReportText(const QString& description, const QString& handler, int label,
                        ErrorReportForm form);

} // namespace corvanta::core
