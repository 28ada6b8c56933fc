#include "pagerelease.h"

namespace corvanta {

// Windows trims a program's working set by itself.
void releaseCarriedPages(const QByteArray&) {}

} // namespace corvanta
