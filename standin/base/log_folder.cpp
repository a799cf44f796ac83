#include "standin/base/log_folder.h"

#include <windows.h>

namespace standin {

const std::wstring& LogFolder() {
    static const std::wstring folder = [] {
        wchar_t sys[MAX_PATH];
        UINT n = GetSystemDirectoryW(sys, MAX_PATH);
        std::wstring s(sys, n);
        return s + L"\\winevt\\Logs";
    }();
    return folder;
}

}  // namespace standin
