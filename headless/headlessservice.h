#pragma once

// The monitor with no window: stored or given choices, monitoring on at once, each outcome
// one line on standard output, errors one line on standard error, and the closing sequence
// on a termination request or when monitoring stops.

#include "headlessoptions.h"

#include <QString>

namespace corvanta::core {
class SettingsStore;
struct ExtractionOutcome;
} // namespace corvanta::core

namespace corvanta::headless {

// Runs until closed; returns the exit status. Needs a QCoreApplication and runs its event
// loop. The temporary folder holds the lock, the helpers, the exchange and log files.
HeadlessExit runHeadless(const HeadlessOptions& options, const QString& temporaryFolder,
                         core::SettingsStore& settings);

// The JSON line of one outcome (without the line end).
QByteArray outcomeJson(const core::ExtractionOutcome& outcome);

} // namespace corvanta::headless
