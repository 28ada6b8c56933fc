#pragma once

// What the reason of a failed extraction tells the program to do. The extractor's reasons are
// read here only, by the failures its protocol names (extractorprotocol.h), so that the row,
// the notification and the queue never read the phrases themselves.

#include "extractorprotocol.h"

#include <QString>

namespace corvanta::core {

struct ExtractionOutcome;

// The failure the extractor's reason tells (ExtractorFailure::Other for any it does not name,
// a reason of this program's own included).
exchange::ExtractorFailure extractorFailure(const QString& reason);

// Whether a password the user enters could open the archive: it failed for want of the right
// password, and it is of a kind the extractor decrypts. An encrypted 7z fails alike whatever
// password it is given, so asking for one would only mislead.
bool wantsPassword(const QString& archive, const QString& reason);
bool wantsPassword(const ExtractionOutcome& outcome);
// Whether the archive was refused whole, nothing extracted, for want of a password the user
// can give (an archive some of whose files were extracted only wants one).
bool needsPassword(const ExtractionOutcome& outcome);

} // namespace corvanta::core
