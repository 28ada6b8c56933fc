#pragma once

// Error reports as a list, for tests of the core that run without message boxes.

#include "errortrap.h"

#include <QList>
#include <QString>

namespace corvanta::test {

class RecordingErrorReportSink final : public core::ErrorReportSink
{
public:
    struct Report
    {
        QString caption;
        QString text;
    };
    QList<Report> reports;

    void showErrorReport(const QString& caption, const QString& text) override
    {
        reports.append({caption, text});
    }
};

} // namespace corvanta::test
