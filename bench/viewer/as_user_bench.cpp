// Benchmark (run by hand, not a test): tarnwick.exe itself as a user meets
// it, measured from one watching process in the same Wine prefix.
//
//   b=build/win64
//   cmake/wine-run.sh $b/tests/events/viewer_bench_as_user.exe --viewer $PWD/$b/ui/tarnwick.exe
//       --log /work/bench-logs/realistic-1000000.evtx [--busy[=N]]
//
// It links (or copies) the log into the prefix's log folder as the channel
// Security, starts the viewer, selects Security in its channel tree (the
// tree view's own selection, which sends the viewer the notification a click
// sends), then types a filter that every record passes ("/", in every date)
// into the filter box and a narrowing one ("failure"), and notes when the
// list's row count changes.  The row count is asked of the list with one
// cross-process message every --poll milliseconds (default 2): the figures
// carry that much resolution and nothing of starting programs.
//
// --busy keeps every core busy meanwhile (one spinning thread per core in
// this process; --busy=N: N threads), as when the user runs other work
// beside the viewer.  --filter TEXT replaces "/"; a text that does not list
// every record ends when the count has not changed for 2 s.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "resources/resource.h"

namespace {

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

std::wstring WindowsPath(std::wstring path) {
    if (!path.empty() && path[0] == L'/') {
        std::replace(path.begin(), path.end(), L'/', L'\\');
        path = L"Z:" + path;
    }
    return path;
}

struct Options {
    std::wstring viewer;
    std::wstring log;
    std::wstring filter = L"/";
    unsigned busy = 0;
    DWORD pollMs = 2;
};

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        auto value = [&]() -> std::wstring { return i + 1 < argc ? argv[++i] : L""; };
        if (arg == L"--viewer") options.viewer = WindowsPath(value());
        else if (arg == L"--log") options.log = WindowsPath(value());
        else if (arg == L"--filter") options.filter = value();
        else if (arg == L"--poll") options.pollMs = static_cast<DWORD>(std::wcstoul(value().c_str(), nullptr, 10));
        else if (arg == L"--busy") options.busy = std::max(1u, std::thread::hardware_concurrency());
        else if (arg.rfind(L"--busy=", 0) == 0) options.busy = static_cast<unsigned>(std::wcstoul(arg.c_str() + 7, nullptr, 10));
        else {
            std::fwprintf(stderr, L"unknown argument %ls\n", arg.c_str());
            return false;
        }
    }
    return !options.viewer.empty() && !options.log.empty();
}

class BusyCores {
public:
    explicit BusyCores(unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            spinners_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& spinner : spinners_) spinner.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

// The viewer's windows, found by their control ids.
struct Viewer {
    HANDLE process = nullptr;
    DWORD processId = 0;
    HWND main = nullptr, tree = nullptr, list = nullptr, filter = nullptr, total = nullptr;
};

BOOL CALLBACK FindMain(HWND window, LPARAM param) {
    auto* viewer = reinterpret_cast<Viewer*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == viewer->processId && GetDlgItem(window, IDC_TREE_VIEW)) {
        viewer->main = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindChild(HWND window, LPARAM param) {
    auto* viewer = reinterpret_cast<Viewer*>(param);
    switch (GetDlgCtrlID(window)) {
        case IDC_TREE_VIEW: viewer->tree = window; break;
        case IDC_EVENT_LIST: viewer->list = window; break;
        case IDC_FILTER_EDIT: viewer->filter = window; break;
        case IDC_TOTAL_VALUE: viewer->total = window; break;
        default: break;
    }
    return TRUE;
}

LRESULT Ask(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 30000, &result);
    return static_cast<LRESULT>(result);
}

size_t Rows(const Viewer& viewer) { return static_cast<size_t>(Ask(viewer.list, LVM_GETITEMCOUNT)); }

std::wstring Text(HWND window) {
    wchar_t text[256] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 30000, nullptr);
    return text;
}

// The number a static shows with digit grouping ("1,000,000").
size_t Number(const std::wstring& text) {
    size_t n = 0;
    for (wchar_t c : text)
        if (c >= L'0' && c <= L'9') n = n * 10 + static_cast<size_t>(c - L'0');
    return n;
}

// A tree item's text, read through a buffer in the viewer's memory (a tree
// view's item messages carry pointers of the process that owns it).
std::wstring ItemText(const Viewer& viewer, HTREEITEM item, void* remote) {
    auto* remoteItem = static_cast<TVITEMW*>(remote);
    auto* remoteText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(TVITEMW));
    TVITEMW request{};
    request.mask = TVIF_TEXT;
    request.hItem = item;
    request.pszText = remoteText;
    request.cchTextMax = 256;
    WriteProcessMemory(viewer.process, remoteItem, &request, sizeof(request), nullptr);
    Ask(viewer.tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remoteItem));
    wchar_t text[256] = {};
    ReadProcessMemory(viewer.process, remoteText, text, sizeof(text) - sizeof(wchar_t), nullptr);
    return text;
}

HTREEITEM FindItem(const Viewer& viewer, const std::wstring& name) {
    void* remote = VirtualAllocEx(viewer.process, nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote) return nullptr;
    HTREEITEM found = nullptr;
    std::vector<HTREEITEM> pending{reinterpret_cast<HTREEITEM>(Ask(viewer.tree, TVM_GETNEXTITEM, TVGN_ROOT))};
    while (!pending.empty() && !found) {
        HTREEITEM item = pending.back();
        pending.pop_back();
        if (!item) continue;
        if (ItemText(viewer, item, remote) == name) found = item;
        pending.push_back(reinterpret_cast<HTREEITEM>(
            Ask(viewer.tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item))));
        pending.push_back(reinterpret_cast<HTREEITEM>(
            Ask(viewer.tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))));
    }
    VirtualFreeEx(viewer.process, remote, 0, MEM_RELEASE);
    return found;
}

// The fields of a Linux process's stat line after its name: under Wine a
// Windows process is a Linux process, and its CPU (every thread) is what
// the kernel counts there (Wine's GetProcessTimes of another process does
// not sum its threads).
std::vector<std::string> StatFields(const std::wstring& statPath, std::string* name) {
    std::vector<std::string> fields;
    HANDLE h = CreateFileW(statPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fields;
    char buf[1024] = {};
    DWORD got = 0;
    ReadFile(h, buf, sizeof(buf) - 1, &got, nullptr);
    CloseHandle(h);
    std::string line(buf, got);
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return fields;
    if (name) *name = line.substr(open + 1, close - open - 1);
    std::size_t at = close + 2;
    while (at < line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// The whole of a small file (a /proc entry).
std::string ReadSmallFile(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string all;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0 && all.size() < (1u << 20)) all.append(buf, got);
    CloseHandle(h);
    return all;
}

// The Linux process of the viewer: a process named tarnwick* whose
// environment holds this prefix's WINEPREFIX (each run has a prefix of its
// own).  Files are opened by the wineserver under Wine, so /proc/self is no
// way to find this process.  0 when not found.
unsigned long ViewerUnixPid() {
    wchar_t prefix[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH)) return 0;
    char narrow[MAX_PATH * 3] = {};
    WideCharToMultiByte(CP_UTF8, 0, prefix, -1, narrow, sizeof narrow, nullptr, nullptr);
    const std::string want = std::string("WINEPREFIX=") + narrow;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &fd);
    if (find == INVALID_HANDLE_VALUE) return 0;
    unsigned long found = 0;
    do {
        if (fd.cFileName[0] < L'0' || fd.cFileName[0] > L'9') continue;
        const std::wstring dir = std::wstring(L"Z:\\proc\\") + fd.cFileName;
        std::string name;
        if (StatFields(dir + L"\\stat", &name).empty() || name.rfind("tarnwick", 0) != 0) continue;
        const std::string env = ReadSmallFile(dir + L"\\environ");
        for (std::size_t at = 0; at < env.size() && !found;) {
            std::size_t end = env.find('\0', at);
            if (end == std::string::npos) end = env.size();
            if (env.compare(at, end - at, want) == 0) found = std::wcstoul(fd.cFileName, nullptr, 10);
            at = end + 1;
        }
    } while (!found && FindNextFileW(find, &fd));
    FindClose(find);
    return found;
}

// The CPU the viewer has used so far, every thread, user and kernel (s).
double ViewerCpu(unsigned long unixPid) {
    if (!unixPid) return 0;
    const auto f = StatFields(L"Z:\\proc\\" + std::to_wstring(unixPid) + L"\\stat", nullptr);
    // utime and stime: fields 14 and 15, in clock ticks (100 per second).
    if (f.size() < 13) return 0;
    return (std::strtod(f[11].c_str(), nullptr) + std::strtod(f[12].c_str(), nullptr)) / 100.0;
}

template <typename Done>
bool PollUntil(const Options& options, double timeout, Done done) {
    const double deadline = Now() + timeout;
    while (!done()) {
        if (Now() > deadline) return false;
        Sleep(options.pollMs);
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fwprintf(stderr, L"usage: viewer_bench_as_user --viewer EXE --log FILE [--busy[=N]] [--filter TEXT] "
                              L"[--poll MS]\n");
        return 2;
    }
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring target = std::wstring(system) + L"\\winevt\\Logs\\Security.evtx";
    DeleteFileW(target.c_str());
    if (!CreateHardLinkW(target.c_str(), options.log.c_str(), nullptr) &&
        !CopyFileW(options.log.c_str(), target.c_str(), FALSE)) {
        std::fwprintf(stderr, L"cannot link or copy %ls, error %lu\n", options.log.c_str(), GetLastError());
        return 1;
    }

    Viewer viewer;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    std::wstring command = L"\"" + options.viewer + L"\"";
    if (!CreateProcessW(options.viewer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        std::fwprintf(stderr, L"cannot start %ls, error %lu\n", options.viewer.c_str(), GetLastError());
        return 1;
    }
    CloseHandle(info.hThread);
    viewer.process = info.hProcess;
    viewer.processId = info.dwProcessId;
    const double started = Now();
    int rc = 1;
    do {
        if (!PollUntil(options, 60, [&] { return EnumWindows(FindMain, reinterpret_cast<LPARAM>(&viewer)), viewer.main; })) {
            std::printf("the viewer's window did not appear\n");
            break;
        }
        const bool controls = PollUntil(options, 30, [&] {
            EnumChildWindows(viewer.main, FindChild, reinterpret_cast<LPARAM>(&viewer));
            return viewer.tree && viewer.list && viewer.filter && viewer.total;
        });
        if (!controls) {
            std::printf("the viewer's controls were not found (tree %p, list %p, filter %p, total %p)\n",
                        static_cast<void*>(viewer.tree), static_cast<void*>(viewer.list),
                        static_cast<void*>(viewer.filter), static_cast<void*>(viewer.total));
            break;
        }
        HTREEITEM security = nullptr;
        PollUntil(options, 60, [&] { return (security = FindItem(viewer, L"Security")) != nullptr; });
        if (!security) {
            std::printf("no Security item in the channel tree\n");
            break;
        }
        std::printf("viewer started, tree shown after %.0f ms; %s\n", (Now() - started) * 1000,
                    options.busy ? "machine busy" : "machine quiet");
        Sleep(500);
        const BusyCores busy(options.busy);
        if (options.busy) Sleep(200);

        // Selection to the first page listed and to the total shown.
        double firstRows = 0, firstPage = 0, totalShown = 0;
        const double selected = Now();
        Ask(viewer.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(security));
        const double handler = Now() - selected;
        PollUntil(options, 60, [&] {
            const double at = Now() - selected;
            const size_t rows = Rows(viewer);
            if (!firstRows && rows > 0) firstRows = at;
            if (!firstPage && rows >= 10112) firstPage = at;
            if (!totalShown && Number(Text(viewer.total)) > 0) totalShown = at;
            return firstPage && totalShown;
        });
        const size_t total = Number(Text(viewer.total));
        std::printf("selection -> 10,112 rows listed: %.0f ms (selection handler %.0f ms, first rows %.0f ms); "
                    "total %zu shown after %.0f ms\n",
                    firstPage * 1000, handler * 1000, firstRows * 1000, total, totalShown * 1000);
        Sleep(300);

        // The filter typed, to every record listed.
        const unsigned long viewerPid = ViewerUnixPid();
        const double cpuBefore = ViewerCpu(viewerPid);
        const double typed = Now();
        Ask(viewer.filter, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(options.filter.c_str()));
        size_t last = Rows(viewer);
        double lastChange = 0;
        double stable = Now();
        const bool everyRecord = options.filter == L"/";
        const bool ended = PollUntil(options, 600, [&] {
            const size_t rows = Rows(viewer);
            if (rows != last) {
                last = rows;
                lastChange = Now() - typed;
                stable = Now();
            }
            return everyRecord ? rows == total && lastChange > 0 : Now() - stable > 2.0;
        });
        const double cpuListing = ViewerCpu(viewerPid) - cpuBefore;
        std::printf("filter \"%ls\" typed -> %zu rows listed: %.2f s (%.2f s after the 200 ms delay)%s; "
                    "the viewer's CPU from the filter typed to the rows listed, every thread: %.0f ms\n",
                    options.filter.c_str(), last, lastChange, lastChange - 0.2, ended ? "" : " (timed out)",
                    cpuListing * 1000);

        // Narrowing every record.
        const size_t before = Rows(viewer);
        const double narrowed = Now();
        Ask(viewer.filter, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"failure"));
        double changed = 0;
        PollUntil(options, 30, [&] { return Rows(viewer) != before && (changed = Now() - narrowed) > 0; });
        std::printf("filter \"failure\" typed -> %zu rows listed: %.0f ms (%.0f ms beyond the 200 ms delay)\n",
                    Rows(viewer), changed * 1000, changed * 1000 - 200);
        std::printf("poll interval %lu ms\n", options.pollMs);
        rc = 0;
    } while (false);

    if (viewer.main) PostMessageW(viewer.main, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(viewer.process, 10000) != WAIT_OBJECT_0) TerminateProcess(viewer.process, 1);
    CloseHandle(viewer.process);
    DeleteFileW(target.c_str());
    return rc;
}
