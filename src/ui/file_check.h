// SPDX-License-Identifier: GPL-3.0-or-later
// Checks the candidates of an add on worker threads, all cores, so that the
// window stays responsive while hundreds of photos are decoded. Each file's
// outcome lands in its own slot; the owner polls done() and, once finished(),
// takes the outcomes in the order of the candidates.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/file_list_model.h"

namespace tarnwick {

class FileCheckTask {
  public:
    // Starts `jobs` threads (at least 1, at most one per candidate), each
    // below normal priority so the window's thread comes first.
    FileCheckTask(std::vector<std::filesystem::path> candidates, int jobs,
                  std::function<CheckedFile(const std::filesystem::path&)> check = check_file);
    ~FileCheckTask();  // cancel() and wait
    FileCheckTask(const FileCheckTask&) = delete;
    FileCheckTask& operator=(const FileCheckTask&) = delete;

    int total() const { return static_cast<int>(candidates_.size()); }
    int done() const { return done_.load(); }
    bool finished() const { return done() == total(); }
    // No file is started after this; the ones being read are finished and
    // the threads end. A cancelled task never finishes.
    void cancel();
    // The outcomes in the order of the candidates; only once finished().
    std::vector<CheckedFile> take_results();

  private:
    void work();

    std::vector<std::filesystem::path> candidates_;
    std::function<CheckedFile(const std::filesystem::path&)> check_;
    std::vector<CheckedFile> results_;
    std::atomic<std::size_t> next_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> cancelled_{false};
    std::vector<std::thread> threads_;
};

}  // namespace tarnwick
