#pragma once

// The watcher and the extractor travel inside the front end as resources and are written
// into the temporary folder at start-up.

#include <QByteArray>
#include <QString>
#include <string_view>

namespace corvanta {

enum class DeployOutcome
{
    Written,   // was absent
    Replaced,  // differed from the carried copy
    Unchanged, // identical: not touched
};

// The carried bytes of one helper (a name from exchange::helperFileNames()).
// Throws RuntimeError when the front end carries no such helper.
QByteArray fetchHelper(std::string_view name);

// Writes the helper into folder, runnable by the user only. A file that exists with other
// content, or that someone else owns or may write to, is replaced atomically (written beside,
// renamed over), so a damaged or foreign program is never run in its place; an identical one
// of our own is left untouched.
// Throws RuntimeError when the file cannot be written.
DeployOutcome deployHelper(const QString& folder, std::string_view name, const QByteArray& content);

} // namespace corvanta
