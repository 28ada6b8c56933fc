#pragma once

// Whether an open file is the user's own, for the Windows files that trust only such a file
// (exchange files, the program's state). Needs advapi32.

#include "widetext_win.h"

#include <aclapi.h>
#include <memory>
#include <vector>

namespace corvanta::base {

// The owner of an open file is this process's user (or its Administrators group, which owns
// what an elevated user makes).
inline bool ownedByThisUser(HANDLE file)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, decltype(&::LocalFree)> descriptorOwner(descriptor, ::LocalFree);
    HANDLE rawToken = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken))
        return false;
    const WinHandle token(rawToken);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
        return false;
    if (::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid))
        return true;
    BOOL member = FALSE;
    return ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) &&
           ::CheckTokenMembership(nullptr, owner, &member) && member;
}

} // namespace corvanta::base
