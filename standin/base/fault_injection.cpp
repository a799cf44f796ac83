#include "standin/base/fault_injection.h"

#include <windows.h>

#include <cwchar>

namespace standin::fault {
namespace {

constexpr wchar_t kVariable[] = L"TARNWICK_STANDIN_FAULT";

bool AskedAtLoad() { return GetEnvironmentVariableW(kVariable, nullptr, 0) != 0; }

// Dynamically initialised, after zero: an allocation made before this runs
// (by another file's static initialiser) sees no fault.
const bool enabled = AskedAtLoad();

// Touched by the named thread alone.
unsigned long seenSequence = 0;
unsigned long allocationsLeft = 0;

}  // namespace

bool Enabled() { return enabled; }

bool FailAllocation() {
    if (!enabled) return false;
    wchar_t value[64];
    const DWORD n = GetEnvironmentVariableW(kVariable, value, 64);
    if (n <= 6 || n >= 64 || std::wcsncmp(value, L"alloc:", 6) != 0) return false;
    wchar_t* at = nullptr;
    const unsigned long nth = std::wcstoul(value + 6, &at, 10);
    if (*at != L'@') return false;
    const unsigned long thread = std::wcstoul(at + 1, &at, 10);
    if (*at != L'#' || thread != GetCurrentThreadId()) return false;
    const unsigned long sequence = std::wcstoul(at + 1, nullptr, 10);
    if (sequence != seenSequence) {
        seenSequence = sequence;
        allocationsLeft = nth;
    }
    return allocationsLeft != 0 && --allocationsLeft == 0;
}

}  // namespace standin::fault
