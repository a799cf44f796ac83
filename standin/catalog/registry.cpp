#include "standin/catalog/registry.h"

namespace standin {

RegKey::RegKey(HKEY root, const std::wstring& sub) {
    if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
}

RegKey::~RegKey() {
    if (key_) RegCloseKey(key_);
}

RegKey& RegKey::operator=(RegKey&& o) noexcept {
    if (this != &o) {
        if (key_) RegCloseKey(key_);
        key_ = o.key_;
        o.key_ = nullptr;
    }
    return *this;
}

std::optional<std::wstring> RegKey::String(const wchar_t* name) const {
    if (!key_) return std::nullopt;
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::wstring s(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = DWORD(s.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(s.data()), &got) != ERROR_SUCCESS)
        return std::nullopt;
    s.resize(got / sizeof(wchar_t));
    while (!s.empty() && s.back() == L'\0') s.pop_back();
    return s;
}

std::optional<DWORD> RegKey::Dword(const wchar_t* name) const {
    if (!key_) return std::nullopt;
    DWORD type = 0, v = 0, bytes = sizeof(v);
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_DWORD) return std::nullopt;
    return v;
}

std::vector<std::wstring> RegKey::SubkeyNames() const {
    std::vector<std::wstring> names;
    if (!key_) return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD len = 256;
        LONG rc = RegEnumKeyExW(key_, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;
        names.emplace_back(name, len);
    }
    return names;
}

std::wstring ExpandEnvironment(const std::wstring& s) {
    DWORD n = ExpandEnvironmentStringsW(s.c_str(), nullptr, 0);
    if (n == 0) return s;
    std::wstring out(n, L'\0');
    n = ExpandEnvironmentStringsW(s.c_str(), out.data(), n);
    if (n == 0) return s;
    out.resize(n - 1);
    return out;
}

}  // namespace standin
