#pragma once

// The result rules of starting a program and waiting for it: the window style, the number
// for a program that cannot be started, and the exit code. The wait itself is asynchronous
// (ExtractionQueue); these rules give its result.

#include <QString>
#include <optional>

namespace corvanta {

// Base of object-defined error numbers; a start failure gives this plus the error number.
inline constexpr int kObjectErrorBase = -2147221504;
inline constexpr int kErrorFileNotFound = 53;
inline constexpr int kErrorPermissionDenied = 70;

// Show-window styles 0 to 6 are used as given; anything else, or none, is 6 (minimized
// without focus).
int effectiveWindowStyle(std::optional<int> style);

// The error number for a program that could not be started: 53 when it does not exist,
// 70 when it exists but cannot be run.
int startErrorNumber(const QString& program);

// The result for a start failure: kObjectErrorBase + errorNumber (53 gives -2147221451).
constexpr int startErrorResult(int errorNumber)
{
    return kObjectErrorBase + errorNumber;
}

} // namespace corvanta
