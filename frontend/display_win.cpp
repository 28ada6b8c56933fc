#include "display.h"

namespace corvanta::frontend {

// A Windows session always has its desktop.
bool displayAvailable(const QProcessEnvironment&)
{
    return true;
}

} // namespace corvanta::frontend
