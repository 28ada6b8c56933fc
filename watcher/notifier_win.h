#pragma once

// The Windows notifier with a notice buffer of a chosen size: a tiny one makes every burst
// overflow, which is how the tests reach the look over the whole tree.

#include "notifier.h"

#include <cstddef>

namespace corvanta::watcher {

std::unique_ptr<Notifier> createDirectoryChangesNotifier(std::size_t bufferBytes);

} // namespace corvanta::watcher
