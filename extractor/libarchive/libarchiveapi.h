/*
 * One list of libarchive function names drives the table here: expanded with one macro it declares
 * the pointers, and expanded with another it can look the same names up. Callers get the table
 * from libarchive() and make their calls through its members, with libarchive's own headers giving
 * the types and constants. On a null return there is nothing to call, and the reason passed in has
 * been filled.
 */
#pragma once

// libarchive, loaded when the first archive that needs it is opened: a ZIP extraction never pays
// for its start-up (it brings a dozen shared libraries with it).

#include <archive.h>
#include <archive_entry.h>
#include <string>

namespace corvanta::extractor {

// X is applied to each name in turn with nothing between, so the macro passed must bring its own
// semicolon or be a whole statement. A name added here is both declared and looked up:
// X(archive_read_new) becomes a member of that name and a search for the string
// "archive_read_new". It must be declared in the two headers above. One name the library lacks
// makes the whole library unusable, so a function found only in newer libraries shuts out the
// older ones for every caller.
#define CORVANTA_LIBARCHIVE_FUNCTIONS(X)                                                           \
    X(archive_read_new)                                                                            \
    X(archive_read_free)                                                                           \
    X(archive_read_support_format_7zip)                                                            \
    X(archive_read_support_format_rar)                                                             \
    X(archive_read_support_format_rar5)                                                            \
    X(archive_read_support_format_zip_streamable)                                                  \
    X(archive_read_support_format_tar)                                                             \
    X(archive_read_support_filter_gzip)                                                            \
    X(archive_read_support_filter_bzip2)                                                           \
    X(archive_read_support_filter_xz)                                                              \
    X(archive_read_support_filter_zstd)                                                            \
    X(archive_read_support_filter_lz4)                                                             \
    X(archive_read_set_open_callback)                                                              \
    X(archive_read_set_read_callback)                                                              \
    X(archive_read_set_seek_callback)                                                              \
    X(archive_read_set_skip_callback)                                                              \
    X(archive_read_set_switch_callback)                                                            \
    X(archive_read_append_callback_data)                                                           \
    X(archive_read_open1)                                                                          \
    X(archive_read_next_header)                                                                    \
    X(archive_read_data_block)                                                                     \
    X(archive_set_error)                                                                           \
    X(archive_error_string)                                                                        \
    X(archive_format_name)                                                                         \
    X(archive_format)                                                                              \
    X(archive_filter_count)                                                                        \
    X(archive_version_string)                                                                      \
    X(archive_entry_pathname)                                                                      \
    X(archive_entry_pathname_utf8)                                                                 \
    X(archive_entry_pathname_w)                                                                    \
    X(archive_entry_symlink)                                                                       \
    X(archive_entry_symlink_utf8)                                                                  \
    X(archive_entry_hardlink)                                                                      \
    X(archive_entry_hardlink_utf8)                                                                 \
    X(archive_entry_filetype)                                                                      \
    X(archive_entry_perm)                                                                          \
    X(archive_entry_size)                                                                          \
    X(archive_entry_size_is_set)                                                                   \
    X(archive_entry_mtime)                                                                         \
    X(archive_entry_mtime_is_set)                                                                  \
    X(archive_entry_is_encrypted)                                                                  \
    X(archive_entry_sparse_count)

// The functions used, resolved from the loaded library; called as api.archive_read_new().
struct LibarchiveApi
{
// The type comes from libarchive's own declaration, so a call with the wrong arguments does not
// compile. decltype does not evaluate its operand, so naming the function here makes no reference
// to it for the linker. The leading :: picks the global function, not the member of the same name
// being declared.
#define CORVANTA_LIBARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
    // The pointers start null, but a table is handed out only when all of them were resolved, so
    // callers need not test one before calling it.
    CORVANTA_LIBARCHIVE_FUNCTIONS(CORVANTA_LIBARCHIVE_POINTER)
#undef CORVANTA_LIBARCHIVE_POINTER
};

// The library, loaded on the first call; null with the reason when it cannot be had.
const LibarchiveApi* libarchive(std::string& reason);

} // namespace corvanta::extractor
