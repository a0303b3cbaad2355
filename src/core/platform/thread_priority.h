// SPDX-License-Identifier: GPL-3.0-or-later
// Background threads that give way to the window's thread. A batch or a file
// check keeps every core busy; at the same priority, the thread that draws the
// window and takes the user's input then waits for a time slice now and then.
// Below it, the scheduler runs the window's thread as soon as it has work.
#pragma once

namespace tarnwick {

// Lowers the calling thread's scheduling priority one step below normal
// (Windows: THREAD_PRIORITY_BELOW_NORMAL; Linux: BACKGROUND_NICE_STEP above
// the process's nice value, for this thread only). Calling it again changes
// nothing. Threads started afterwards inherit it on Linux but not on Windows,
// so each background thread calls it itself. Never throws; where the system
// refuses, the thread runs on as it was.
void lower_current_thread_priority();

// Whether the calling thread runs below the priority its process started
// threads with (what lower_current_thread_priority gives).
bool current_thread_priority_is_lowered();

inline constexpr int BACKGROUND_NICE_STEP = 5;

}  // namespace tarnwick
