#include "extractorprotocol.h"

#include <string>

namespace corvanta::exchange {

ExtractorFailure extractorFailureOf(std::string_view reason)
{
    for (const ExtractorFailurePhrase& row : kExtractorFailurePhrases) {
        if (!row.ofEntries) {
            if (reason.starts_with(row.phrase))
                return row.failure;
            continue;
        }
        // An entry's name may hold anything, so the phrase is looked for after any separator,
        // as the summary's "(first: ENTRY: reason)" puts it.
        const std::string afterName =
            std::string(kExtractorReasonSeparator) + std::string(row.phrase);
        if (reason == row.phrase || reason.find(afterName) != std::string_view::npos)
            return row.failure;
    }
    return ExtractorFailure::Other;
}

} // namespace corvanta::exchange
