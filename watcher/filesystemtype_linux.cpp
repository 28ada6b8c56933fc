#include "filesystemtype.h"

#include <array>
#include <sys/vfs.h>
#include <utility>

namespace corvanta::watcher {
namespace {

// The kernel's magic numbers (linux/magic.h and the file systems' own headers). fuseblk and
// virtiofs are FUSE file systems and report FUSE's number.
constexpr std::array<std::pair<std::uint64_t, std::string_view>, 14> kBlindFileSystems{{
    {0x6969, "NFS"},
    {0x517B, "SMB"},
    {0xFF534D42, "CIFS"},
    {0xFE534D42, "SMB2"},
    {kFuseMagic, "FUSE"},
    {0x01021997, "9p"},
    {0x00C36400, "Ceph"},
    {0x5346414F, "AFS"},
    {0x6B414653, "AFS"}, // the kernel's own AFS client
    {0x0BD00BD0, "Lustre"},
    {0x47504653, "GPFS"},
    {0x7461636F, "OCFS2"},
    {0x73757245, "CODA"},
    {0x01161970, "GFS2"},
}};

} // namespace

std::optional<std::string_view> blindFileSystemName(std::uint64_t magic)
{
    for (const auto& [number, name] : kBlindFileSystems) {
        if (number == magic)
            return name;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> fileSystemTypeOf(const std::string& path)
{
    struct statfs status
    {
    };
    if (::statfs(path.c_str(), &status) != 0)
        return std::nullopt;
    // f_type is signed on some architectures; the magic numbers are 32 bits.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(status.f_type));
}

} // namespace corvanta::watcher
