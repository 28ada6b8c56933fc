#pragma once

namespace corvanta::frontend {

// The program without a window, beside this one.
inline constexpr const char* kHeadlessProgramName = "corvanta-archive-watch-headless";

// Replaces this process with the program without a window, given the same arguments.
// Returns only when that fails, with the status to exit with (the error told on stderr).
int runHeadlessProgram(char* argv[]);

} // namespace corvanta::frontend
