#pragma once

// The watcher program: reads the watch list from its working directory, reports every
// archive that arrives in the watched folders as one line appended to the result file, and
// ends when the stop marker appears.

#include <string>
#include <string_view>

namespace corvanta::watcher {

class WatchedTree;

struct CreatedEventArgs
{
    std::string FullPath; // the report: folder as written in the watch list + relative path
};

class Watcher
{
public:
    Watcher() = delete;

    static int Main();
    // Returns the exit status.
    static int Run();
    // An item has fully arrived in source's folder.
    static void OnCreated(const WatchedTree& source, const CreatedEventArgs& e);
    // Appends strData to the file at FullPath in a single write, creating the file when
    // absent, so reports of several watchers never mix inside a line.
    static bool SaveTextToFile(std::string_view strData, const std::string& FullPath);
};

} // namespace corvanta::watcher
