// A .reg file (the "Windows Registry Editor Version 5.00" format, UTF-16LE
// with a byte-order mark) that `wine regedit /S FILE` imports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace demo {

class RegFile {
public:
    // Starts a key section, e.g. "HKEY_LOCAL_MACHINE\\SOFTWARE\\...".
    void Key(const std::string& path);
    // The key's default value when name is empty.
    void String(const std::string& name, const std::string& value);
    void ExpandString(const std::string& name, const std::string& value);
    void Dword(const std::string& name, std::uint32_t value);
    bool Save(const std::filesystem::path& path, std::string* why) const;
    const std::string& Text() const { return text_; }

private:
    std::string text_ = "Windows Registry Editor Version 5.00\r\n";
};

}  // namespace demo
