#pragma once

// The error report of a trapping handler. Each labelled statement runs through step(); a
// statement that throws hands the report (the handler's name and the label) to the sink, and
// the handler goes on with its next statement.

#include "errorreport.h"

#include <QString>
#include <exception>
#include <utility>

namespace corvanta::core {

class ErrorTrap
{
public:
    ErrorTrap(ErrorReportSink& sink, QString handler, ErrorReportForm form = ErrorReportForm::Full)
        : m_sink(sink), m_handler(std::move(handler)), m_form(form)
    {
    }

    // Runs one statement; false when it failed (and was reported).
    template <typename Statement> bool step(int label, Statement&& statement)
    {
        try {
            std::forward<Statement>(statement)();
            return true;
        } catch (const std::exception& error) {
            report(label, QString::fromUtf8(error.what()));
        } catch (...) {
            report(label, QStringLiteral("Unknown error"));
        }
        return false;
    }

    int failures() const { return m_failures; }

private:
    void report(int label, const QString& description);

    ErrorReportSink& m_sink;
    QString m_handler;
    ErrorReportForm m_form;
    int m_failures = 0;
};

} // namespace corvanta::core
