// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file: tolerant reading, careful writing. Called on the GUI
// thread only (start-up and close) and by the command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/vocabulary/models.h"

namespace tarnwick {

// APPDATA/Tarnwick or ~/.Tarnwick, then "settings.json"; fixed at first use.
const std::filesystem::path& settings_file();

// The largest settings file that is read at all. Ours are well under a
// kilobyte; anything past this is damage or mischief, and parsing it is what
// costs (100 MB of numbers took over a gigabyte of memory and many seconds).
// A larger file is unusable as a whole, like one that is not JSON.
inline constexpr std::uintmax_t MAX_SETTINGS_FILE_SIZE = std::uintmax_t{1} << 20;  // 1 MiB

// One settings file read by the rules of load_settings: its settings, or the
// reason the file as a whole could not be used, as a clause that follows the
// file's name ("it is not valid JSON (line 3)", "it is larger than 1 MiB").
// A bad single value never makes the file unusable; it takes its own default.
struct SettingsFileRead {
    std::optional<AppSettings> settings;  // set exactly when the file was used
    std::string problem;                  // otherwise why not; names no path
};

// Never throws. For callers that must tell the user why a file they named
// was not used (the command line); the window uses load_settings.
SettingsFileRead read_settings_file(const std::filesystem::path& path);

// Never fails: a missing or unusable file gives default_settings(), a bad
// value its own default.
AppSettings load_settings(const std::optional<std::filesystem::path>& path = std::nullopt);

// Temporary file in the same folder, flushed and forced to disk, parsed back,
// then moved over the target. IoError / InvalidValueError (also for a text larger
// than MAX_SETTINGS_FILE_SIZE, which the reader would refuse); the old file
// stays on failure.
void save_settings(const AppSettings& settings,
                   const std::optional<std::filesystem::path>& path = std::nullopt);

// The pieces, for tests and the command line.
nlohmann::ordered_json settings_to_json(const AppSettings& settings);
// Throws InvalidValueError when a section value makes the file unusable.
AppSettings settings_from_json(const nlohmann::ordered_json& data);
// The file's text: two-space indentation, UTF-8 unescaped, platform line ends.
std::string settings_to_text(const AppSettings& settings);

}  // namespace tarnwick
