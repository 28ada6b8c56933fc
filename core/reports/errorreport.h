#pragma once

#include "datetimetext.h"

#include <QString>
#include <functional>
#include <memory>
#include <set>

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

// The statement a report's text names ("in Corvanta2016/11/03.Form1.UnzipFile at line 110"):
// reports that name the same one have the same cause.
QString errorReportLocation(const QString& text);

// Where error reports go: a message box in the window, a log line without a screen, a list
// in tests. A sink never waits for a person: whatever it shows must not hold up the caller.
class ErrorReportSink
{
public:
    virtual ~ErrorReportSink() = default;
    virtual void showErrorReport(const QString& caption, const QString& text) = 0;
};

// One box at a time for one cause: while the report of a statement is open, a further one of
// the same statement (the next archive into the same unwritable folder, say) becomes a log
// line instead of another box; once it is closed, the next is shown again.
class ErrorReportGate final : public ErrorReportSink
{
public:
    using LogLine = std::function<void(const QString& line)>;

    // Reports are shown through boxes, which tell closed() when a person dismissed one.
    explicit ErrorReportGate(ErrorReportSink& boxes) : m_boxes(boxes) {}

    // Where the reports not shown are written, and when; without it, on standard error.
    void setLogLine(LogLine log, Clock clock = systemClock())
    {
        m_log = std::move(log);
        m_clock = std::move(clock);
    }

    void showErrorReport(const QString& caption, const QString& text) override;
    // The box showing text was closed.
    void closed(const QString& text);
    bool isOpen(const QString& text) const;

private:
    ErrorReportSink& m_boxes;
    Clock m_clock = systemClock();
    LogLine m_log;
    std::set<QString> m_open; // the locations of the reports open
};

} // namespace corvanta::core
