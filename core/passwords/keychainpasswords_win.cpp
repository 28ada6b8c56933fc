#include "keychainpasswords.h"

namespace corvanta::core {

// Every Windows session has its credential store.
bool secretStoreAvailable()
{
    return true;
}

} // namespace corvanta::core
