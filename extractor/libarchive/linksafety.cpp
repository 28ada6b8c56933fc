/*
 * Turns the links queued during extraction into names on disk and records each outcome in the
 * link's entry. makeLinks takes the queue in order: a hard link's target is looked up among the
 * entries by its cleaned name, a symbolic link's is walked by symlinkRefusal and then handed to
 * placeSymbolicLink. The lookups rely on the status of the files named, so those must be written
 * and settled before makeLinks runs.
 */
#include "libarchive/linksafety.h"

#include "common/entryname.h"
#include "common/filemodes.h"
#include "common/finishedfiles.h"
#include "common/words.h"
#include "filedescriptor.h"
#include "libarchive/libarchiveextraction.h"
#include "libarchive/linkfiles.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace corvanta::extractor {

// With neither form present the result is empty, which symlinkRefusal turns down as a link without
// a target.
std::string linkText(const char* utf8, const char* raw)
{
    return utf8 != nullptr ? utf8 : raw != nullptr ? raw : std::string();
}

// "a/b/c" gives "a/b" and "c"; a name without a slash gives an empty folder, which stands for the
// destination itself.
std::pair<std::string, std::string> splitPath(const std::string& path)
{
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, cut), path.substr(cut + 1)};
}

std::string symlinkRefusal(int root, const std::string& linkPath, const std::string& target,
                           const std::set<std::string>& links)
{
    if (target.empty())
        return "symbolic link without a target, not created";
    if (target[0] == '/')
        return "symbolic link to an absolute path, not created";
    // The stack holds the components from the destination down to where the walk stands, starting
    // at the link's folder. For a link a/b/l with target ../../x it goes from [a, b] to [a], to []
    // and to [x], which is allowed; one more ".." would find it empty and be refused.
    std::vector<std::string> stack;
    const std::string folder = splitPath(linkPath).first;
    // An empty folder must not enter the loop: it would push one empty component, and a ".." too
    // many would then pass.
    for (size_t start = 0; !folder.empty() && start <= folder.size();) {
        const size_t cut = std::min(folder.find('/', start), folder.size());
        stack.push_back(folder.substr(start, cut - start));
        start = cut + 1;
    }
    // Once set, this stays set for the rest of the target. A link may be passed through on the way
    // down, but no ".." may come after it.
    bool throughLink = false;
    for (size_t start = 0; start <= target.size();) {
        const size_t cut = std::min(target.find('/', start), target.size());
        const std::string part = target.substr(start, cut - start);
        start = cut + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (throughLink)
                return "symbolic link through another link, not created";
            if (stack.empty())
                return "symbolic link pointing outside the folder, not created";
            stack.pop_back();
            continue;
        }
        stack.push_back(part);
        std::string sofar;
        for (const std::string& s : stack)
            sofar += (sofar.empty() ? "" : "/") + s;
        // Both checks are needed: the set knows links of this archive that may not be made yet,
        // the disk those that were there before.
        if (links.count(sofar) != 0 || pathType(root, sofar) == S_IFLNK)
            throughLink = true;
    }
    return {};
}

bool LibarchiveExtraction::linkAlreadyMade(const PendingLink& link, const std::string& targetPath,
                                           int folder, const std::string& leaf) const
{
    if (!link.hard)
        return isSymbolicLinkTo(folder, leaf, link.target);
    // targetPath is the cleaned target, the same path makeLinks links from, not the text stored in
    // the archive.
    const auto [targetFolder, targetLeaf] = splitPath(targetPath);
    const corvanta::base::FileDescriptor from(openFolderBeneath(m_root, targetFolder));
    return from.valid() && isSameFile(folder, leaf, from.get(), targetLeaf);
}

void LibarchiveExtraction::makeLinks()
{
    for (PendingLink& link : m_links) {
        Entry& e = *link.entry;
        const auto [folderPath, leaf] = splitPath(link.path);
        e.folderPath = folderPath;
        e.leaf = leaf;
        std::string refusal;
        CleanedName target;
        if (link.hard) {
            target = cleanEntryName(link.target);
            const auto written = m_byPath.find(target.path);
            // Its target already existed and was kept: so is the link, as it stood.
            if (target.refusal.empty() && written != m_byPath.end() && written->second != &e &&
                written->second->status == EntryStatus::AlreadyPresent &&
                written->second->kind == EntryKind::File) {
                e.status = EntryStatus::AlreadyPresent;
                continue;
            }
            // Only a file entry that ended as Done can be linked to. This turns down names the
            // archive does not hold, files that failed, entries of another kind and a link that
            // names itself.
            if (!target.refusal.empty() || written == m_byPath.end() || written->second == &e ||
                written->second->status != EntryStatus::Done ||
                written->second->kind != EntryKind::File)
                refusal = "hard link to a file this archive did not write, not created";
        } else {
            refusal = symlinkRefusal(m_root, link.path, link.target, m_linkPaths);
        }
        if (!refusal.empty()) {
            e.fail(refusal);
            continue;
        }
        // This comes after the refusals, so a refused link does not cause its folder to be made.
        // The folder has to exist before either kind of link is placed, as both open it from the
        // root.
        if (const Result<int> folder = folderId(folderPath); !folder) {
            e.fail(folder.reason());
            continue;
        }
        if (!link.hard) {
            placeSymbolicLink(m_root, e, link.target, m_options.overwrite, m_options.resume);
            continue;
        }
        const corvanta::base::FileDescriptor at(openFolderBeneath(m_root, folderPath));
        if (!at.valid()) {
            e.fail(errno == ELOOP || errno == EXDEV ? "a symbolic link is in the way"
                                                    : systemWords(errno));
            continue;
        }
        const auto [targetFolder, targetLeaf] = splitPath(target.path);
        const corvanta::base::FileDescriptor from(openFolderBeneath(m_root, targetFolder));
        // When the target's folder cannot be opened, result is -1 without a link being tried, and
        // the failure is reported from errno below.
        int result = from.valid() ? makeHardLink(from.get(), targetLeaf, at.get(), leaf) : -1;
        // The name is tried first and what holds it is examined only on a collision. Files and
        // links may give way, a folder does not, even with overwrite.
        if (result != 0 && errno == EEXIST) {
            const unsigned type = leafType(at.get(), leaf);
            const bool replaceable = type == S_IFREG || type == S_IFLNK;
            if (replaceable && !m_options.overwrite) {
                // Without overwrite the existing name stays. It counts as Done only with resume
                // and when it is already the same file as the target.
                e.status = m_options.resume && linkAlreadyMade(link, target.path, at.get(), leaf)
                               ? EntryStatus::Done
                               : EntryStatus::AlreadyPresent;
                continue;
            }
            if (replaceable && removeLeaf(at.get(), leaf) == 0) {
                result = from.valid() ? makeHardLink(from.get(), targetLeaf, at.get(), leaf) : -1;
            } else if (!replaceable) {
                e.fail(type == S_IFDIR ? "a folder is in the way" : "a special file is in the way");
                continue;
            }
        }
        // Also reached when removing the old name failed: result is still -1 then, and errno holds
        // the reason for the removal's failure.
        if (result != 0) {
            e.fail(systemWords(errno));
            continue;
        }
        e.status = EntryStatus::Done;
    }
}

void placeSymbolicLink(int root, Entry& e, const std::string& target, bool overwrite, bool resume)
{
    const corvanta::base::FileDescriptor at(openFolderBeneath(root, e.folderPath));
    if (!at.valid()) {
        e.fail(errno == ELOOP || errno == EXDEV ? "a symbolic link is in the way"
                                                : systemWords(errno));
        return;
    }
    // Unlike makeHardLink, this returns the error number itself, with 0 for success.
    int error = makeSymbolicLink(at.get(), e.leaf, target);
    if (error == EEXIST) {
        const unsigned type = leafType(at.get(), e.leaf);
        const bool replaceable = type == S_IFREG || type == S_IFLNK;
        if (!replaceable) {
            e.fail(type == S_IFDIR ? "a folder is in the way" : "a special file is in the way");
            return;
        }
        if (!overwrite) {
            e.status = resume && isSymbolicLinkTo(at.get(), e.leaf, target)
                           ? EntryStatus::Done
                           : EntryStatus::AlreadyPresent;
            return;
        }
        // One variable takes either the second attempt's error or the removal's, so the check
        // below covers both.
        error =
            removeLeaf(at.get(), e.leaf) == 0 ? makeSymbolicLink(at.get(), e.leaf, target) : errno;
    }
    if (error != 0) {
        e.fail(linkFailure(error));
        return;
    }
    // Reached only for a link made just now; one that was kept has returned above with its time
    // untouched. Hard links get no such call, since they share the time of the file they name.
    setLinkTime(at.get(), e.leaf, e.mtime);
    e.status = EntryStatus::Done;
}

} // namespace corvanta::extractor
