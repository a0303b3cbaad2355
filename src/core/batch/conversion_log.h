// SPDX-License-Identifier: GPL-3.0-or-later
// The conversion log "tarnwick.log": one channel per log file, found by name,
// with one appending file sink, and the exact lines a batch writes.
// create_worker_logger is called where a BatchWorker is built (GUI thread or the
// command line's main thread); the log_* writers run on the worker thread.
// A line that cannot be written is dropped; the writers never throw.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/vocabulary/models.h"

namespace spdlog {
class logger;
class formatter;
}  // namespace spdlog

namespace tarnwick {

inline constexpr const char* LOG_FILE_NAME = "tarnwick.log";
inline constexpr const char* WORKER_LOGGER_PREFIX = "tarnwick.worker.";

// Opens (or finds) the channel "tarnwick.worker.{resolved log file}" in
// `log_directory` (default_log_directory() when absent or empty), creating the
// folder. IoError when the folder or file cannot be made.
std::shared_ptr<spdlog::logger> create_worker_logger(
    const std::optional<std::filesystem::path>& log_directory = std::nullopt);

// The line layout "2024-05-01 14:03:07,123 | INFO | message" with the
// platform's line end; each log file's sink uses one.
std::unique_ptr<spdlog::formatter> make_log_formatter();

// The channel name for a log file (the file is resolved first).
std::string worker_logger_name(const std::filesystem::path& log_file);

// "True"/"False", as the log writes a flag.
inline const char* true_false_text(bool value) { return value ? "True" : "False"; }

// The lines of a batch, at the levels the log keeps (ERROR for a failed file,
// INFO otherwise). A null logger writes nothing.
void log_batch_start(spdlog::logger* logger, int files, const ConversionSettings& settings);
// The automatic quality's choice follows the line as " (auto quality 76,
// score 80.4)", a palette tried for "PNG 색상 줄이기" as " (palette 212
// colours, score 88.1)" or " (palette not used: score 78.2 below 85)", a
// size limit's outcome as " (size limit 500.0 KB: quality 72, 1920x1080,
// 487.0 KB)", then a non-empty `warning` as " (warning: ...)".
void log_file_success(spdlog::logger* logger, const std::filesystem::path& source,
                      const std::filesystem::path& output, const std::string& warning = {},
                      std::optional<int> auto_quality = {}, std::optional<double> score = {},
                      const std::optional<PaletteTry>& palette = {},
                      const std::optional<SizeLimitOutcome>& size_limit = {});
void log_file_skipped(spdlog::logger* logger, const std::filesystem::path& source);
void log_file_error(spdlog::logger* logger, const std::filesystem::path& source,
                    const std::string& error_message);
void log_batch_cancelled(spdlog::logger* logger, int completed, int total);
void log_batch_finished(spdlog::logger* logger, int success, int failure, int skipped,
                        bool cancelled, double elapsed_seconds);

}  // namespace tarnwick
