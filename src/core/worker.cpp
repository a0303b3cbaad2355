/*
 * Converts a list of image files one after another on a background thread and reports each step as
 * an event in a queue. The constructor gathers all that the batch needs in one shared State, and
 * start() launches a detached thread that works through it. For each file the thread puts a
 * PROGRESS event, converts, then puts the outcome; a failed file becomes a failed result and the
 * batch goes on. The caller drains the queue and may set the cancel flag, which is looked at
 * between files. A batch that runs to its end closes with FINISHED, cancelled or not.
 */
#include "core/worker.h"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include "core/windows_api.h"
#else
#include <pthread.h>
#endif

#include <spdlog/logger.h>

#include "constants.h"
#include "core/conversion_log.h"
#include "core/errors.h"
#include "core/file_handler.h"
#include "core/image_loader.h"
#include "core/image_processor.h"
#include "core/paths.h"

namespace tarnwick {

std::string_view to_value(WorkerEventType kind) {
    switch (kind) {
        case WorkerEventType::START:
            return "START";
        case WorkerEventType::PROGRESS:
            return "PROGRESS";
        case WorkerEventType::SUCCESS:
            return "SUCCESS";
        case WorkerEventType::ERROR:
            return "ERROR";
        case WorkerEventType::SKIPPED:
            return "SKIPPED";
        case WorkerEventType::CANCELLED:
            return "CANCELLED";
        case WorkerEventType::FINISHED:
            return "FINISHED";
    }
    // Reached only by a value that no case lists. Without a default case, a compiler can warn when
    // a new kind has no text here.
    return {};
}

// Percentage of finished files, held to 0..100: 1 of 8 gives 12.5. An empty batch gives 0 instead
// of dividing by zero.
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

// Takes the oldest event, so events come out in the order they were put. It does not wait for one
// to arrive: an empty queue gives nullopt at once.
std::optional<WorkerEvent> EventQueue::try_get() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    WorkerEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

// A snapshot only: the other thread may put an event right after the lock is released.
bool EventQueue::empty() const {
    std::lock_guard lock(mutex_);
    return events_.empty();
}

// The deepest folder that holds all the files. It compares whole components, so /p/ab/x.png and
// /p/abc/y.png share /p, not /p/ab. A single file gives its own parent folder.
std::optional<fs::path> _common_input_root(const std::vector<fs::path>& paths) {
    if (paths.empty()) return std::nullopt;

    // Components of each parent folder; the common part is compared as the
    // platform compares paths, but its text comes from the first folder.
    auto components = [](const fs::path& path) {
        std::vector<fs::path> parts;
        // Normalising resolves "." and ".." by text alone, without asking the disk. The empty test
        // drops the element that a trailing separator leaves.
        for (const auto& part : path.parent_path().lexically_normal())
            if (!part.empty()) parts.push_back(part);
        return parts;
    };

    const std::vector<fs::path> first = components(paths.front());
    // Starts as the whole first folder and can only shrink, so the loop may stop once nothing is
    // left in common.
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

// Owned jointly by the worker object and its thread. The plain fields are read by the thread
// without a lock, so they must be settled before start(); later traffic goes through the queue,
// the cancel flag and the atomics.
struct BatchWorker::State {
    std::vector<fs::path> paths;
    ConversionSettings settings;
    OutputFolderMode output_folder_mode = OutputFolderMode::CONVERTED;
    std::string custom_output_folder;
    bool preserve_structure = false;
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<CancelFlag> cancel_event;
    std::shared_ptr<spdlog::logger> logger;
    std::optional<fs::path> input_root;
    FileHook file_hook;

    // Set once by start() and not cleared afterwards, unlike `alive`, which falls back to false
    // when the thread ends.
    std::atomic<bool> started{false};
    std::atomic<bool> alive{false};

    void run();
    ConversionResult _convert(const fs::path& path) const;
    fs::path _output_root(const fs::path& path) const;
    void _emit(WorkerEvent event) { events->put(std::move(event)); }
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
    // This call can name only the calling thread, which is why the function runs on the worker
    // thread itself.
    pthread_setname_np("TarnwickWorker");
#endif
}

std::int64_t file_size_or_throw(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // Tested before the cast: on failure file_size returns the largest unsigned value, which would
    // turn into -1.
    if (ec) throw_io_error(ec, path);
    return static_cast<std::int64_t>(size);
}

}  // namespace

// Runs on the thread that converts, so a slow hook holds up the batch. An exception from the hook
// is dropped so that it cannot end the batch.
void BatchWorker::State::call_hook(FileStage stage, int index) const {
    if (!file_hook) return;
    try {
        file_hook(stage, index);
    } catch (...) {
    }
}

// A custom folder is one root for the whole batch; otherwise each source gets a folder beside
// itself, so one batch may write to several places.
fs::path BatchWorker::State::_output_root(const fs::path& path) const {
    if (output_folder_mode == OutputFolderMode::CUSTOM) return path_from_utf8(custom_output_folder);
    return path.parent_path() / std::string(CONVERTED_FOLDER_NAME);
}

// Loads, transforms and saves one file inside a single try block, so an exception from any step
// becomes a failed result. What was filled in before the failure, such as the original size, stays
// in it.
ConversionResult BatchWorker::State::_convert(const fs::path& path) const {
    ConversionResult result;
    result.input_path = path;
    ImagePtr loaded;
    ImagePtr transformed;
    try {
        // The size first: a file that vanished since it was listed fails here
        // with the file system's own text.
        result.original_size = file_size_or_throw(path);
        loaded = load_image(path);
        const OutputFormat original = original_format_of(*loaded);
        result.original_format = original;
        result.original_resolution = PixelSize{loaded->width(), loaded->height()};

        TransformResult transform = transform_image(loaded, settings, original);
        transformed = transform.image;

        // Mirroring subfolders matters only below one custom root; the other mode already writes
        // next to each source.
        const bool preserve = preserve_structure && output_folder_mode == OutputFolderMode::CUSTOM;
        const fs::path output_path = build_output_path(
            _output_root(path), path, transform.output_format, input_root, preserve);
        safe_save_image(*transformed, output_path, transform.save_options);

        // Only a saved file gets its output facts.
        result.output_format = transform.output_format;
        result.output_resolution = transform.output_resolution;
        result.applied_quality = transform.applied_quality;
        // The size is read back from the saved file. original_size has to be set by now, since
        // mark_success works out the reduction from it.
        result.mark_success(output_path, file_size_or_throw(output_path));
    } catch (const std::exception& error) {
        result.mark_failure(error.what());
    } catch (...) {
        result.mark_failure("Unknown error");
    }

    // Both pointers live outside the try block so that images are released after a failure too.
    // The comparison keeps one image from being released twice when the transform hands back the
    // loaded one.
    if (transformed && transformed != loaded) transformed->release();
    if (loaded) loaded->release();
    return result;
}

void BatchWorker::State::run() {
    using Clock = std::chrono::steady_clock;
    // A steady clock, so a change of the system time during the batch does not distort the elapsed
    // seconds.
    const Clock::time_point started_at = Clock::now();
    const int total = static_cast<int>(paths.size());
    int success = 0;
    int failure = 0;
    int skipped = 0;
    int completed = 0;
    bool cancelled = false;

    log_batch_start(logger.get(), total, settings);
    _emit(WorkerEvent{.kind = WorkerEventType::START, .total = total});

    // Counts from 1 because the events carry this number; the lookup in `paths` subtracts one.
    for (int index = 1; index <= total; ++index) {
        // Checked only between files: a file already being converted is finished and reported
        // first.
        if (cancel_event->is_set()) {
            cancelled = true;
            break;
        }
        const fs::path& path = paths[static_cast<std::size_t>(index - 1)];
        // The percentage counts finished files, not the one starting: file 3 of 4 begins at 50 and
        // its outcome event says 75.
        _emit(WorkerEvent{.kind = WorkerEventType::PROGRESS,
                          .index = index,
                          .total = total,
                          .path = path,
                          .success = success,
                          .failure = failure,
                          .skipped = skipped,
                          .percent = calculate_progress(completed, total)});

        call_hook(FileStage::BEFORE_CONVERT, index);
        ConversionResult result = _convert(path);
        call_hook(FileStage::AFTER_CONVERT, index);
        ++completed;

        WorkerEventType kind;
        if (result.status == ProcessingStatus::DONE) {
            ++success;
            kind = WorkerEventType::SUCCESS;
            log_file_success(logger.get(), path, result.output_path.value_or(fs::path()));
        } else if (result.status == ProcessingStatus::SKIPPED) {
            ++skipped;
            kind = WorkerEventType::SKIPPED;
            log_file_skipped(logger.get(), path);
        } else {
            ++failure;
            kind = WorkerEventType::ERROR;
            log_file_error(logger.get(), path, result.error_message);
        }
        // The result is moved into the event, so the logging above, which reads its path and
        // message, has to come first.
        _emit(WorkerEvent{.kind = kind,
                          .index = index,
                          .total = total,
                          .path = path,
                          .result = std::move(result),
                          .success = success,
                          .failure = failure,
                          .skipped = skipped,
                          .percent = calculate_progress(completed, total)});
    }

    // A request that came during the last file changes nothing: all files are done.
    if (cancel_event->is_set() && completed < total) cancelled = true;
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_at).count();
    const double percent = calculate_progress(completed, total);

    // CANCELLED and FINISHED carry the same counters; only the flag differs.
    const auto closing_event = [&](WorkerEventType kind, bool flag) {
        // Here the index is the number of files finished, not the position of a current file.
        return WorkerEvent{.kind = kind,
                           .index = completed,
                           .total = total,
                           .success = success,
                           .failure = failure,
                           .skipped = skipped,
                           .percent = percent,
                           .elapsed = elapsed,
                           .cancelled = flag};
    };
    // A cancelled batch sends CANCELLED and then FINISHED as well, so a listener can wait for
    // FINISHED alone.
    if (cancelled) {
        log_batch_cancelled(logger.get(), completed, total);
        _emit(closing_event(WorkerEventType::CANCELLED, true));
    }
    log_batch_finished(logger.get(), success, failure, skipped, cancelled, elapsed);
    _emit(closing_event(WorkerEventType::FINISHED, cancelled));
}

BatchWorker::BatchWorker(std::vector<fs::path> paths, ConversionSettings settings,
                         OutputFolderMode output_folder_mode, std::string custom_output_folder,
                         bool preserve_structure, std::shared_ptr<EventQueue> event_queue,
                         std::shared_ptr<CancelFlag> cancel_event,
                         std::optional<fs::path> log_directory)
    : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.paths.reserve(paths.size());
    for (const auto& path : paths) state.paths.push_back(resolve_path(path));
    state.settings = std::move(settings);
    state.output_folder_mode = output_folder_mode;
    state.custom_output_folder = std::move(custom_output_folder);
    state.preserve_structure = preserve_structure;
    // A missing queue or flag is replaced by a new one, so the rest of the code uses both without
    // a null test.
    state.events = event_queue ? std::move(event_queue) : std::make_shared<EventQueue>();
    state.cancel_event = cancel_event ? std::move(cancel_event) : std::make_shared<CancelFlag>();
    state.logger = create_worker_logger(log_directory);  // IoError: no worker then
    // Has to follow the loop above, because the root is built from the resolved paths.
    state.input_root = _common_input_root(state.paths);
}

// The thread holds its own share of the state, so dropping the worker object
// while the batch runs is safe.
BatchWorker::~BatchWorker() = default;

void BatchWorker::start() {
    // The exchange is atomic: of two simultaneous calls one goes on and the other throws.
    if (state_->started.exchange(true)) throw std::logic_error("a worker runs one batch only");
    // Set before the thread exists. Set afterwards, it could overwrite the false stored by a batch
    // that ended quickly, and the worker would look alive for good.
    state_->alive.store(true);
    try {
        std::thread([state = state_] {
            name_current_thread();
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
        // Creating the thread can fail. The worker is then not alive, but it still counts as
        // started, so another start() throws.
        state_->alive.store(false);
        throw;
    }
}

// Returns at once without waiting for the thread; the closing events tell when the batch has
// stopped.
void BatchWorker::cancel() { state_->cancel_event->set(); }

// False both before the start and after the end; was_started() tells the two apart.
bool BatchWorker::is_alive() const { return state_->alive.load(); }

bool BatchWorker::was_started() const { return state_->started.load(); }

// Runs the batch on the calling thread and returns when it is done. It leaves `started` and
// `alive` alone, and exceptions reach the caller.
void BatchWorker::run() { state_->run(); }

// Call it before start(): the thread reads the hook without a lock.
void BatchWorker::set_file_hook(FileHook hook) { state_->file_hook = std::move(hook); }

const std::vector<fs::path>& BatchWorker::paths() const { return state_->paths; }

const std::optional<fs::path>& BatchWorker::input_root() const { return state_->input_root; }

const std::shared_ptr<EventQueue>& BatchWorker::events() const { return state_->events; }

const std::shared_ptr<CancelFlag>& BatchWorker::cancel_event() const {
    return state_->cancel_event;
}

}  // namespace tarnwick
