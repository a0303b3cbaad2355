#include "cli/batch_command.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include "core/platform/windows_api.h"
#else
#include <unistd.h>
#endif

#include "cli/cli.h"
#include "cli/json_output.h"
#include "cli/options.h"
#include "core/batch/conversion_log.h"
#include "core/batch/file_handler.h"
#include "core/batch/worker.h"
#include "core/pipeline/image_loader.h"
#include "core/platform/app_paths.h"
#include "core/platform/paths.h"
#include "core/settings/settings_file.h"
#include "core/vocabulary/constants.h"

namespace tarnwick {

namespace {

// The window polls its queue at this pace; so does the command line.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

constexpr std::string_view kBatchUsage =
    "Usage: tarnwick-cli batch [options] PATH...\n"
    "\n"
    "Converts image files, and the images in folders, with the settings of a fresh\n"
    "installation (or --settings FILE) changed by the options below. Each result goes\n"
    "into a \"converted\" folder beside its source, or below --output DIR; nothing is\n"
    "overwritten. Ctrl-C lets the current file finish, then stops.\n"
    "\n"
    "Conversion options:\n";

constexpr std::string_view kBatchOptions =
    "\n"
    "Batch options:\n"
    "  --settings FILE       start from this settings file (its conversion settings,\n"
    "                        output folder, preserve and skip-larger flags); options\n"
    "                        given here win; a missing or unusable file is a usage\n"
    "                        error\n"
    "  --output DIR          write every result below DIR; files already inside DIR\n"
    "                        are not taken from scanned folders\n"
    "  --preserve-structure  with --output, mirror the source subfolders below DIR\n"
    "  --recursive           also take the images in subfolders of folder arguments\n"
    "  --skip-larger         write no output that would be larger than its source;\n"
    "                        such a file is reported as skipped\n"
    "  --log-dir DIR         write the conversion log into DIR\n"
    "  --json                print each progress event as one JSON object per line\n"
    "  --jobs N              prepare up to N files at once (1-4; default: one per\n"
    "                        core); 1 converts one file after another\n"
    "\n"
    "Exit status: 0 no file failed, 1 a file failed, 2 a usage error.\n";

int usage_error(const std::string& message) {
    std::cerr << "tarnwick-cli: " << message << " (see tarnwick-cli batch --help)\n";
    return kExitUsage;
}

// ---------------------------------------------------------------- Ctrl-C

// Set by the interrupt handler, read by the main thread's polling loop. A
// lock-free atomic store is all a signal handler may do.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

#ifdef _WIN32
BOOL WINAPI on_console_interrupt(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        g_interrupted.store(true);
        return TRUE;  // handled: the process goes on and cancels the batch
    }
    return FALSE;
}
#else
extern "C" void on_interrupt_signal(int) { g_interrupted.store(true); }
#endif

// Turns Ctrl-C into a cancel request while a batch runs; the previous
// behaviour comes back afterwards.
class InterruptGuard {
  public:
    InterruptGuard() {
        g_interrupted.store(false);
#ifdef _WIN32
        installed_ = ::SetConsoleCtrlHandler(on_console_interrupt, TRUE) != 0;
#else
        struct sigaction action {};
        action.sa_handler = on_interrupt_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed_ = ::sigaction(SIGINT, &action, &previous_) == 0;
#endif
    }
    ~InterruptGuard() {
        if (!installed_) return;
#ifdef _WIN32
        ::SetConsoleCtrlHandler(on_console_interrupt, FALSE);
#else
        ::sigaction(SIGINT, &previous_, nullptr);
#endif
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

  private:
    bool installed_ = false;
#ifndef _WIN32
    struct sigaction previous_ {};
#endif
};

// ---------------------------------------------------------------- options

struct BatchArguments {
    std::vector<std::string> conversion_args;  // replayed over the base settings
    std::optional<std::string> settings_file;
    std::optional<std::string> output;
    std::optional<std::string> log_dir;
    bool preserve_structure = false;
    bool recursive = false;
    bool skip_larger = false;
    bool json = false;
    std::optional<int> jobs;
    bool help = false;
    std::vector<std::string> paths;
};

// Parses the arguments; gives a usage message on failure.
std::optional<std::string> parse_batch_options(const std::vector<std::string>& args,
                                               BatchArguments& options) {
    ConversionSettings scratch;  // checks the conversion options once, here
    std::string error;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& arg = args[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            options.paths.push_back(arg);
            ++i;
            continue;
        }
        if (arg == "--") {
            options_done = true;
            ++i;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            ++i;
            continue;
        }
        const std::size_t start = i;
        if (parse_conversion_option(args, i, scratch, error)) {
            if (!error.empty()) return error;
            options.conversion_args.insert(options.conversion_args.end(), args.begin() + start,
                                           args.begin() + i);
            continue;
        }

        const auto eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        std::optional<std::string>* value_slot = nullptr;
        if (name == "--settings") value_slot = &options.settings_file;
        if (name == "--output") value_slot = &options.output;
        if (name == "--log-dir") value_slot = &options.log_dir;
        if (name == "--jobs") {
            const std::optional<std::string> value = take_option_value(args, i);
            if (!value) return "option --jobs needs a value";
            int jobs = 0;
            const auto [end, ec] =
                std::from_chars(value->data(), value->data() + value->size(), jobs);
            if (ec != std::errc() || end != value->data() + value->size() || jobs < 1 ||
                jobs > MAX_JOBS)
                return "option --jobs needs a number from 1 to " + std::to_string(MAX_JOBS);
            options.jobs = jobs;
            continue;
        }
        if (value_slot != nullptr) {
            const std::optional<std::string> value = take_option_value(args, i);
            if (!value) return "option " + name + " needs a value";
            if (value->empty()) return "option " + name + " needs a non-empty value";
            *value_slot = *value;
            continue;
        }

        bool* flag = nullptr;
        if (name == "--preserve-structure") flag = &options.preserve_structure;
        if (name == "--recursive") flag = &options.recursive;
        if (name == "--skip-larger") flag = &options.skip_larger;
        if (name == "--json") flag = &options.json;
        if (flag == nullptr) return "unknown option for batch: " + arg;
        if (eq != std::string::npos) return "option " + name + " takes no value";
        *flag = true;
        ++i;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- files

// Folders are scanned, named image files taken as they are (they are decoded
// only in the batch, where a bad one fails like any other file), and every
// file is taken once, by its resolved path, in the order given.
std::vector<fs::path> gather_files(const BatchArguments& options,
                                   const std::optional<fs::path>& output_folder,
                                   bool& had_problem) {
    std::vector<fs::path> files;
    std::set<std::string> seen;
    auto take = [&](const fs::path& path) {
        const fs::path resolved = resolve_path(path);
        if (seen.insert(path_key(resolved)).second) files.push_back(resolved);
    };

    for (const auto& text : options.paths) {
        const fs::path path = path_from_utf8(text);
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            try {
                for (const auto& found : scan_image_files(path, output_folder, options.recursive))
                    take(found);
            } catch (const std::exception& error) {
                std::cerr << "tarnwick-cli: cannot scan folder: " << error.what() << '\n';
                had_problem = true;
            }
        } else if (is_supported_image(path)) {
            take(path);
        } else if (!fs::exists(fs::symlink_status(path, ec))) {
            std::cerr << "tarnwick-cli: left out, no such file or folder: " << text << '\n';
        } else {
            std::cerr << "tarnwick-cli: left out, not a supported image file (.jpg, .jpeg, "
                         ".png, .webp): "
                      << text << '\n';
        }
    }
    return files;
}

// ---------------------------------------------------------------- output

std::string fixed(double value, int decimals) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

bool stdout_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return ::isatty(STDOUT_FILENO) != 0;
#endif
}

// Lets "\x1b[K" (erase to the end of the line) work in a Windows console.
bool enable_terminal_escapes() {
#ifdef _WIN32
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode)) return false;
    return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    return true;
#endif
}

std::string counts_text(const WorkerEvent& e) {
    return "converted " + std::to_string(e.success) + ", failed " + std::to_string(e.failure) +
           ", skipped " + std::to_string(e.skipped);
}

// Shows the events: JSON lines, a live line on a terminal, or one plain line
// per file when the output goes elsewhere.
class Reporter {
  public:
    enum class Style { Json, Live, Plain };

    Reporter(Style style, fs::path log_file) : style_(style), log_file_(std::move(log_file)) {
        if (style_ == Style::Live && !enable_terminal_escapes()) style_ = Style::Plain;
    }

    void cancel_requested() {
        if (style_ == Style::Json) return;
        clear_live_line();
        std::cerr << "Cancelling: the current file finishes first.\n" << std::flush;
    }

    void show(const WorkerEvent& e) {
        if (style_ == Style::Json) {
            std::cout << to_json_line(to_json(e)) << '\n' << std::flush;
            return;
        }
        switch (e.kind) {
            case WorkerEventType::Start:
                break;
            case WorkerEventType::Progress:
                if (style_ == Style::Live) draw_live_line(e);
                break;
            case WorkerEventType::Success:
            case WorkerEventType::Skipped:
            case WorkerEventType::Error:
                file_done(e);
                break;
            case WorkerEventType::Cancelled:
                clear_live_line();
                std::cout << "Cancelled after " << e.index << " of " << e.total << " files.\n";
                break;
            case WorkerEventType::Finished:
                clear_live_line();
                std::cout << (e.cancelled ? "Stopped: " : "Done: ") << counts_text(e) << " of "
                          << e.total << (e.total == 1 ? " file" : " files") << " in "
                          << fixed(e.elapsed, 1) << " s.\n"
                          << "Log: " << path_text(log_file_) << '\n';
                break;
        }
        std::cout << std::flush;
    }

  private:
    void file_done(const WorkerEvent& e) {
        const std::string position =
            '[' + std::to_string(e.index) + "/" + std::to_string(e.total) + "] ";
        const std::string source = e.path ? path_text(*e.path) : std::string();
        if (style_ == Style::Plain) {
            if (e.kind == WorkerEventType::Success) {
                const auto& output = e.result ? e.result->output_path : std::nullopt;
                std::cout << position << "converted " << source << " -> "
                          << (output ? path_text(*output) : std::string()) << '\n';
            } else if (e.kind == WorkerEventType::Skipped) {
                std::cout << position << "skipped " << source;
                if (e.result && !e.result->error_message.empty())
                    std::cout << " - " << e.result->error_message;
                std::cout << '\n';
            } else {
                std::cout << position << "failed " << source << " - "
                          << (e.result ? e.result->error_message : std::string()) << '\n';
            }
            return;
        }
        if (e.kind == WorkerEventType::Error) {
            // The failure stays on screen above the live line.
            clear_live_line();
            std::cout << std::flush;
            std::cerr << "failed: " << source << " - "
                      << (e.result ? e.result->error_message : std::string()) << '\n'
                      << std::flush;
        }
        draw_live_line(e);
    }

    void draw_live_line(const WorkerEvent& e) {
        const std::string name = e.path ? path_text(e.path->filename()) : std::string();
        std::cout << "\r[" << e.index << "/" << e.total << "] " << name << "  "
                  << fixed(e.percent, 1) << "%  " << counts_text(e) << "\x1b[K" << std::flush;
        live_line_shown_ = true;
    }

    void clear_live_line() {
        if (!live_line_shown_) return;
        std::cout << "\r\x1b[K" << std::flush;
        live_line_shown_ = false;
    }

    Style style_;
    fs::path log_file_;
    bool live_line_shown_ = false;
};

}  // namespace

int run_batch_command(const std::vector<std::string>& args) {
    BatchArguments options;
    if (auto error = parse_batch_options(args, options)) return usage_error(*error);
    if (options.help) {
        std::cout << kBatchUsage << CONVERSION_OPTIONS_HELP << kBatchOptions << std::flush;
        return kExitOk;
    }
    if (options.paths.empty()) return usage_error("batch needs at least one PATH");

    // The base: a settings file read by its own rules, or the settings of a
    // fresh installation; the user's own settings file is never read here.
    ConversionSettings conversion = default_settings().conversion;
    OutputFolderMode output_mode = OutputFolderMode::Converted;
    std::string custom_output_folder;
    bool preserve_structure = false;
    bool skip_larger = false;
    if (options.settings_file) {
        const fs::path file = path_from_utf8(*options.settings_file);
        std::error_code ec;
        if (fs::status(file, ec).type() == fs::file_type::not_found)
            return usage_error("settings file not found: " + *options.settings_file);
        // The window falls back to the defaults for a file it cannot use; a
        // script that names a file wants that file, so it is an error here.
        const SettingsFileRead read = read_settings_file(file);
        if (!read.settings) {
            std::cerr << "tarnwick-cli: cannot use settings file " << *options.settings_file << ": "
                      << read.problem << '\n';
            return kExitUsage;
        }
        const AppSettings& loaded = *read.settings;
        conversion = loaded.conversion;
        output_mode = loaded.output_folder_mode;
        custom_output_folder = loaded.custom_output_folder;
        preserve_structure = loaded.preserve_structure;
        skip_larger = loaded.skip_larger;
    }
    std::string error;
    for (std::size_t i = 0; i < options.conversion_args.size();) {
        if (!parse_conversion_option(options.conversion_args, i, conversion, error) ||
            !error.empty())
            return usage_error(error.empty() ? "bad conversion option" : error);
    }
    if (options.output) {
        output_mode = OutputFolderMode::Custom;
        custom_output_folder = *options.output;
    }
    if (options.preserve_structure) preserve_structure = true;
    if (options.skip_larger) skip_larger = true;
    if (output_mode == OutputFolderMode::Custom && custom_output_folder.empty())
        return usage_error("the settings file chooses a custom output folder but names none");

    const std::optional<fs::path> output_folder =
        output_mode == OutputFolderMode::Custom
            ? std::optional<fs::path>(path_from_utf8(custom_output_folder))
            : std::nullopt;
    bool had_problem = false;
    const std::vector<fs::path> files = gather_files(options, output_folder, had_problem);

    const std::optional<fs::path> log_dir =
        options.log_dir ? std::optional<fs::path>(path_from_utf8(*options.log_dir)) : std::nullopt;
    const fs::path log_file =
        resolve_path((log_dir ? *log_dir : default_log_directory()) / LOG_FILE_NAME);

    auto queue = std::make_shared<EventQueue>();
    std::unique_ptr<BatchWorker> worker;
    try {
        BatchOptions batch;
        batch.conversion = conversion;
        batch.output = {output_mode, custom_output_folder, preserve_structure};
        batch.skip_larger = skip_larger;
        if (options.jobs) batch.jobs = *options.jobs;
        batch.log_directory = log_dir;
        worker = std::make_unique<BatchWorker>(files, std::move(batch), queue);
    } catch (const std::exception& e) {
        std::cerr << "tarnwick-cli: cannot open the conversion log: " << e.what() << '\n';
        return kExitFailed;
    }

    Reporter reporter(options.json           ? Reporter::Style::Json
                      : stdout_is_terminal() ? Reporter::Style::Live
                                             : Reporter::Style::Plain,
                      log_file);

    // Every event is taken until FINISHED, so nothing the worker sent is lost.
    InterruptGuard interrupt_guard;
    worker->start();
    bool cancel_sent = false;
    std::optional<WorkerEvent> finished;
    for (;;) {
        if (!cancel_sent && g_interrupted.load()) {
            worker->cancel();
            cancel_sent = true;
            reporter.cancel_requested();
        }
        const bool was_alive = worker->is_alive();
        while (auto event = queue->try_get()) {
            reporter.show(*event);
            if (event->kind == WorkerEventType::Finished) finished = std::move(event);
        }
        if (finished) break;
        if (!was_alive) {
            // Ended without FINISHED (it put everything before it ended).
            std::cerr << "tarnwick-cli: the batch ended unexpectedly\n";
            return kExitFailed;
        }
        std::this_thread::sleep_for(kPollInterval);
    }

    return finished->failure > 0 || had_problem ? kExitFailed : kExitOk;
}

}  // namespace tarnwick
