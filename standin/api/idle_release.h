// Once no handle is open, what the DLL keeps for the next caller goes back
// to the system: the runs read and the idle run buffers, the event pool,
// the event data readers lent to calls, the message modules loaded, and the heap's empty spans and kept blocks.
// The chunk-header tables stay (about 60 bytes a chunk, 8 MB at most): a
// query opened again takes its log's table instead of reading every chunk
// header of the file anew.
//
// Called when the last handle is closed, and again by whoever drops the
// last objects after that: a call that was in flight on a handle closed
// under it, and the last read-ahead worker as it ends.  What they free
// would otherwise stay kept.  Each piece is safe to release while another
// caller starts: it only loses what was cached.
#pragma once

namespace standin {

// Does nothing while a handle is open.  Leaves the last error as it was.
void ReleaseKeptIfIdle();

// Calls ReleaseKeptIfIdle as its scope ends: declared before an export's
// body, after the objects the body held are dropped.
struct ReleaseKeptOnExit {
    ~ReleaseKeptOnExit() { ReleaseKeptIfIdle(); }
};

}  // namespace standin
