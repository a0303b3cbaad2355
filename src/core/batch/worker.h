// SPDX-License-Identifier: GPL-3.0-or-later
// BatchWorker: converts a batch of files in list order on its own thread, with
// helper threads preparing the next files meanwhile, and reports through a
// thread-safe queue of WorkerEvents. Constructed, started
// and cancelled on the GUI thread (or the command line's main thread); run()
// executes on the worker thread. EventQueue and CancelFlag may be used from any
// thread.
//
// Ending the process: the thread is detached and never keeps the process
// alive. Callers wait for FINISHED before they leave main() (the window and the
// command line both do); a process that ends while a file is being converted
// simply stops that conversion, which at worst leaves a "*.partial" file that
// the next save to that name removes. Everything the thread touches is owned
// through shared pointers, and the log stays flushed line by line.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/vocabulary/models.h"

namespace spdlog {
class logger;
}

namespace tarnwick {

enum class WorkerEventType { Start, Progress, Success, Error, Skipped, Cancelled, Finished };
std::string_view to_value(WorkerEventType kind);

struct WorkerEvent {
    WorkerEventType kind;
    int index = 0;
    int total = 0;
    std::optional<std::filesystem::path> path = std::nullopt;
    std::optional<ConversionResult> result = std::nullopt;
    int success = 0;
    int failure = 0;
    int skipped = 0;
    double percent = 0.0;
    double elapsed = 0.0;
    bool cancelled = false;

    friend bool operator==(const WorkerEvent&, const WorkerEvent&) = default;
};

double calculate_progress(int completed, int total);

// Unbounded FIFO: put() never blocks for long; try_get() never waits.
class EventQueue {
  public:
    void put(WorkerEvent event);
    std::optional<WorkerEvent> try_get();
    bool empty() const;

  private:
    mutable std::mutex mutex_;
    std::deque<WorkerEvent> events_;
};

class CancelFlag {
  public:
    void set() { flag_.store(true, std::memory_order_release); }
    bool is_set() const { return flag_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> flag_{false};
};

}  // namespace tarnwick

namespace tarnwick {

inline constexpr int MAX_JOBS = 4;
inline constexpr std::uint64_t DEFAULT_MEMORY_BUDGET = 1ULL << 30;  // 1 GiB

// One job per core, at most MAX_JOBS.
int default_job_count();

// Everything a batch runs with besides its files.
struct BatchOptions {
    ConversionSettings conversion;
    OutputSettings output;
    // Outputs that would be larger than their source are not written: such a
    // file gets the skipped status, a Skipped event and log line.
    bool skip_larger = false;
    // How many files may be prepared (decoded, resized, encoded into memory)
    // at once, taken within 1 to MAX_JOBS. 1 converts one file after another
    // on the worker thread alone. Whatever the number, names, writes, log
    // lines and events happen file by file in list order, and a cancelled
    // batch writes nothing of the files after its last one.
    int jobs = default_job_count();
    // Bytes of decoding memory the prepared files may hold together; a file
    // larger than this alone still runs, but beside no other.
    std::uint64_t memory_budget = DEFAULT_MEMORY_BUDGET;
    // The batch's threads run below normal priority (lower_current_thread_
    // priority), so a window's thread stays quick while they keep every core
    // busy. A batch run from the command line keeps the priority it was
    // started with.
    bool background_priority = false;
    // Where the conversion log goes; default_log_directory() when absent.
    std::optional<std::filesystem::path> log_directory;
};

// One batch. The thread is detached and shares its state with the worker
// object, so it never keeps the process alive and a worker object can be
// dropped while its thread finishes.
class BatchWorker {
  public:
    // Where a file hook is called: right before a file is converted (after its
    // Progress event) and right after its conversion returned (before its
    // result event).
    enum class FileStage { BeforeConvert, AfterConvert };
    using FileHook = std::function<void(FileStage stage, int index)>;

    // Resolves the paths, opens the log (IoError when it cannot) and computes
    // input_root. Without a queue or a flag the worker makes its own.
    BatchWorker(std::vector<std::filesystem::path> paths, BatchOptions options,
                std::shared_ptr<EventQueue> event_queue = nullptr,
                std::shared_ptr<CancelFlag> cancel_event = nullptr);
    ~BatchWorker();
    BatchWorker(const BatchWorker&) = delete;
    BatchWorker& operator=(const BatchWorker&) = delete;

    void start();           // runs run() on a new thread named "TarnwickWorker"
    void cancel();          // any thread, any number of times
    bool is_alive() const;  // started and run() not yet returned
    bool was_started() const;
    void run();  // the batch; also callable directly (tests)

    // For tests and diagnostics: called on the worker thread with the 1-based
    // index of each file around its conversion, so a test can cancel "during
    // file 2" without timing. Set before start(); never throws into the batch.
    void set_file_hook(FileHook hook);

    // The options as the batch runs with them (jobs within 1 to MAX_JOBS).
    const BatchOptions& options() const;
    const std::vector<std::filesystem::path>& paths() const;
    const std::optional<std::filesystem::path>& input_root() const;
    const std::shared_ptr<EventQueue>& events() const;
    const std::shared_ptr<CancelFlag>& cancel_event() const;

    struct State;  // the thread's share; defined in worker.cpp

  private:
    std::shared_ptr<State> state_;
};

std::optional<std::filesystem::path> common_input_root(
    const std::vector<std::filesystem::path>& paths);

}  // namespace tarnwick
