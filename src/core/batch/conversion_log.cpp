// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/batch/conversion_log.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/pipeline/png_colours.h"
#include "core/platform/app_paths.h"
#include "core/platform/number_text.h"
#include "core/platform/paths.h"
#include "core/platform/system_errors.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

// Log lines end with the platform's text line end; the file is written in
// binary mode so that nothing adds a second carriage return.
#ifdef _WIN32
constexpr const char* kLogEol = "\r\n";
#else
// Given to the formatter, which puts it at the end of each line; the messages themselves carry no
// line end.
constexpr const char* kLogEol = "\n";
#endif

// Date and time with milliseconds after the comma, the level, then the message. %N is the custom
// flag that make_log_formatter ties to UpperLevelFlag.
constexpr const char* kLogPattern = "%Y-%m-%d %H:%M:%S,%e | %N | %v";

// The level names the log has always used: upper case, "ERROR" not "error".
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view name = level_text(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }

    // spdlog clones a formatter's custom flags along with it. This one has no state, so a new
    // object is a full copy.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevelFlag>();
    }

  private:
    static std::string_view level_text(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace:
                return "TRACE";
            case spdlog::level::debug:
                return "DEBUG";
            case spdlog::level::info:
                return "INFO";
            case spdlog::level::warn:
                return "WARNING";
            case spdlog::level::err:
                return "ERROR";
            case spdlog::level::critical:
                return "CRITICAL";
            // Takes in the values that are no message level, such as off.
            default:
                return "NOTSET";
        }
    }
};

// errno values belong to the generic category; on Windows the system category would read them as
// Win32 error codes.
std::string errno_text(int error) { return std::generic_category().message(error); }

// An appending file sink opened through std::filesystem::path. spdlog's own
// file sink takes a narrow file name on Windows unless spdlog itself was built
// with wide file names, which would break a Korean user folder; this one opens
// the native (wide) path on every platform.
class PathFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit PathFileSink(const fs::path& path) : path_(path) {
        // Reset so that a failure which sets no errno is not reported with the code of some
        // earlier call; the throw below falls back to EIO for that case.
        errno = 0;
#ifdef _WIN32
        file_ = ::_wfopen(path.c_str(), L"ab");
#else
        // Append mode creates a missing file and keeps the lines of an existing one.
        file_ = std::fopen(path.c_str(), "ab");
#endif
        if (file_ == nullptr) {
            // Saved at once, since building the message may make calls that change errno.
            const int error = errno;
            throw IoError(errno_text(error != 0 ? error : EIO) + ": " + path_text(path));
        }
    }

    ~PathFileSink() override {
        if (file_ != nullptr) std::fclose(file_);
    }

    const fs::path& path() const { return path_; }

  protected:
    // base_sink holds its mutex while calling this and flush_, so neither needs a lock of its own
    // for the file or the formatter.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) {
            const int error = errno;
            // The stream's error mark stays set until cleared, so one failed write would otherwise
            // still show on later lines.
            std::clearerr(file_);
            // The logger catches this and hands the text to its error handler, which
            // create_worker_logger sets to do nothing.
            throw spdlog::spdlog_ex("cannot write log line to " + path_text(path_), error);
        }
    }

    // Each line reaches the operating system at once, so a killed process
    // loses nothing that was already logged.
    void flush_() override {
        // fflush moves the line from the process to the operating system, not necessarily to the
        // disk.
        if (std::fflush(file_) != 0) {
            const int error = errno;
            std::clearerr(file_);
            throw spdlog::spdlog_ex("cannot flush log file " + path_text(path_), error);
        }
    }

  private:
    fs::path path_;
    std::FILE* file_ = nullptr;
};

// One sink per log file for the whole process, keyed by the resolved path.
// Never destroyed: a detached worker may still write while the process exits,
// and the files close with the process anyway.
struct LogRegistry {
    // Guards `sinks`; create_worker_logger holds it from the lookup until it returns.
    std::mutex mutex;
    // Loggers that write to the same file share one sink, and with it one stream and one mutex, so
    // their lines do not mix.
    std::map<std::string, std::shared_ptr<PathFileSink>> sinks;
};

LogRegistry& log_registry() {
    // Initialised once, even when several threads make the first call together.
    static LogRegistry* registry = new LogRegistry();
    return *registry;
}

// Comparing pointers is enough, because the registry hands out the same sink object for the same
// file.
bool has_sink(const spdlog::logger& logger, const spdlog::sink_ptr& sink) {
    for (const auto& attached : logger.sinks())
        if (attached == sink) return true;
    return false;
}

// A log write must never disturb the batch.
template <class Write>
void write_quietly(spdlog::logger* logger, Write&& write) {
    // A null logger means no logging, so the log functions below can be called without a check.
    if (logger == nullptr) return;
    // The lambdas build their text inside this block, so a failure while converting a path or the
    // settings is swallowed as well, not just a failed write.
    try {
        write(*logger);
    } catch (...) {
    }
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_log_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                                 std::string(kLogEol));
    // The flag has to be added before the pattern is set, since set_pattern looks up the custom
    // flags as it compiles the pattern.
    formatter->add_flag<UpperLevelFlag>('N').set_pattern(kLogPattern);
    return formatter;
}

// Has to build the name exactly as create_worker_logger does, or a lookup by this name would miss
// the logger. It takes the path of the log file, not of its folder.
std::string worker_logger_name(const fs::path& log_file) {
    return std::string(WORKER_LOGGER_PREFIX) + path_text(resolve_path(log_file));
}

std::shared_ptr<spdlog::logger> create_worker_logger(const std::optional<fs::path>& log_directory) {
    // An empty path counts as no folder given.
    const fs::path folder =
        (log_directory && !log_directory->empty()) ? *log_directory : default_log_directory();
    std::error_code ec;
    // A folder that already exists is no error here.
    fs::create_directories(folder, ec);
    if (ec) throw_io_error(ec, folder);
    // Also false when the folder's state cannot be read, so that case ends in the same exception.
    if (!fs::is_directory(folder, ec)) {
        throw IoError(errno_text(ENOTDIR) + ": " + path_text(folder));
    }

    // Resolved first, so that different spellings of one folder lead to the same logger name and
    // the same sink.
    const fs::path log_file = resolve_path(folder / LOG_FILE_NAME);
    const std::string name = std::string(WORKER_LOGGER_PREFIX) + path_text(log_file);

    LogRegistry& registry = log_registry();
    // Held to the end of the function: two callers at once could otherwise both open the file, or
    // both attach the sink.
    std::lock_guard lock(registry.mutex);

    std::shared_ptr<PathFileSink> sink;
    const std::string key = path_key(log_file);
    if (auto found = registry.sinks.find(key); found != registry.sinks.end()) {
        sink = found->second;
    } else {
        sink = std::make_shared<PathFileSink>(log_file);  // IoError when it cannot be opened
        sink->set_formatter(make_log_formatter());
        // Reached only when the file was opened, so a failed attempt leaves no entry and the next
        // call tries again.
        registry.sinks.emplace(key, sink);
    }

    std::shared_ptr<spdlog::logger> logger = spdlog::get(name);
    if (!logger) {
        // Starts without a sink; the check at the end attaches the shared one.
        logger = std::make_shared<spdlog::logger>(name);
        try {
            spdlog::register_logger(logger);
        } catch (const spdlog::spdlog_ex&) {
            // Registered by someone else in between: use that one.
            if (auto existing = spdlog::get(name)) logger = existing;
        }
    }

    // Again on every call: another part of the process may have changed them.
    logger->set_level(spdlog::level::info);
    // Together with the info level this flushes after each line that is written.
    logger->flush_on(spdlog::level::info);
    // Replaces spdlog's default handler, which prints to stderr; a failed write is dropped
    // silently instead.
    logger->set_error_handler([](const std::string&) {});
    // Without the check, a second call for the same folder would attach the sink again and each
    // line would appear twice.
    if (!has_sink(*logger, sink)) logger->sinks().push_back(sink);
    return logger;
}

void log_batch_start(spdlog::logger* logger, int files, const ConversionSettings& settings) {
    write_quietly(logger, [&](spdlog::logger& log) {
        log.info("START files={} settings={}", files, to_text(settings));
    });
}

void log_file_success(spdlog::logger* logger, const fs::path& source, const fs::path& output,
                      const std::string& warning, std::optional<int> auto_quality,
                      std::optional<double> score, const std::optional<PaletteTry>& palette,
                      const std::optional<SizeLimitOutcome>& size_limit) {
    write_quietly(logger, [&](spdlog::logger& log) {
        // Each note begins with its own blank, so the notes can follow the output path directly,
        // and a file without notes leaves nothing behind it.
        std::string notes;
        // The score is only written along with an automatic quality, for example 82; a score alone
        // is left out.
        if (auto_quality) {
            notes += " (auto quality " + std::to_string(*auto_quality);
            if (score) notes += ", score " + fixed_text(*score, 1);
            notes += ")";
        }
        if (palette) {
            const std::string colours = std::to_string(palette->colours) + " colours";
            const std::string score = "score " + fixed_text(palette->score, 1);
            // Three outcomes: the palette was kept, it was dropped for being larger, or, as the
            // remaining case, its score was below kPngColoursScore. The size is tested first, so a
            // larger palette is logged with that reason whatever its score.
            if (palette->kept) {
                notes += " (palette " + colours + ", " + score + ")";
            } else if (palette->larger) {
                notes += " (palette not used: " + colours + ", " + score +
                         ", larger than the full colours)";
            } else {
                notes += " (palette not used: " + score + " below " +
                         fixed_text(kPngColoursScore, 0) + ")";
            }
        }
        if (size_limit) {
            notes += " (size limit " + kilobytes_text(size_limit->limit) + ": quality " +
                     std::to_string(size_limit->quality) + ", " +
                     std::to_string(size_limit->resolution.width) + "x" +
                     std::to_string(size_limit->resolution.height) + ", " +
                     kilobytes_text(size_limit->bytes) + ")";
        }
        if (!warning.empty()) notes += " (warning: " + warning + ")";
        // Paths and notes go in as arguments and not as part of the format string, so braces in a
        // file name or warning are printed as they are.
        log.info("SUCCESS {} -> {}{}", path_text(source), path_text(output), notes);
    });
}

void log_file_skipped(spdlog::logger* logger, const fs::path& source) {
    write_quietly(logger, [&](spdlog::logger& log) { log.info("SKIPPED {}", path_text(source)); });
}

void log_file_error(spdlog::logger* logger, const fs::path& source,
                    const std::string& error_message) {
    write_quietly(logger, [&](spdlog::logger& log) {
        // The only line here logged at error level; it passes the info threshold and is flushed
        // like the others.
        log.error("ERROR {} - {}", path_text(source), error_message);
    });
}

void log_batch_cancelled(spdlog::logger* logger, int completed, int total) {
    write_quietly(logger, [&](spdlog::logger& log) {
        log.info("CANCELLED completed={} total={}", completed, total);
    });
}

void log_batch_finished(spdlog::logger* logger, int success, int failure, int skipped,
                        bool cancelled, double elapsed_seconds) {
    write_quietly(logger, [&](spdlog::logger& log) {
        // The three counts have the same type, so the compiler would not notice a swap; their
        // order must follow the placeholders.
        log.info("FINISHED success={} failure={} skipped={} cancelled={} elapsed={}", success,
                 failure, skipped, true_false_text(cancelled), fixed_text(elapsed_seconds, 3));
    });
}

}  // namespace tarnwick
