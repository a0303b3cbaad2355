// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/batch/worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include "core/platform/windows_api.h"
#else
#include <pthread.h>
#endif

#include <spdlog/logger.h>

#include "core/batch/conversion_log.h"
#include "core/batch/file_handler.h"
#include "core/pipeline/conversion.h"
#include "core/pipeline/image_loader.h"
#include "core/platform/paths.h"
#include "core/platform/thread_priority.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

std::string_view to_value(WorkerEventType kind) {
    switch (kind) {
        case WorkerEventType::Start:
            return "START";
        case WorkerEventType::Progress:
            return "PROGRESS";
        case WorkerEventType::Success:
            return "SUCCESS";
        case WorkerEventType::Error:
            return "ERROR";
        case WorkerEventType::Skipped:
            return "SKIPPED";
        case WorkerEventType::Cancelled:
            return "CANCELLED";
        case WorkerEventType::Finished:
            return "FINISHED";
    }
    return {};
}

double calculate_progress(int completed, int total) {
    if (total <= 0) return 0.0;
    const double percent = static_cast<double>(completed) / static_cast<double>(total) * 100.0;
    if (percent < 0.0) return 0.0;
    if (percent > 100.0) return 100.0;
    return percent;
}

void EventQueue::put(WorkerEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::optional<WorkerEvent> EventQueue::try_get() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    WorkerEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool EventQueue::empty() const {
    std::lock_guard lock(mutex_);
    return events_.empty();
}

std::optional<fs::path> common_input_root(const std::vector<fs::path>& paths) {
    if (paths.empty()) return std::nullopt;

    // Components of each parent folder; the common part is compared as the
    // platform compares paths, but its text comes from the first folder.
    auto components = [](const fs::path& path) {
        std::vector<fs::path> parts;
        for (const auto& part : path.parent_path().lexically_normal())
            if (!part.empty()) parts.push_back(part);
        return parts;
    };

    const std::vector<fs::path> first = components(paths.front());
    std::size_t common = first.size();
    for (std::size_t i = 1; i < paths.size() && common > 0; ++i) {
        const std::vector<fs::path> other = components(paths[i]);
        std::size_t n = 0;
        while (n < common && n < other.size() && paths_equal(first[n], other[n])) ++n;
        common = n;
    }
    if (common == 0) return std::nullopt;  // e.g. folders on different drives

    fs::path root;
    for (std::size_t i = 0; i < common; ++i) root /= first[i];
    return root;
}

namespace {

class Lookahead;

// A batch's counters, and the events that carry them.
struct Tally {
    int total = 0;
    int success = 0;
    int failure = 0;
    int skipped = 0;
    int completed = 0;

    WorkerEvent event(WorkerEventType kind, int index) const {
        return WorkerEvent{.kind = kind,
                           .index = index,
                           .total = total,
                           .success = success,
                           .failure = failure,
                           .skipped = skipped,
                           .percent = calculate_progress(completed, total)};
    }
};

}  // namespace

struct BatchWorker::State {
    std::vector<fs::path> paths;
    BatchOptions options;
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<CancelFlag> cancel_event;
    std::shared_ptr<spdlog::logger> logger;
    std::optional<fs::path> input_root;
    FileHook file_hook;

    std::atomic<bool> started{false};
    std::atomic<bool> alive{false};

    void run();
    // The file at `index` (from 1) through its whole turn: prepared ahead by
    // `lookahead` when there is one, else here, then written.
    ConversionResult convert_in_turn(int index, Lookahead* lookahead) const;
    ConversionResult commit(const fs::path& path, PreparedConversion prepared) const;
    // Counts the file's outcome, logs it and names the event that tells it.
    WorkerEventType record(const fs::path& path, const ConversionResult& result,
                           Tally& tally) const;
    // The closing lines and events: Cancelled when the batch stopped early,
    // then Finished.
    void finish(const Tally& tally, bool cancelled, double elapsed);
    void emit(WorkerEvent event) { events->put(std::move(event)); }
    void call_hook(FileStage stage, int index) const;
};

namespace {

void name_current_thread() {
#ifdef _WIN32
    // SetThreadDescription exists from Windows 10 1607 on; look it up so older
    // systems still run (unnamed).
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
        auto set_description = reinterpret_cast<SetDescription>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
        if (set_description) set_description(::GetCurrentThread(), L"TarnwickWorker");
    }
#elif defined(__linux__)
    pthread_setname_np(pthread_self(), "TarnwickWorker");  // 14 characters, within 15
#elif defined(__APPLE__)
    pthread_setname_np("TarnwickWorker");
#endif
}

}  // namespace

void BatchWorker::State::call_hook(FileStage stage, int index) const {
    if (!file_hook) return;
    try {
        file_hook(stage, index);
    } catch (...) {
    }
}

// The file's turn: everything that the user, the disk or the log can see.
ConversionResult BatchWorker::State::commit(const fs::path& path,
                                            PreparedConversion prepared) const {
    ConversionResult& result = prepared.result;
    if (options.skip_larger && !prepared.failure && !prepared.encode_failure &&
        output_would_grow(prepared.encoded.size(), prepared.source_size)) {
        // Nothing is written, not even the output folder.
        result.mark_skipped(larger_output_reason(prepared.encoded.size(), prepared.source_size),
                            prepared.encoded.size());
        return result;
    }
    try {
        const bool preserve = options.output.preserve_structure &&
                              options.output.output_folder_mode == OutputFolderMode::Custom;
        finish_conversion(prepared, [&](const ConversionPlan& plan) {
            return build_output_path(output_root_for(options.output, path), path,
                                     plan.output_format, input_root, preserve);
        });
    } catch (const std::exception& error) {
        result.mark_failure(error);
    } catch (...) {
        result.mark_failure("Unknown error");
    }
    return result;
}

namespace {

// Thrown into a file's preparation when the batch no longer wants it.
struct PreparationAbandoned {};

// Files prepared ahead of their turn by helper threads. Each file is taken in
// list order by one helper; helpers are admitted to decode in list order too,
// against a byte budget, so a huge file never runs beside another and the
// file whose turn it is can always start. The commit thread takes the
// prepared files in list order.
class Lookahead {
  public:
    Lookahead(const BatchWorker::State& state, int jobs, std::uint64_t budget)
        : state_(state),
          jobs_(jobs),
          budget_(budget),
          slots_(state.paths.size()),
          passed_(state.paths.size(), false) {
        for (int i = 0; i < jobs_; ++i) helpers_.emplace_back([this] { help(); });
    }
    ~Lookahead() { stop(); }
    Lookahead(const Lookahead&) = delete;
    Lookahead& operator=(const Lookahead&) = delete;

    // The commit thread has reached file `index` (0-based): helpers may run
    // up to jobs files from here.
    void set_current(std::size_t index) {
        std::lock_guard lock(mutex_);
        current_ = index;
        changed_.notify_all();
    }

    PreparedConversion take(std::size_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slots_[index].has_value(); });
        PreparedConversion prepared = std::move(*slots_[index]);
        slots_[index].reset();
        return prepared;
    }

    // Work on later files is abandoned; waits until every helper has left.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        for (auto& helper : helpers_)
            if (helper.joinable()) helper.join();
    }

  private:
    void help() {
        if (state_.options.background_priority) lower_current_thread_priority();
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopping_ || (next_ < slots_.size() && next_ < current_ + window_);
                });
                if (stopping_) return;
                index = next_++;
            }
            std::uint64_t held = 0;
            bool admitted = false;
            PreparedConversion prepared;
            try {
                prepared = prepare_conversion(state_.paths[index], state_.options.conversion,
                                              [&](const ImageHeader&, std::uint64_t bytes) {
                                                  admit(index, bytes);
                                                  held = bytes;
                                                  admitted = true;
                                              });
            } catch (...) {
                // prepare_conversion keeps its failures; only memory for the
                // bookkeeping itself can fail here, and the file is then redone
                // on its turn.
            }
            std::lock_guard lock(mutex_);
            if (!admitted) pass_turn(index);
            used_ -= held;
            bool abandoned = false;
            if (prepared.failure) {
                try {
                    std::rethrow_exception(prepared.failure);
                } catch (const PreparationAbandoned&) {
                    abandoned = true;
                } catch (...) {
                }
            }
            if (!abandoned && !stopping_) slots_[index] = std::move(prepared);
            changed_.notify_all();
        }
    }

    // Waits for the file's turn to decode and for room in the budget. The
    // first file admitted while nothing else is held always gets in.
    void admit(std::size_t index, std::uint64_t bytes) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return stopping_ || (admit_next_ == index && (used_ == 0 || used_ + bytes <= budget_));
        });
        if (stopping_) throw PreparationAbandoned{};
        used_ += bytes;
        passed_[index] = true;
        advance();
        changed_.notify_all();
    }

    // A file that failed before its header was read takes no memory, but the
    // files after it must not overtake it in the admission order.
    void pass_turn(std::size_t index) {
        passed_[index] = true;
        advance();
    }

    void advance() {
        while (admit_next_ < passed_.size() && passed_[admit_next_]) ++admit_next_;
    }

    const BatchWorker::State& state_;
    const int jobs_;
    // How far ahead of the current file helpers may go. Wider than the number
    // of helpers, so that one large file being written does not leave the
    // other cores idle; a prepared file holds only its encoded bytes.
    const std::size_t window_ = static_cast<std::size_t>(jobs_) * 4;
    const std::uint64_t budget_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<PreparedConversion>> slots_;
    std::vector<bool> passed_;  // admitted, or gone past admission
    std::vector<std::thread> helpers_;
    std::size_t next_ = 0;
    std::size_t current_ = 0;
    std::size_t admit_next_ = 0;
    std::uint64_t used_ = 0;
    bool stopping_ = false;
};

// Whether the source is still the file that was prepared.
bool unchanged_since(const fs::path& path, const PreparedConversion& prepared) {
    return stamp_of(path) == FileStamp{prepared.source_size, prepared.source_time};
}

}  // namespace

ConversionResult BatchWorker::State::convert_in_turn(int index, Lookahead* lookahead) const {
    const fs::path& path = paths[static_cast<std::size_t>(index - 1)];
    if (!lookahead) return commit(path, prepare_conversion(path, options.conversion));
    const auto slot = static_cast<std::size_t>(index - 1);
    lookahead->set_current(slot);
    PreparedConversion prepared = lookahead->take(slot);
    // Prepared ahead of its turn: a source deleted or rewritten since is
    // treated exactly as a one-at-a-time batch would see it now.
    if (!unchanged_since(path, prepared)) prepared = prepare_conversion(path, options.conversion);
    return commit(path, std::move(prepared));
}

WorkerEventType BatchWorker::State::record(const fs::path& path, const ConversionResult& result,
                                           Tally& tally) const {
    ++tally.completed;
    switch (result.status) {
        case ProcessingStatus::Done:
            ++tally.success;
            log_file_success(logger.get(), path, result.output_path.value_or(fs::path()),
                             result.warning,
                             result.measured_score ? result.applied_quality : std::nullopt,
                             result.measured_score, result.palette, result.size_limit);
            return WorkerEventType::Success;
        case ProcessingStatus::Skipped:
            ++tally.skipped;
            log_file_skipped(logger.get(), path);
            return WorkerEventType::Skipped;
        default:
            ++tally.failure;
            log_file_error(logger.get(), path, result.error_message);
            return WorkerEventType::Error;
    }
}

void BatchWorker::State::finish(const Tally& tally, bool cancelled, double elapsed) {
    // Cancelled and Finished carry the same counters; only the flag differs.
    WorkerEvent closing = tally.event(WorkerEventType::Finished, tally.completed);
    closing.elapsed = elapsed;
    closing.cancelled = cancelled;
    if (cancelled) {
        log_batch_cancelled(logger.get(), tally.completed, tally.total);
        WorkerEvent cancelled_event = closing;
        cancelled_event.kind = WorkerEventType::Cancelled;
        emit(std::move(cancelled_event));
    }
    log_batch_finished(logger.get(), tally.success, tally.failure, tally.skipped, cancelled,
                       elapsed);
    emit(std::move(closing));
}

void BatchWorker::State::run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started_at = Clock::now();
    Tally tally{.total = static_cast<int>(paths.size())};
    log_batch_start(logger.get(), tally.total, options.conversion);
    emit(tally.event(WorkerEventType::Start, 0));

    // With more than one job, helpers decode, resize and encode the next
    // files while this thread writes the current one; what reaches the disk,
    // the log and the queue still happens here, file by file, in list order.
    std::optional<Lookahead> lookahead;
    if (options.jobs > 1 && tally.total > 1)
        lookahead.emplace(*this, options.jobs, options.memory_budget);

    for (int index = 1; index <= tally.total && !cancel_event->is_set(); ++index) {
        const fs::path& path = paths[static_cast<std::size_t>(index - 1)];
        WorkerEvent progress = tally.event(WorkerEventType::Progress, index);
        progress.path = path;
        emit(std::move(progress));

        call_hook(FileStage::BeforeConvert, index);
        ConversionResult result = convert_in_turn(index, lookahead ? &*lookahead : nullptr);
        call_hook(FileStage::AfterConvert, index);

        const WorkerEventType kind = record(path, result, tally);
        WorkerEvent outcome = tally.event(kind, index);
        outcome.path = path;
        outcome.result = std::move(result);
        emit(std::move(outcome));
    }

    // Nothing prepared for a later file reaches anyone after a cancel.
    if (lookahead) lookahead->stop();

    // A request that came during the last file changes nothing: all files are done.
    const bool cancelled = cancel_event->is_set() && tally.completed < tally.total;
    finish(tally, cancelled, std::chrono::duration<double>(Clock::now() - started_at).count());
}

BatchWorker::BatchWorker(std::vector<fs::path> paths, BatchOptions options,
                         std::shared_ptr<EventQueue> event_queue,
                         std::shared_ptr<CancelFlag> cancel_event)
    : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.paths.reserve(paths.size());
    for (const auto& path : paths) state.paths.push_back(resolve_path(path));
    options.jobs = std::clamp(options.jobs, 1, MAX_JOBS);
    state.options = std::move(options);
    state.events = event_queue ? std::move(event_queue) : std::make_shared<EventQueue>();
    state.cancel_event = cancel_event ? std::move(cancel_event) : std::make_shared<CancelFlag>();
    // IoError: no worker then.
    state.logger = create_worker_logger(state.options.log_directory);
    state.input_root = common_input_root(state.paths);
}

// The thread holds its own share of the state, so dropping the worker object
// while the batch runs is safe.
BatchWorker::~BatchWorker() = default;

void BatchWorker::start() {
    if (state_->started.exchange(true)) throw std::logic_error("a worker runs one batch only");
    state_->alive.store(true);
    try {
        std::thread([state = state_] {
            name_current_thread();
            if (state->options.background_priority) lower_current_thread_priority();
            try {
                state->run();
            } catch (...) {
                // Only an exhausted memory can get here; the window then sees
                // a thread that ended without FINISHED and stops waiting.
            }
            // The very last step: whoever sees "not alive" may rely on every
            // event being in the queue already.
            state->alive.store(false);
        }).detach();
    } catch (...) {
        state_->alive.store(false);
        throw;
    }
}

void BatchWorker::cancel() { state_->cancel_event->set(); }

bool BatchWorker::is_alive() const { return state_->alive.load(); }

bool BatchWorker::was_started() const { return state_->started.load(); }

void BatchWorker::run() { state_->run(); }

void BatchWorker::set_file_hook(FileHook hook) { state_->file_hook = std::move(hook); }

const BatchOptions& BatchWorker::options() const { return state_->options; }

int default_job_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(cores == 0 ? 1 : cores), 1, MAX_JOBS);
}

const std::vector<fs::path>& BatchWorker::paths() const { return state_->paths; }

const std::optional<fs::path>& BatchWorker::input_root() const { return state_->input_root; }

const std::shared_ptr<EventQueue>& BatchWorker::events() const { return state_->events; }

const std::shared_ptr<CancelFlag>& BatchWorker::cancel_event() const {
    return state_->cancel_event;
}

}  // namespace tarnwick
