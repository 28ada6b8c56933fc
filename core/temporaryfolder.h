#pragma once

#include <QString>

namespace corvanta {

// The folder that holds the exchange, log and helper files: TEMP exactly as given when it
// is set. Where TEMP is unset a private per-user folder is used instead of a shared one
// (see the platform file), created for the user alone when missing.
QString resolveTemporaryFolder();

} // namespace corvanta
