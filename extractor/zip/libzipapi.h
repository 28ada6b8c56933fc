#pragma once

// libzip, loaded when the first archive that needs it is opened (encrypted or bzip2 entries, or
// a directory our reader refuses, whose fault libzip names): a plain ZIP never pays for its
// start-up, nor for libcrypto, which it brings with it.

#include <string>
#include <zip.h>

namespace corvanta::extractor {

#define CORVANTA_LIBZIP_FUNCTIONS(X)                                                               \
    X(zip_error_init)                                                                              \
    X(zip_error_init_with_code)                                                                    \
    X(zip_error_fini)                                                                              \
    X(zip_error_code_zip)                                                                          \
    X(zip_error_strerror)                                                                          \
    X(zip_error_clear)                                                                             \
    X(zip_get_error)                                                                               \
    X(zip_file_get_error)                                                                          \
    X(zip_source_buffer_create)                                                                    \
    X(zip_source_free)                                                                             \
    X(zip_open_from_source)                                                                        \
    X(zip_discard)                                                                                 \
    X(zip_get_num_entries)                                                                         \
    X(zip_stat_index)                                                                              \
    X(zip_fopen_index)                                                                             \
    X(zip_fopen_index_encrypted)                                                                   \
    X(zip_fread)                                                                                   \
    X(zip_fclose)

// The functions used, resolved from the loaded library; called as api.zip_fread().
struct LibzipApi
{
#define CORVANTA_LIBZIP_POINTER(name) decltype(&::name) name = nullptr;
    CORVANTA_LIBZIP_FUNCTIONS(CORVANTA_LIBZIP_POINTER)
#undef CORVANTA_LIBZIP_POINTER
};

// The library, loaded on the first call; null with the reason when it cannot be had.
const LibzipApi* libzip(std::string& reason);

} // namespace corvanta::extractor
