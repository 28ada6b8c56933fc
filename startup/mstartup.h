#pragma once

// mStartUp: makes the desktop start this program when the user logs in, and stops it again.

namespace mStartUp {

// Registers the running program's own executable for the current user. Returns whether it
// worked, so that the caller can tell the user and put its option back when not.
bool RegisterStartup();
// Removes that registration; true also when there was none.
bool UnregisterStartup();

} // namespace mStartUp
