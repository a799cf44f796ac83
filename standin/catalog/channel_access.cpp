#include "standin/catalog/channel_access.h"

#include <sddl.h>
#include <winevt.h>

namespace standin {
namespace {

// The generic rights of a channel descriptor, as the Event Log maps them.
GENERIC_MAPPING ChannelMapping() {
    GENERIC_MAPPING m;
    m.GenericRead = EVT_READ_ACCESS;
    m.GenericWrite = EVT_WRITE_ACCESS;
    m.GenericExecute = 0;
    m.GenericAll = EVT_ALL_ACCESS;
    return m;
}

class LocalMem {
public:
    explicit LocalMem(void* p) : p_(p) {}
    ~LocalMem() { if (p_) LocalFree(p_); }
    LocalMem(const LocalMem&) = delete;
    LocalMem& operator=(const LocalMem&) = delete;
private:
    void* p_;
};

class TokenHandle {
public:
    TokenHandle() = default;
    ~TokenHandle() { if (h_) CloseHandle(h_); }
    TokenHandle(const TokenHandle&) = delete;
    TokenHandle& operator=(const TokenHandle&) = delete;
    HANDLE* out() { return &h_; }
    HANDLE get() const { return h_; }
private:
    HANDLE h_ = nullptr;
};

// An impersonation token for the caller: the thread's own when it
// impersonates, else a copy of the process token.
bool CallerToken(TokenHandle& token) {
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_DUPLICATE, TRUE, token.out())) {
        TokenHandle dup;
        if (!DuplicateToken(token.get(), SecurityImpersonation, dup.out())) return false;
        std::swap(*token.out(), *dup.out());
        return true;
    }
    TokenHandle process;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, process.out())) return false;
    return DuplicateToken(process.get(), SecurityImpersonation, token.out()) != 0;
}

}  // namespace

DWORD CheckAccess(const std::wstring& sddl, DWORD desiredAccess) {
    if (sddl.empty()) return ERROR_SUCCESS;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return ERROR_ACCESS_DENIED;  // an unreadable descriptor grants nothing
    LocalMem free_sd(sd);

    // AccessCheck wants an owner and a group; descriptors written without
    // them get the caller's own, which changes nothing about the DACL.
    SECURITY_DESCRIPTOR absolute;
    PSID owner = nullptr, group = nullptr;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    GetSecurityDescriptorGroup(sd, &group, &defaulted);
    PSECURITY_DESCRIPTOR check = sd;
    BYTE adminsSid[SECURITY_MAX_SID_SIZE];
    if (!owner || !group) {
        DWORD size = sizeof(adminsSid);
        CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsSid, &size);
        BOOL present = FALSE, daclDefaulted = FALSE;
        PACL dacl = nullptr;
        GetSecurityDescriptorDacl(sd, &present, &dacl, &daclDefaulted);
        InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&absolute, present, dacl, daclDefaulted);
        SetSecurityDescriptorOwner(&absolute, owner ? owner : adminsSid, FALSE);
        SetSecurityDescriptorGroup(&absolute, group ? group : adminsSid, FALSE);
        check = &absolute;
    }

    TokenHandle token;
    if (!CallerToken(token)) return ERROR_ACCESS_DENIED;
    GENERIC_MAPPING mapping = ChannelMapping();
    DWORD desired = desiredAccess;
    MapGenericMask(&desired, &mapping);
    PRIVILEGE_SET privileges;
    DWORD privilegesSize = sizeof(privileges);
    DWORD granted = 0;
    BOOL status = FALSE;
    if (!AccessCheck(check, token.get(), desired, &mapping, &privileges, &privilegesSize, &granted, &status))
        return ERROR_ACCESS_DENIED;
    return status ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace standin
