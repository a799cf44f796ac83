// Small read-only registry helpers (HKLM) for the channel catalog, access
// descriptors and classic event sources.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace standin {

class RegKey {
public:
    RegKey() = default;
    // Opens `sub` under `root` for reading; check ok().
    RegKey(HKEY root, const std::wstring& sub);
    ~RegKey();
    RegKey(RegKey&& o) noexcept : key_(o.key_) { o.key_ = nullptr; }
    RegKey& operator=(RegKey&& o) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    bool ok() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

    // REG_SZ / REG_EXPAND_SZ as stored (not expanded); nullopt when absent.
    std::optional<std::wstring> String(const wchar_t* name) const;
    std::optional<DWORD> Dword(const wchar_t* name) const;
    std::vector<std::wstring> SubkeyNames() const;

private:
    HKEY key_ = nullptr;
};

std::wstring ExpandEnvironment(const std::wstring& s);

}  // namespace standin
