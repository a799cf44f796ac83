/*
 * Turns the debug-output exceptions raised in this process into stored UTF-8 lines. A capture
 * publishes itself in g_active and registers OnException, which runs on the raising thread, takes
 * length and text from the exception's parameters and hands the line to the active capture's Add.
 * Reading flushes the program's log first, then copies the lines under the mutex.
 */
#include "tests/support/debug_capture.h"

#include <windows.h>

#include <atomic>

#include "foundation/debug_log.h"

namespace testsupport {
namespace {

constexpr DWORD kPrintException = 0x40010006;      // DBG_PRINTEXCEPTION_C
constexpr DWORD kPrintExceptionWide = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C

std::atomic<DebugCapture*> g_active{nullptr};

// Zero length returns early because WideCharToMultiByte treats it as an error. The first call
// measures, the second converts; with an explicit length no terminator is added.
std::string Narrow(const wchar_t* text, size_t length) {
    if (length == 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

// Exceptions of other kinds, or raised with no active capture, are passed on, so real faults still
// reach their usual handlers.
LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* rec = info->ExceptionRecord;
    DebugCapture* capture = g_active.load();
    if (!capture || rec->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    if (rec->ExceptionCode == kPrintException) {
        const char* text = reinterpret_cast<const char*>(rec->ExceptionInformation[1]);
        size_t length = static_cast<size_t>(rec->ExceptionInformation[0]);
        // The length counts the terminating zero.
        if (length > 0) --length;
        capture->Add(std::string(text, length));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (rec->ExceptionCode == kPrintExceptionWide) {
        const wchar_t* text = reinterpret_cast<const wchar_t*>(rec->ExceptionInformation[1]);
        size_t length = static_cast<size_t>(rec->ExceptionInformation[0]);
        if (length > 0) --length;
        capture->Add(Narrow(text, length));
        // Handled: the system then does not raise the narrow form as well.
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

DebugCapture::DebugCapture() {
    // Captures nest (a fixture's, then one in the test body): the newest takes
    // the lines, and the one before it takes them again when it ends.
    previous_ = g_active.exchange(this);
    // Registered at the front of the chain. Nested captures register OnException again, yet a line
    // is stored once, since the first run that handles it ends the chain.
    handler_ = AddVectoredExceptionHandler(1, OnException);
}

DebugCapture::~DebugCapture() {
    if (handler_) RemoveVectoredExceptionHandler(handler_);
    g_active.store(previous_);
}

// Flushing first lets lines already written still reach this capture. Clearing g_active also
// silences the handlers of older captures.
void DebugCapture::Suspend() {
    FlushDebugLog();
    if (handler_) RemoveVectoredExceptionHandler(handler_);
    handler_ = nullptr;
    g_active.store(nullptr);
}

void DebugCapture::Resume() {
    // The check keeps a second Resume from registering the handler twice.
    if (!handler_) handler_ = AddVectoredExceptionHandler(1, OnException);
    g_active.store(this);
}

void DebugCapture::Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::string> DebugCapture::Lines() const {
    FlushDebugLog();  // the program's lines still on their way
    // Locked only after the flush: the flush waits for lines whose handler calls Add, which needs
    // this same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> DebugCapture::Matching(const std::string& needle) const {
    std::vector<std::string> out;
    for (auto& line : Lines())
        if (line.find(needle) != std::string::npos) out.push_back(line);
    return out;
}

void DebugCapture::Clear() {
    FlushDebugLog();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

// "[Thread 001234] => Ready\n" becomes "Ready". A line that doesn't start with the prefix keeps
// any arrow inside it and loses at most one line feed.
std::string LineText(const std::string& line) {
    std::string text = line;
    auto arrow = text.find("] => ");
    if (text.rfind("[Thread ", 0) == 0 && arrow != std::string::npos) text = text.substr(arrow + 5);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace testsupport
