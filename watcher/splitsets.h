#pragma once

// A set split into parts is reported once, under its first part's name, when its structure
// says every part is there and whole; the arrival of any of its parts looks at the whole set.
// Parts may arrive minutes apart, so an incomplete set waits without a quiet period.

#include "treeentries.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvanta::watcher {

// What the parts of one set say together.
struct SetStructure
{
    bool complete = false;
    // Complete, but a part whose structure cannot tell its end changed less than the quiet
    // period ago: complete once this has passed.
    std::optional<Clock::duration> settlesIn;
    // The first part not there or not whole, while the set is incomplete.
    std::optional<std::string> missing;
    // The parts read, in order.
    std::vector<Identity> parts;
};

class SplitSets
{
public:
    // How long a set lacking a part waits for it before that part is reported; none: forever.
    void setMissingPartAfter(std::optional<std::chrono::seconds> after)
    {
        m_missingPartAfter = after;
    }
    std::optional<std::chrono::seconds> missingPartAfter() const { return m_missingPartAfter; }

    // Reads the set whose first part, in the directory, is named firstName; partName is any
    // of its parts' names, whose ending tells how the set is split.
    static SetStructure examine(const Directory& directory, const std::string& partName,
                                const std::string& firstName);

    // Whether a complete set with these parts differs from what was last taken note of under
    // its first part (which it now is).
    bool takeNote(const EntryKey& first, const std::vector<Identity>& parts);
    // The set is not known any more: its next complete sight is new.
    void forget(const EntryKey& first) { m_known.erase(first); }

private:
    std::optional<std::chrono::seconds> m_missingPartAfter;
    std::map<EntryKey, std::vector<Identity>> m_known; // first part -> all parts, as noted
};

} // namespace corvanta::watcher
