// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/thread_priority.h"

#ifdef _WIN32
#include "core/platform/windows_api.h"
#elif defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tarnwick {

#ifdef _WIN32

void lower_current_thread_priority() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

bool current_thread_priority_is_lowered() {
    const int priority = ::GetThreadPriority(::GetCurrentThread());
    return priority != THREAD_PRIORITY_ERROR_RETURN && priority < THREAD_PRIORITY_NORMAL;
}

#elif defined(__linux__)

namespace {

// On Linux a thread is a task with its own nice value, addressed by its id.
id_t current_task() { return static_cast<id_t>(::syscall(SYS_gettid)); }

// The nice value of the calling thread (-1 is a valid value, hence errno).
bool current_nice(int& nice) {
    errno = 0;
    nice = ::getpriority(PRIO_PROCESS, current_task());
    return errno == 0;
}

// The nice value the process started threads with: that of its first
// thread, whose task id is the process id.
bool process_nice(int& nice) {
    errno = 0;
    nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0;
}

}  // namespace

void lower_current_thread_priority() {
    int nice = 0;
    int base = 0;
    if (!current_nice(nice) || !process_nice(base)) return;
    // From the process's value, so a thread started by a lowered one (which
    // inherits its value) stays one step down rather than two.
    if (nice < base + BACKGROUND_NICE_STEP)
        ::setpriority(PRIO_PROCESS, current_task(), base + BACKGROUND_NICE_STEP);
}

bool current_thread_priority_is_lowered() {
    int nice = 0;
    int base = 0;
    return current_nice(nice) && process_nice(base) && nice > base;
}

#else

void lower_current_thread_priority() {}
bool current_thread_priority_is_lowered() { return false; }

#endif

}  // namespace tarnwick
