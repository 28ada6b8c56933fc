#pragma once

// Start-up registration: makes the desktop start this program when the user logs in, and
// stops it again. One file per platform: an XDG autostart entry on Linux, the current user's
// Run value on Windows.

#include <QString>
#include <QStringList>

namespace corvanta::core::startup {

// The argument the registered command passes, so the program knows the session started it.
inline const QString kAutostartArgument = QStringLiteral("--autostart");

// Registers the running program's own executable (never another one beside it) with
// kAutostartArgument, under the executable's file name. Whether it worked, so that the caller
// can tell the user and put its option back when not.
bool registerThisProgram();
// Removes that registration; true also when there was none.
bool unregisterThisProgram();

// The platform's part. name identifies the entry and must be a plain file name.
bool addEntry(const QString& name, const QString& program, const QStringList& arguments);
bool removeEntry(const QString& name);
// The command as the platform stores it: each piece quoted and escaped so that it starts
// exactly program with exactly these arguments.
QString entryCommand(const QString& program, const QStringList& arguments);

} // namespace corvanta::core::startup
