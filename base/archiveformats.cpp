#include "archiveformats.h"

namespace corvanta::base {

std::string missingPartReason(std::uint32_t part, std::string_view partName)
{
    return "part " + std::to_string(part) + " of the set is missing (" + std::string(partName) +
           ")";
}

} // namespace corvanta::base
