// The conversion log "tarnwick.log": one channel per log file, found by name,
// with one appending file sink. Written from the worker thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace spdlog {
class logger;
}

namespace tarnwick {

inline constexpr const char* LOG_FILE_NAME = "tarnwick.log";

// Opens (or finds) the channel "tarnwick.worker.{resolved log file}" in
// `log_directory` (default_log_directory() when absent or empty), creating the
// folder. IoError when the folder or file cannot be made.
std::shared_ptr<spdlog::logger> create_worker_logger(
    const std::optional<std::filesystem::path>& log_directory = std::nullopt);

// "%.3f" correctly rounded; "True"/"False".
std::string format_fixed3(double value);
inline const char* py_bool(bool value) { return value ? "True" : "False"; }

}  // namespace tarnwick
