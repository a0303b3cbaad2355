// SPDX-License-Identifier: GPL-3.0-or-later
// Holds a thread at one point until the test lets it go, so that "while the
// worker is at that point" needs no timing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarnwick::test {

class Gate {
  public:
    // Called by the thread held: says it has come, then waits for release().
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    // The bound only keeps a broken build from hanging; it is not a measurement.
    bool wait_until_reached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return reached_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool released() {
        std::lock_guard lock(mutex_);
        return released_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool released_ = false;
};

}  // namespace tarnwick::test
