#pragma once

#include "common/entry.h"

#include <set>
#include <string>
#include <utility>

namespace corvanta::extractor {

// A link's target as libarchive gives it: UTF-8 where it can, else the bytes as stored.
std::string linkText(const char* utf8, const char* raw);

// A '/'-separated path's folder and leaf.
std::pair<std::string, std::string> splitPath(const std::string& path);

// Why a symbolic link at linkPath (below the destination) pointing at target may not be made,
// or empty. The target is followed from the link's own folder, one component at a time: it must
// never climb above the destination, and ".." may not follow a component that is (or will be)
// a link, where the kernel would climb from wherever that link leads.
std::string symlinkRefusal(int root, const std::string& linkPath, const std::string& target,
                           const std::set<std::string>& links);

// Makes the symbolic link e.leaf -> target in e's folder (e.folderPath below root, made
// already), its refusal checked before: records the outcome in the entry. A name already taken
// by a file or link is kept (with resume, the same link counts as made), or replaced with
// overwrite; a folder or special file in the way fails it.
void placeSymbolicLink(int root, Entry& e, const std::string& target, bool overwrite, bool resume);

} // namespace corvanta::extractor
