// Observes the process's own OutputDebugString calls, so tests can check the
// exact diagnostics lines the program writes.  The program's DebugLog lines
// reach the system on a writer thread of their own: reading the lines (and
// Clear, Suspend) first waits for every line written before.
//
// OutputDebugStringA raises DBG_PRINTEXCEPTION_C (and OutputDebugStringW on
// current Windows first raises DBG_PRINTEXCEPTION_WIDE_C) before the system
// hands the text to a debugger; a vectored exception handler sees that
// exception first.  Wine delivers wide lines as narrow text, so both forms are
// collected as UTF-8.  Captures nest: while a newer one lives it alone gets
// the lines (end them in reverse order of creation, as scopes do).
#pragma once
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // Every line captured so far, in the order of the calls, exactly as passed
    // to OutputDebugString (the "[Thread ...] => " prefix and the line feed
    // included).
    std::vector<std::string> Lines() const;
    // Lines whose text contains needle.
    std::vector<std::string> Matching(const std::string& needle) const;
    bool Contains(const std::string& needle) const { return !Matching(needle).empty(); }
    void Clear();

    // While suspended no capture takes the lines: they go where they go in
    // the program itself (to an attached debugger, else to the system's
    // output monitor or nowhere), with no handler of the test on their path.
    // For the newest capture only; Resume makes it take the lines again.
    void Suspend();
    void Resume();

    // Called by the exception handler.
    void Add(std::string line);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    void* handler_ = nullptr;
    DebugCapture* previous_ = nullptr;  // active before this one; active again after it
};

// Strips the "[Thread nnnnnn] => " prefix and the final line feed.
std::string LineText(const std::string& line);

}  // namespace testsupport
