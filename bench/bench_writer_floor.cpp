// Unzip's writer alone on a tree of files, with no archive to read and nothing to decode: every
// file is read into memory first, then the folders are made and the files written beneath the
// destination exactly as Unzip writes them (an unnamed file given its name when complete, its
// time set), by as many threads as Unzip's writers. It prints the milliseconds that took: on
// this machine, no extraction of that tree can be faster.
//
//   bench_writer_floor SOURCE_TREE DESTINATION

#include "common/cores.h"
#include "common/destination.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using corvanta::extractor::Destination;
using corvanta::extractor::OutputFile;

struct File
{
    std::string folder; // relative to the tree, "" for its top
    std::string name;
    std::vector<char> data;
};

int fail(const std::string& what)
{
    std::fprintf(stderr, "bench_writer_floor: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage: bench_writer_floor SOURCE_TREE DESTINATION");
    const fs::path source = argv[1];
    std::vector<std::string> folders;
    std::vector<File> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(source, error), end; !error && it != end;
         it.increment(error)) {
        const std::string relative = fs::relative(it->path(), source).generic_string();
        if (it->is_directory()) {
            folders.push_back(relative);
        } else if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            File file{fs::path(relative).parent_path().generic_string(),
                      it->path().filename().string(),
                      {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
            files.push_back(std::move(file));
        }
    }
    if (error)
        return fail(source.string() + ": " + error.message());
    // Parents before children, as an archive's order gives them to Unzip.
    std::sort(folders.begin(), folders.end());

    const auto start = std::chrono::steady_clock::now();
    Destination destination;
    if (auto opened = destination.open(argv[2]); !opened)
        return fail(std::string(argv[2]) + ": " + opened.reason());
    std::map<std::string, int> folderIds{{std::string(), Destination::kRoot}};
    for (const std::string& folder : folders) {
        const fs::path path(folder);
        const auto parent = folderIds.find(path.parent_path().generic_string());
        if (parent == folderIds.end())
            return fail(folder + ": parent folder not made");
        auto id = destination.openFolder(parent->second, path.filename().string());
        if (!id)
            return fail(folder + ": " + id.reason());
        folderIds[folder] = id.value();
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto write = [&] {
        for (size_t i = next++; i < files.size(); i = next++) {
            const File& file = files[i];
            OutputFile out(destination, folderIds.at(file.folder));
            if (!out.create(0644) || !out.write(file.data.data(), file.data.size()) ||
                !out.commit(file.name, 1700000000, false)) {
                failed = true;
                return;
            }
        }
    };
    std::vector<std::thread> writers;
    for (unsigned t = 0; t < corvanta::extractor::smallFileWriterThreads(); ++t)
        writers.emplace_back(write);
    for (std::thread& writer : writers)
        writer.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (failed)
        return fail("a file could not be written");
    std::printf("%lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    return 0;
}
