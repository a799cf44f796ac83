// The drain timer: moves records from the shown channel's loader to the
// user-interface record store, every 50 ms.
#pragma once
#include <windows.h>

#include <memory>

#include "events/hand_off_queue.h"

struct EventNode;
struct EventRecord;

extern std::shared_ptr<EventNode> drainNode;
extern bool drainTimerRunning;
extern ULONGLONG lastListUpdateTick;
extern HandOffQueue handOffQueue;

// Takes the records the shown node gained since the last call onto
// handOffQueue; returns true while the load goes on.
bool TakeNewRecords();
// WM_TIMER for DrainTimer.
void OnDrainTimer(HWND mainWindow);
// Forgets the drain timer of a destroyed main window (its timers died with
// it), so that a later window starts its own.
void ResetDrainState();
// The list's rows no longer belong to the record store (a new load starts):
// the next count the drain sets repaints every row.
void ForgetListedRows();
