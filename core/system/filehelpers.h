#pragma once

// File routines shared by every handler. Texts are written as UTF-8 without a byte-order
// mark, each line ended by CR LF.

#include <QString>
#include <string_view>

namespace corvanta::core {

// Deletes the file; every failure is ignored. Runs no events (see runandwait.h).
void deleteFileQuietly(const QString& path);

// Both writers below open an exchange file: never through a link, and only a regular file of
// this user (see exchange::openExchangeFile).

// Creates the file or cuts it to zero length and writes text + CR LF.
// Throws RuntimeError when the file cannot be written.
void writeTextFile(const QString& path, const QString& text);

// Appends text + CR LF, creating the file when absent. Throws RuntimeError on failure.
void appendTextLine(const QString& path, const QString& text);

// True for an existing file or folder; false on any error.
bool pathExists(const QString& path);

// True only for an existing folder.
bool folderExists(const QString& path);

// Why this user cannot list the folder and look at what it holds (read and search
// permission), as watching it needs: the system's reason ("Permission denied"). Empty when it
// can.
QString folderReadProblem(const QString& path);

// The path of an exchange, log or helper file (exchange/ names) inside folder.
QString exchangeFilePath(const QString& folder, std::string_view name);

} // namespace corvanta::core
