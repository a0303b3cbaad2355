// The settings file: tolerant reading, careful writing. Called on the GUI
// thread only (start-up and close) and by the command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "models.h"

namespace tarnwick {

// APPDATA/Tarnwick or ~/.Tarnwick, then "settings.json"; fixed at first use.
const std::filesystem::path& settings_file();

AppSettings default_settings();

// Never fails: a missing or unusable file gives default_settings(), a bad
// value its own default.
AppSettings load_settings(const std::optional<std::filesystem::path>& path = std::nullopt);

// Temporary file in the same folder, flushed and forced to disk, parsed back,
// then moved over the target. IoError / ValueError; the old file stays on failure.
void save_settings(const AppSettings& settings,
                   const std::optional<std::filesystem::path>& path = std::nullopt);

// The pieces, for tests and the command line.
nlohmann::ordered_json _settings_to_dict(const AppSettings& settings);
nlohmann::ordered_json _conversion_to_dict(const ConversionSettings& settings);
// Throws ValueError when a section value makes the file unusable.
AppSettings _dict_to_settings(const nlohmann::ordered_json& data);
// The file's text: two-space indentation, UTF-8 unescaped, platform line ends.
std::string settings_to_text(const AppSettings& settings);

}  // namespace tarnwick
