/*
 * Supplies the Windows side of the exchange: path separator, helper names, opening of the files,
 * and the helpers kept in the temporary folder.
 */
#include "exchangefiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>

namespace corvanta::exchange {

char pathSeparator()
{
    return '\\';
}

std::string_view watcherExecutableName()
{
    return "CorvantaWrapper.exe";
}

std::string_view extractorExecutableName()
{
    return "Unzip.exe";
}

// %TEMP% belongs to the user and holds no links of other users; plain opening is enough.
corvanta::base::FileDescriptor openExchangeFile(const std::string& path, ExchangeAccess access,
                                                std::string& error)
{
    // Binary mode keeps the C runtime from translating line ends, so CR LF stays as written;
    // no-inherit keeps child processes from holding the file.
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (access) {
    case ExchangeAccess::Read:
        flags |= _O_RDONLY;
        break;
    case ExchangeAccess::Append:
        flags |= _O_WRONLY | _O_APPEND | _O_CREAT;
        break;
    case ExchangeAccess::Replace:
        // The open itself cuts an existing file, so its old content is gone on success.
        flags |= _O_WRONLY | _O_CREAT | _O_TRUNC;
        break;
    }
    corvanta::base::FileDescriptor file(::_open(path.c_str(), flags, _S_IREAD | _S_IWRITE));
    if (!file)
        error = path + ": " + std::strerror(errno);
    return file;
}

std::vector<std::string_view> helpersInTemporaryFolder()
{
    return helperFileNames();
}

} // namespace corvanta::exchange
