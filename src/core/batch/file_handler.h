// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the images inside a folder and naming output files so that nothing
// is overwritten. Stateless and reentrant.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/paths.h"
#include "core/vocabulary/models.h"

namespace tarnwick {

std::vector<fs::path> scan_image_files(const fs::path& input_folder,
                                       const std::optional<fs::path>& output_folder = std::nullopt,
                                       bool include_subfolders = false);

// The sort key of a path relative to the scanned folder: its text with the
// given separator, fully case folded.
std::u32string scan_sort_key(const fs::path& relative, char32_t separator);

// A folder the scan never enters: "converted", in any letter case on Windows
// (where that is the same folder).
bool is_converted_folder_name(std::string_view name);

// The chosen output folder of the custom mode, in native notation; nothing in
// the other mode or when none is named. Scans never take files from it.
std::optional<fs::path> custom_output_folder(const OutputSettings& output);
// The folder the output of `source` goes into, before any mirrored
// subfolders: the custom folder, or "converted" beside the source.
fs::path output_root_for(const OutputSettings& output, const fs::path& source);

fs::path relative_input_path(const fs::path& input_folder, const fs::path& source_path);
std::string_view output_extension_for(OutputFormat output_format);
fs::path make_unique_output_path(const fs::path& output_folder, std::string_view original_name);
fs::path build_output_path(const fs::path& output_folder, const fs::path& original_path,
                           OutputFormat output_format,
                           const std::optional<fs::path>& input_folder = std::nullopt,
                           bool preserve_structure = false);
std::vector<fs::path> normalize_paths(const std::vector<fs::path>& paths);

}  // namespace tarnwick
