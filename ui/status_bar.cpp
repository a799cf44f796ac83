#include "ui/status_bar.h"

#include <commctrl.h>

#include <cstdio>

#include "resources/resource.h"
#include "ui/app_state.h"
#include "ui/header_pane.h"

std::wstring FormatCount(uint64_t count) {
    wchar_t digits[32];
    swprintf(digits, 32, L"%llu", static_cast<unsigned long long>(count));

    wchar_t decimal[8] = L"";
    wchar_t thousand[8] = L"";
    if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 8) ||
        !GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousand, 8))
        return digits;

    // Groups of three whatever the locale's own grouping (3;2 in India):
    // only the separator character is the user's.
    NUMBERFMTW format{};
    format.NumDigits = 0;
    format.LeadingZero = 0;
    format.Grouping = 3;
    format.lpDecimalSep = decimal;
    format.lpThousandSep = thousand;
    format.NegativeOrder = 0;
    wchar_t out[64];
    // Wine formats "0" with no leading zero as an empty text; a count is
    // never shown empty.
    if (GetNumberFormatW(LOCALE_USER_DEFAULT, 0, digits, &format, out, 64) > 0 && out[0] != L'\0') return out;
    return digits;
}

void SetVisibleCount(size_t rows) {
    if (!mainState) return;
    SendMessageW(mainState->eventList, LVM_SETITEMCOUNT, rows, LVSICF_NOSCROLL);
    SetWindowTextW(mainState->loadedValue, FormatCount(rows).c_str());
    FitHeaderCounters(*mainState);
    InvalidateRect(mainState->headerPane, nullptr, FALSE);
}

void SetTotalCount(uint64_t count) {
    if (!mainState) return;
    SetWindowTextW(mainState->totalValue, FormatCount(count).c_str());
    FitHeaderCounters(*mainState);
    InvalidateRect(mainState->headerPane, nullptr, FALSE);
}

void SetStatusText(const std::wstring& text) {
    if (!mainState) return;
    SendMessageW(mainState->statusBar, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(text.c_str()));
}

std::wstring CurrentStatusText() {
    if (!mainState || !mainState->statusBar) return {};
    const LRESULT info = SendMessageW(mainState->statusBar, SB_GETTEXTLENGTHW, 1, 0);
    std::wstring text(static_cast<size_t>(LOWORD(info)) + 1, L'\0');
    SendMessageW(mainState->statusBar, SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(text.data()));
    text.resize(LOWORD(info));
    return text;
}

void CreateStatusBar(MainWindowState& state, HWND mainWindow, HINSTANCE instance) {
    state.statusBar = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0,
                                      mainWindow, reinterpret_cast<HMENU>(IDC_STATUS_BAR), instance, nullptr);
    int rightEdges[2] = {100, -1};
    SendMessageW(state.statusBar, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(rightEdges));

    wchar_t name[16] = L"";
    DWORD size = 16;
    const wchar_t* shown = GetComputerNameW(name, &size) ? name : L"-";
    SendMessageW(state.statusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(shown));
}
