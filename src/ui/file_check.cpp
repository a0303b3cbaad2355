// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/file_check.h"

#include <algorithm>
#include <utility>

#include "core/platform/thread_priority.h"

namespace tarnwick {

FileCheckTask::FileCheckTask(std::vector<std::filesystem::path> candidates, int jobs,
                             std::function<CheckedFile(const std::filesystem::path&)> check)
    : candidates_(std::move(candidates)), check_(std::move(check)), results_(candidates_.size()) {
    const int threads = std::clamp(jobs, 1, std::max(1, total()));
    if (candidates_.empty()) return;
    threads_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

FileCheckTask::~FileCheckTask() {
    cancel();
    for (auto& thread : threads_) thread.join();
}

void FileCheckTask::cancel() { cancelled_ = true; }

std::vector<CheckedFile> FileCheckTask::take_results() {
    if (!finished()) return {};
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    return std::move(results_);
}

void FileCheckTask::work() {
    // Every core checks files; the window's thread still comes first.
    lower_current_thread_priority();
    while (!cancelled_) {
        const std::size_t index = next_.fetch_add(1);
        if (index >= candidates_.size()) return;
        // Each slot is written by one thread only, and read after the join.
        results_[index] = check_(candidates_[index]);
        done_.fetch_add(1);
    }
}

}  // namespace tarnwick
