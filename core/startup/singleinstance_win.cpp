#include "singleinstance.h"

#include <memory>
#include <vector>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

namespace corvanta::core {

namespace {

struct HandleCloser
{
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
struct LocalFreer
{
    void operator()(wchar_t* text) const { ::LocalFree(text); }
};

} // namespace

// Named pipes are one namespace for the whole machine, so the user's SID goes into the name;
// the user name stands in should the token not be readable.
QString SingleInstance::userKey()
{
    HANDLE rawToken = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        const std::unique_ptr<void, HandleCloser> token(rawToken);
        DWORD size = 0;
        ::GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
        std::vector<char> buffer(size);
        wchar_t* rawText = nullptr;
        if (size != 0 && ::GetTokenInformation(rawToken, TokenUser, buffer.data(), size, &size) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                     &rawText)) {
            const std::unique_ptr<wchar_t, LocalFreer> text(rawText);
            return QString::fromWCharArray(text.get());
        }
    }
    return qEnvironmentVariable("USERNAME");
}

} // namespace corvanta::core
