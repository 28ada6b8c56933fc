#include "keychainpasswords.h"

namespace corvanta::core {

// Every Windows session has its credential store.
bool secretStoreAvailable()
{
    return true;
}

QString keychainEntryKey(const QString& service)
{
    return service + u'/' + KeychainPasswords::kEntryName;
}

} // namespace corvanta::core
