#pragma once

// File systems on which the kernel's change notification sees only the writes made through
// this machine's own mount: a share written by another computer, a FUSE mount whose daemon
// gets its files from elsewhere (sshfs, rclone, bindfs over a folder written directly, a
// Docker Desktop bind mount), a Windows drive seen from WSL. Folders on them are also looked
// at now and then. Linux: statfs f_type (filesystemtype_linux.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::watcher {

// FUSE's statfs type, which fuseblk and virtiofs report too.
inline constexpr std::uint64_t kFuseMagic = 0x65735546;

// The name of the file system whose statfs type is magic when notification on it is blind;
// nothing for every other type.
std::optional<std::string_view> blindFileSystemName(std::uint64_t magic);

// The statfs type of the file system that path lies on; nothing with errno set.
std::optional<std::uint64_t> fileSystemTypeOf(const std::string& path);

} // namespace corvanta::watcher
