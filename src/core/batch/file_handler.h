// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the images inside a folder and naming output files so that nothing
// is overwritten. Stateless and reentrant.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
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

// What a long scan tells its caller (a walk of tens of thousands of files
// takes a second or more): the number of image files found so far, after
// each folder and every few hundred files of a large one. Answering false
// stops the scan, which then gives the files found so far, in its order.
using ScanProgress = std::function<bool(std::size_t found)>;
std::vector<fs::path> scan_image_files(const fs::path& input_folder,
                                       const std::optional<fs::path>& output_folder,
                                       bool include_subfolders, const ScanProgress& progress);

// Image formats a folder may well hold that this build does not read:
// lower-case extensions, dot included. A walk reports them rather than
// passing them over in silence, since the user took them for photos.
// HEIF and AVIF count only in builds without libheif.
inline constexpr std::array<std::string_view, 18> UNREAD_IMAGE_EXTENSIONS = {
    ".heic", ".heif", ".avif", ".jxl", ".svg", ".ico", ".psd", ".raw", ".cr2",
    ".cr3",  ".nef",  ".arw",  ".dng", ".orf", ".rw2", ".raf", ".pef", ".srw"};
// Whether `lower_suffix` names one of those that this build does not read.
bool is_unread_image_extension(std::string_view lower_suffix);

// What a walk found: the images it reads, and the files of an image format
// it does not read (UNREAD_IMAGE_EXTENSIONS), each in the walk's order.
struct FolderScan {
    std::vector<fs::path> images;
    std::vector<fs::path> unread;
};
FolderScan scan_folder(const fs::path& input_folder, const std::optional<fs::path>& output_folder,
                       bool include_subfolders, const ScanProgress& progress = {});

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
