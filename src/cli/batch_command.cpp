// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "core/platform/number_text.h"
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
    "\n";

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
    std::vector<std::string> setting_args;  // replayed over the base settings
    std::optional<std::string> settings_file;
    std::optional<std::string> log_dir;
    bool recursive = false;
    bool json = false;
    std::optional<int> jobs;
    bool help = false;
    std::vector<std::string> paths;
};

// The batch command's own option at args[i], if it is one: true, with `i`
// moved on and `error` set when its value is unusable.
bool parse_command_option(const std::vector<std::string>& args, std::size_t& i,
                          BatchArguments& arguments, std::string& error) {
    const std::string& arg = args[i];
    const auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const auto& options = batch_command_options();
    const auto option = std::find_if(options.begin(), options.end(),
                                     [&](const CommandOption& o) { return o.flag == name; });
    if (option == options.end()) return false;
    if (option->value_name.empty()) {
        ++i;
        if (eq != std::string::npos) {
            error = "option " + name + " takes no value";
        } else {
            (name == "--recursive" ? arguments.recursive : arguments.json) = true;
        }
        return true;
    }
    const std::optional<std::string> value = take_option_value(args, i);
    if (!value) {
        error = "option " + name + " needs a value";
    } else if (name == "--jobs") {
        arguments.jobs = parse_cli_int(*value, 1, MAX_JOBS);
        if (!arguments.jobs)
            error = "option --jobs needs a number from 1 to " + std::to_string(MAX_JOBS);
    } else if (value->empty()) {
        error = "option " + name + " needs a non-empty value";
    } else {
        (name == "--settings" ? arguments.settings_file : arguments.log_dir) = *value;
    }
    return true;
}

// Parses the arguments; gives a usage message on failure. Setting options
// are checked here and kept to be applied over the base settings later.
std::optional<std::string> parse_batch_arguments(const std::vector<std::string>& args,
                                                 BatchArguments& arguments) {
    AppSettings scratch;
    std::string error;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& arg = args[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            arguments.paths.push_back(arg);
            ++i;
        } else if (arg == "--") {
            options_done = true;
            ++i;
        } else if (arg == "--help" || arg == "-h") {
            arguments.help = true;
            ++i;
        } else if (const std::size_t start = i;
                   parse_setting_option(args, i, SettingOptions::Conversion, scratch, error) ||
                   parse_setting_option(args, i, SettingOptions::BatchOutput, scratch, error)) {
            if (!error.empty()) return error;
            arguments.setting_args.insert(arguments.setting_args.end(), args.begin() + start,
                                          args.begin() + i);
        } else if (parse_command_option(args, i, arguments, error)) {
            if (!error.empty()) return error;
        } else {
            return "unknown option for batch: " + arg;
        }
    }
    return std::nullopt;
}

// The settings a batch runs with: a settings file read by its own rules, or
// the settings of a fresh installation (the user's own settings file is never
// read here), then the options given, which win. A usage message instead when
// the named file cannot be used or the result names no output folder.
std::optional<std::string> batch_settings(const BatchArguments& arguments, AppSettings& settings) {
    // Without a file, the records' defaults: the conversion of a fresh
    // installation, and subfolders mirrored below --output only when asked.
    settings = AppSettings{};
    if (arguments.settings_file) {
        const fs::path file = path_from_utf8(*arguments.settings_file);
        std::error_code ec;
        if (fs::status(file, ec).type() == fs::file_type::not_found)
            return "settings file not found: " + *arguments.settings_file;
        // The window falls back to the defaults for a file it cannot use; a
        // script that names a file wants that file, so it is an error here.
        SettingsFileRead read = read_settings_file(file);
        if (!read.settings)
            return "cannot use settings file " + *arguments.settings_file + ": " + read.problem;
        settings = std::move(*read.settings);
    }
    std::string error;
    for (std::size_t i = 0; i < arguments.setting_args.size();) {
        if (!parse_setting_option(arguments.setting_args, i, SettingOptions::Conversion, settings,
                                  error) &&
            !parse_setting_option(arguments.setting_args, i, SettingOptions::BatchOutput, settings,
                                  error))
            return "bad option: " + arguments.setting_args[i];
        if (!error.empty()) return error;
    }
    if (settings.output_folder_mode == OutputFolderMode::Custom &&
        settings.custom_output_folder.empty())
        return "the settings file chooses a custom output folder but names none";
    return conflicting_settings(settings.conversion);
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
            std::cerr << "tarnwick-cli: left out, not a supported image file ("
                      << extension_list("", ", ") << "): " << text << '\n';
        }
    }
    return files;
}

// ---------------------------------------------------------------- output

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
                          << fixed_text(e.elapsed, 1) << " s.\n"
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
                  << fixed_text(e.percent, 1) << "%  " << counts_text(e) << "\x1b[K" << std::flush;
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

void print_batch_help() {
    std::cout << kBatchUsage << images_help() << "Conversion options:\n"
              << conversion_options_help() << "\nBatch options:\n"
              << batch_options_help()
              << "\nExit status: 0 no file failed, 1 a file failed, 2 a usage error.\n"
              << std::flush;
}

// Starts the batch and shows every event it sends until Finished, turning
// Ctrl-C into one cancel request. Nothing when the worker's thread ended
// without Finished (it puts every event before it ends).
std::optional<WorkerEvent> run_until_finished(BatchWorker& worker, EventQueue& queue,
                                              Reporter& reporter) {
    InterruptGuard interrupt_guard;
    worker.start();
    bool cancel_sent = false;
    for (;;) {
        if (!cancel_sent && g_interrupted.load()) {
            worker.cancel();
            cancel_sent = true;
            reporter.cancel_requested();
        }
        const bool was_alive = worker.is_alive();
        std::optional<WorkerEvent> finished;
        while (auto event = queue.try_get()) {
            reporter.show(*event);
            if (event->kind == WorkerEventType::Finished) finished = std::move(event);
        }
        if (finished || !was_alive) return finished;
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace

int run_batch_command(const std::vector<std::string>& args) {
    BatchArguments arguments;
    if (auto error = parse_batch_arguments(args, arguments)) return usage_error(*error);
    if (arguments.help) {
        print_batch_help();
        return kExitOk;
    }
    if (arguments.paths.empty()) return usage_error("batch needs at least one PATH");
    AppSettings settings;
    if (auto error = batch_settings(arguments, settings)) return usage_error(*error);

    bool had_problem = false;
    const std::vector<fs::path> files =
        gather_files(arguments, custom_output_folder(settings.output()), had_problem);

    auto queue = std::make_shared<EventQueue>();
    BatchOptions batch;
    batch.conversion = settings.conversion;
    batch.output = settings.output();
    batch.skip_larger = settings.skip_larger;
    if (arguments.jobs) batch.jobs = *arguments.jobs;
    if (arguments.log_dir) batch.log_directory = path_from_utf8(*arguments.log_dir);
    std::unique_ptr<BatchWorker> worker;
    try {
        worker = std::make_unique<BatchWorker>(files, batch, queue);
    } catch (const std::exception& e) {
        std::cerr << "tarnwick-cli: cannot open the conversion log: " << e.what() << '\n';
        return kExitFailed;
    }

    const fs::path log_file = resolve_path(
        (batch.log_directory ? *batch.log_directory : default_log_directory()) / LOG_FILE_NAME);
    Reporter reporter(arguments.json         ? Reporter::Style::Json
                      : stdout_is_terminal() ? Reporter::Style::Live
                                             : Reporter::Style::Plain,
                      log_file);
    const std::optional<WorkerEvent> finished = run_until_finished(*worker, *queue, reporter);
    if (!finished) {
        std::cerr << "tarnwick-cli: the batch ended unexpectedly\n";
        return kExitFailed;
    }
    return finished->failure > 0 || had_problem ? kExitFailed : kExitOk;
}

}  // namespace tarnwick
