/*
 * Adds or removes the current user's start-up entry for the running program. Both operations go
 * through general helpers that open a RegKey, act on one value and reduce the result code to a
 * bool. The key lives only for that call, and its destructor closes it.
 */
#include "regstuff.h"

#include <QCoreApplication>

namespace RegStuff {

bool AddRunValue(const QString& name)
{
    // The running program itself, not whichever executable lies beside it.
    const QString executable = QCoreApplication::applicationFilePath();
    // An empty path would otherwise be stored as a command of two bare quotes.
    if (executable.isEmpty())
        return false;
    return SetKeyValue(RootKey::CurrentUser, kRunKey, name, runCommand(executable), RegSz);
}

bool RemoveRunValue(const QString& name)
{
    return DeleteKeyValue(RootKey::CurrentUser, kRunKey, name);
}

bool SetKeyValue(RootKey root, const QString& subKey, const QString& valueName,
                 const QVariant& data, int type)
{
    RegKey key;
    if (key.open(root, subKey) != Success)
        return false;
    return WriteValue(key, valueName, type, data) == Success;
}

int WriteValue(RegKey& key, const QString& valueName, int type, const QVariant& data)
{
    switch (type) {
    case RegSz:
        return key.setString(valueName, data.toString());
    case RegDword:
        return key.setDword(valueName, data.toInt());
    default:
        return Success;
    }
}

bool DeleteKeyValue(RootKey root, const QString& subKey, const QString& valueName)
{
    RegKey key;
    if (key.open(root, subKey) != Success)
        return false;
    const int result = key.deleteValue(valueName);
    // A value already absent counts as removed, so a repeated removal still succeeds.
    return result == Success || result == FileNotFound;
}

} // namespace RegStuff
