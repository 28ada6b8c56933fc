#pragma once

// RegStuff: the platform's start-up store, seen as the Windows Run key. On Windows that is
// the current user's Run key; on Linux the user's XDG autostart folder, where each value is a
// desktop entry "<value name>.desktop" whose Exec is the value's data.

#include "regkey.h"

#include <QString>
#include <QVariant>

namespace RegStuff {

// The Run key below its root.
inline const QString kRunKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// Registers the running program's own executable, quoted, under `name` for the current user.
// Returns whether the value was written.
bool AddRunValue(const QString& name);
// Removes the value `name`. A value that is not there counts as removed.
bool RemoveRunValue(const QString& name);

// Opens the key, writes one value and closes the key; whether it was written.
bool SetKeyValue(RootKey root, const QString& subKey, const QString& valueName,
                 const QVariant& data, int type);
// One value of `type` (RegSz: data as text, RegDword: data as a 32-bit integer) into an open
// key: 0 when written, otherwise the platform's error code. Any other type writes nothing
// and gives 0.
int WriteValue(RegKey& key, const QString& valueName, int type, const QVariant& data);
// Opens the key, deletes one value and closes the key; whether the value is gone (also when
// it was never there).
bool DeleteKeyValue(RootKey root, const QString& subKey, const QString& valueName);

} // namespace RegStuff
