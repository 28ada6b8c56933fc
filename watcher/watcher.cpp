#include "watcher.h"

#include "exchangefiles.h"
#include "notifier.h"
#include "watchedtree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <limits.h>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvanta::watcher {
namespace {

using FileStatus = struct stat;

constexpr std::string_view kBanner = "Corvanta Wrapper v1.0\n"
                                     "Pelmorin, for Corvanta Archive Watch\n"
                                     "\n";
// Only used when the working directory cannot be watched.
constexpr std::chrono::milliseconds kMarkerPollInterval{200};

std::string currentDirectory()
{
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return {};
    return buffer;
}

bool pathExists(const std::string& path)
{
    FileStatus st{};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path)
{
    FileStatus st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole file, or nothing with errno set.
std::optional<std::string> readWholeFile(const std::string& path)
{
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const Closer closer{fd};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

void warn(const std::string& what, int error)
{
    std::cerr << "CorvantaWrapper: " << what << ": " << std::strerror(error) << '\n';
}

} // namespace

int Watcher::Main()
{
    return Run();
}

int Watcher::Run()
{
    std::fwrite(kBanner.data(), 1, kBanner.size(), stdout);
    std::fflush(stdout);

    const std::string directory = currentDirectory();
    if (directory.empty()) {
        warn("cannot read the working directory", errno);
        return 1;
    }
    const std::string listPath = exchange::filePath(directory, exchange::kWatchListName);
    FileStatus listStat{};
    if (::stat(listPath.c_str(), &listStat) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        std::cout << listPath << " does not exists." << std::endl;
        return 0;
    }
    const auto listText = readWholeFile(listPath);
    if (!listText) {
        warn("cannot read " + listPath, errno);
        return 1;
    }

    const auto notifier = Notifier::create();
    // The marker is waited for by watching the working directory, so even one that exists
    // only for an instant ends the watcher, and waiting costs no processor time.
    const int markerGroup = notifier->addGroup();
    bool markerWatched =
        markerGroup >= 0 && notifier->addWatch(markerGroup, directory, Interest::NewNamesOnly,
                                               /*followLink=*/true) >= 0;
    if (!markerWatched)
        warn("cannot watch " + directory + " for the stop marker", errno);
    const std::string markerPath = exchange::filePath(directory, exchange::kStopMarkerName);

    const auto report = [](const WatchedTree& tree, const std::string& relative) {
        OnCreated(tree, {exchange::formatReportLine(tree.folder(), relative)});
    };
    std::vector<std::unique_ptr<WatchedTree>> trees;
    for (const auto& line : exchange::splitAnyLineEnds(*listText)) {
        const auto entry = exchange::parseWatchListLine(line);
        if (!entry || !isDirectory(entry->folder))
            continue;
        auto tree =
            std::make_unique<WatchedTree>(*notifier, entry->folder, entry->subfolders, report);
        if (!tree->start()) {
            warn("cannot watch " + entry->folder, errno);
            continue;
        }
        trees.push_back(std::move(tree));
    }

    if (pathExists(markerPath))
        return 0;

    for (;;) {
        std::optional<WatchedTree::Clock::time_point> deadline;
        for (const auto& tree : trees) {
            if (const auto next = tree->nextDeadline(); next && (!deadline || *next < *deadline))
                deadline = next;
        }
        std::optional<std::chrono::milliseconds> timeout;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - WatchedTree::Clock::now());
            timeout = std::max(left, std::chrono::milliseconds(0));
        }
        if (!markerWatched)
            timeout = std::min(timeout.value_or(kMarkerPollInterval), kMarkerPollInterval);

        const auto notices = notifier->wait(timeout);
        const auto now = WatchedTree::Clock::now();
        for (const auto& notice : notices) {
            if (notice.group == markerGroup) {
                if (notice.kind == NoticeKind::Overflow && pathExists(markerPath))
                    return 0;
                if (notice.kind == NoticeKind::WatchEnded)
                    markerWatched = false;
                if (notice.name == exchange::kStopMarkerName)
                    return 0;
            }
        }
        for (const auto& tree : trees) {
            tree->handle(notices, now);
            tree->reportSettled(now);
        }
        if (!markerWatched && pathExists(markerPath))
            return 0;
    }
}

void Watcher::OnCreated(const WatchedTree& source, const CreatedEventArgs& e)
{
    (void)source;
    // A line break inside a name would split the report, and the front end would take the
    // pieces as paths of their own.
    if (e.FullPath.find_first_of("\r\n") != std::string::npos) {
        std::cerr << "CorvantaWrapper: not reported, the name holds a line break: " << e.FullPath
                  << '\n';
        return;
    }
    std::string report = e.FullPath;
    report += exchange::kLineEnd;
    SaveTextToFile(report, exchange::filePath(currentDirectory(), exchange::kResultName));
}

bool Watcher::SaveTextToFile(std::string_view strData, const std::string& FullPath)
{
    const int fd = ::open(FullPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool written = true;
    // One write per line: appends of whole lines by several processes never interleave.
    std::size_t done = 0;
    while (done < strData.size()) {
        const ssize_t n = ::write(fd, strData.data() + done, strData.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        written = false;
    return written;
}

} // namespace corvanta::watcher
