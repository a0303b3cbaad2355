// SPDX-License-Identifier: GPL-3.0-or-later
// Adding files without holding up the window: the offered files and folders
// are gathered, the folders walked and the files sorted out (resolved,
// supported, not yet listed) on one worker thread, then the candidates are
// decoded on every worker thread (one per core), and the entries for the
// list are made there too. The owner polls stage(), found() and done() and,
// once finished(), takes the outcome: only that step touches the list.
// Every thread runs below normal priority, so the window's thread comes first.
// Construction, the questions and take_* on the owner's thread; the rest on
// the task's own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ui/file_list_model.h"

namespace tarnwick {

// What one add offers: files by themselves, then the files of each folder,
// walked as "폴더 추가" walks (with or without subfolders, leaving out
// `output_folder`), all in that order.
struct AddRequest {
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> folders;
    bool include_subfolders = false;
    std::optional<std::filesystem::path> output_folder;
    // A drop: called first, on the task's thread (a drop's URLs become paths
    // there); each path it gives that names a folder joins `folders`, any
    // other joins `files`, after those given above.
    std::function<std::vector<std::filesystem::path>()> dropped;
};

class FileCheckTask {
  public:
    using Check = std::function<CheckedFile(const std::filesystem::path&)>;
    // Told on the task's thread after each folder walked (and every few
    // hundred files of a large one), with the image files found so far.
    using WalkHook = std::function<void(std::size_t found)>;

    enum class Stage {
        Reading,   // gathering the offer and walking its folders
        Checking,  // decoding the candidates
        Finished,  // the outcome is ready
    };

    // Only the check of candidates already sorted out: starts `jobs` threads
    // (at least 1, at most one per candidate); take_results gives the
    // outcomes.
    FileCheckTask(std::vector<std::filesystem::path> candidates, int jobs,
                  Check check = check_file);
    // A whole add against the paths listed when it began (`listed`, a
    // snapshot: the list must not change until the outcome is taken):
    // take_prepared gives the entries to append.
    FileCheckTask(AddRequest request, std::shared_ptr<const PathKeySet> listed, int jobs,
                  Check check = check_file, WalkHook walk_hook = {});
    ~FileCheckTask();  // cancel() and wait
    FileCheckTask(const FileCheckTask&) = delete;
    FileCheckTask& operator=(const FileCheckTask&) = delete;

    Stage stage() const { return stage_.load(); }
    // While reading: the image files found so far.
    std::size_t found() const { return found_.load(); }
    // Once checking: the candidates and how many have been decoded.
    int total() const { return total_.load(); }
    int done() const { return done_.load(); }
    bool finished() const { return stage() == Stage::Finished; }
    // No folder is listed and no file started after this; the ones being
    // read are finished and the threads end. A cancelled task never finishes.
    void cancel();
    // Every thread has ended (after finishing, or once a cancel has taken
    // effect): destroying the task then waits for nothing.
    bool idle() const { return running_threads_.load() == 0; }
    // The outcomes in the order of the candidates; only once finished().
    std::vector<CheckedFile> take_results();
    // A whole add's outcome; only once finished().
    PreparedAdd take_prepared();

  private:
    void start(int jobs);
    void work(bool reader);
    void read_request();
    void join_all();

    AddRequest request_;
    const bool whole_add_ = false;  // false: candidates only
    // The listed paths the add is planned against; handed on with the outcome.
    std::shared_ptr<const PathKeySet> listed_;
    Check check_;
    WalkHook walk_hook_;

    PendingAdd pending_;
    std::vector<CheckedFile> results_;
    PreparedAdd prepared_;

    std::atomic<Stage> stage_{Stage::Reading};
    std::atomic<std::size_t> found_{0};
    std::atomic<int> total_{0};
    std::atomic<std::size_t> next_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<int> running_threads_{0};
    // The checkers wait here until the reader has the candidates.
    std::mutex mutex_;
    std::condition_variable candidates_ready_;
    bool reading_done_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tarnwick
