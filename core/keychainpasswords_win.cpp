#include "keychainpasswords.h"

namespace corvanta {

// Every Windows session has its credential store.
bool secretStoreAvailable()
{
    return true;
}

} // namespace corvanta
