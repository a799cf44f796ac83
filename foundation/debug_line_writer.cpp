#include "foundation/debug_line_writer.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <utility>

namespace {

// A line as the system takes it: wide or narrow.
struct Line {
    bool wide = true;
    std::wstring wideText;
    std::string narrowText;
};

void HandToSystem(const Line& line) {
    if (line.wide) {
        OutputDebugStringW(line.wideText.c_str());
    } else {
        OutputDebugStringA(line.narrowText.c_str());
    }
}

// OutputDebugString raises one of these for a debugger to see; when no
// debugger takes it, the system's own handler then looks for an output
// monitor (the DBWIN_BUFFER section and its events).
constexpr DWORD kPrintException = 0x40010006;      // DBG_PRINTEXCEPTION_C
constexpr DWORD kPrintExceptionWide = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C

// Whether an output monitor listens: the section it writes lines into can be
// opened, as the system opens it for each line.  Under Wine that look is a
// wineserver round trip (about 8 us a line, and the server's time besides),
// so the writer makes it once per batch of lines instead.
bool OutputMonitorListens() {
    HANDLE section = OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"DBWIN_BUFFER");
    if (!section) return false;
    CloseHandle(section);
    return true;
}

// The writer thread, and whether the lines it hands over now have no monitor
// to go to.  Only the writer thread sets the flag, and only its own raised
// lines are taken; every other thread's calls go their ordinary way.
std::atomic<DWORD> writerThreadId{0};
std::atomic<bool> noMonitorForBatch{false};

// Runs after every handler added before it (a test's capture of the lines is
// added first and sees them as ever; a debugger sees them before any
// handler).  A line of the writer's batch that no debugger took and no
// monitor listens for is done with: the call returns as if handled, and the
// system does not look for a monitor again for it.
LONG CALLBACK TakeUnheardLine(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (code != kPrintException && code != kPrintExceptionWide) return EXCEPTION_CONTINUE_SEARCH;
    if (!noMonitorForBatch.load(std::memory_order_relaxed) ||
        GetCurrentThreadId() != writerThreadId.load(std::memory_order_relaxed))
        return EXCEPTION_CONTINUE_SEARCH;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Lines waiting at most; a caller that finds the queue full waits for room.
constexpr size_t kMostQueued = 4096;
// While lines keep coming, the writer takes them this often by itself, so
// that a writing thread does not wake it for every line (a futex call, and
// under Wine a lock of a process-wide table of waiters).
constexpr DWORD kGatherMs = 5;

// The queue and its writer thread.  The lock and the condition variables are
// Win32's slim ones, which wait and wake without a kernel object (under Wine
// without wineserver).  Made on the first line and never destroyed: lines
// may be written while static objects are destroyed at exit.
class LineWriter {
public:
    static LineWriter& Instance() {
        static LineWriter* const writer = new LineWriter;
        return *writer;
    }

    void Post(Line line) {
        AcquireSRWLockExclusive(&lock_);
        // A debugger sees the line from the thread that writes it, when it is
        // written; and when the writer thread cannot run (or the process is
        // exiting), the caller makes the call itself.  Either way after every
        // line queued before it.
        if (IsDebuggerPresent() || !WriterRuns()) {
            ReleaseSRWLockExclusive(&lock_);
            Flush();
            HandToSystem(line);
            return;
        }
        while (queue_.size() >= kMostQueued) {
            WakeConditionVariable(&linePosted_);
            SleepConditionVariableSRW(&linesWritten_, &lock_, INFINITE, 0);
        }
        queue_.push_back(std::move(line));
        ++postedCount_;
        // Only an idle writer is woken: while lines keep coming it takes them
        // every kGatherMs by itself, and the caller makes no call.
        const bool wake = writerIdle_;
        writerIdle_ = false;
        ReleaseSRWLockExclusive(&lock_);
        if (wake) WakeConditionVariable(&linePosted_);
    }

    void Flush() {
        AcquireSRWLockExclusive(&lock_);
        const uint64_t target = postedCount_;
        ++flushesWaiting_;
        while (writtenCount_ < target) {
            WakeConditionVariable(&linePosted_);  // the writer need not wait out its gathering time
            SleepConditionVariableSRW(&linesWritten_, &lock_, INFINITE, 0);
        }
        --flushesWaiting_;
        ReleaseSRWLockExclusive(&lock_);
    }

private:
    LineWriter() = default;

    // Under the lock: whether the writer thread takes the lines; it is
    // started on the first line.
    bool WriterRuns() {
        if (exiting_ || startFailed_) return false;
        if (started_) return true;
        HANDLE thread = CreateThread(nullptr, 0, &LineWriter::Run, this, 0, nullptr);
        if (!thread) {
            startFailed_ = true;
            return false;
        }
        CloseHandle(thread);  // the thread runs on; nothing waits for it
        started_ = true;
        // The runtime ends every other thread without notice once the exit
        // handlers have run: the queued lines are handed over before that.
        std::atexit([] { Instance().FlushAtExit(); });
        return true;
    }

    void FlushAtExit() {
        AcquireSRWLockExclusive(&lock_);
        exiting_ = true;
        ReleaseSRWLockExclusive(&lock_);
        Flush();
    }

    static DWORD WINAPI Run(void* self) {
        writerThreadId = GetCurrentThreadId();
        AddVectoredExceptionHandler(0, TakeUnheardLine);
        static_cast<LineWriter*>(self)->WriteLines();
        return 0;
    }

    // The writer thread: takes every queued line at once and hands them over
    // in order, outside the lock.  After a batch it gathers lines for
    // kGatherMs before it looks again, unwoken, whether or not some came
    // while it handed the last ones over (a batch costs one look for an
    // output monitor, whatever its size); it sleeps until woken only when
    // nothing came meanwhile.  A flush waiting, or a queue half full, ends
    // the gathering at once.
    void WriteLines() {
        std::deque<Line> lines;
        AcquireSRWLockExclusive(&lock_);
        for (;;) {
            if (GatheringGoesOn()) SleepConditionVariableSRW(&linePosted_, &lock_, kGatherMs, 0);
            while (queue_.empty()) {
                writerIdle_ = true;
                SleepConditionVariableSRW(&linePosted_, &lock_, INFINITE, 0);
            }
            writerIdle_ = false;
            lines.swap(queue_);
            ReleaseSRWLockExclusive(&lock_);
            // A monitor that starts during a batch hears the lines from the
            // next one on (a batch is what gathered within a few ms).
            noMonitorForBatch = !OutputMonitorListens();
            for (const Line& line : lines) HandToSystem(line);
            noMonitorForBatch = false;
            const size_t written = lines.size();
            lines.clear();
            AcquireSRWLockExclusive(&lock_);
            writtenCount_ += written;
            WakeAllConditionVariable(&linesWritten_);
        }
    }

    // Under the lock: whether the writer may wait for more lines before it
    // takes the queued ones.
    bool GatheringGoesOn() const { return flushesWaiting_ == 0 && queue_.size() < kMostQueued / 2; }

    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE linePosted_ = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE linesWritten_ = CONDITION_VARIABLE_INIT;
    std::deque<Line> queue_;
    uint64_t postedCount_ = 0;   // lines queued, ever
    uint64_t writtenCount_ = 0;  // of those, handed to the system
    bool writerIdle_ = false;  // the writer waits until it is woken
    unsigned flushesWaiting_ = 0;  // callers of Flush waiting for the writer
    bool started_ = false;
    bool startFailed_ = false;
    bool exiting_ = false;
};

}  // namespace

void PostDebugLine(std::wstring line) {
    Line posted;
    posted.wideText = std::move(line);
    LineWriter::Instance().Post(std::move(posted));
}

void PostDebugLine(std::string line) {
    Line posted;
    posted.wide = false;
    posted.narrowText = std::move(line);
    LineWriter::Instance().Post(std::move(posted));
}

void FlushDebugLines() { LineWriter::Instance().Flush(); }
