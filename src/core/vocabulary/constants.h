// SPDX-License-Identifier: GPL-3.0-or-later
// The constant tables of Tarnwick.
// Read-only data; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/vocabulary/enums.h"

namespace tarnwick {

inline constexpr std::string_view PROJECT_NAME = "Tarnwick";

// Lower-case extensions, dot included, in the order the file dialog lists
// them. HEIF and AVIF photos are read in builds with libheif
// (TARNWICK_WITH_HEIF).
#ifdef TARNWICK_WITH_HEIF
inline constexpr std::array<std::string_view, 11> SUPPORTED_EXTENSIONS = {
    ".png", ".jpg", ".jpeg", ".webp", ".bmp", ".gif", ".tif", ".tiff", ".heic", ".heif", ".avif"};
#else
inline constexpr std::array<std::string_view, 8> SUPPORTED_EXTENSIONS = {
    ".png", ".jpg", ".jpeg", ".webp", ".bmp", ".gif", ".tif", ".tiff"};
#endif
// The formats read, for the command line's help and messages: "JPEG, PNG,
// WebP, BMP, GIF, TIFF" (and HEIC/HEIF and AVIF where they are read).
std::string_view readable_formats_text();
bool is_supported_extension(std::string_view lower_suffix);
// The supported extensions, each after `prefix`, joined by `separator`:
// "*.png *.jpg ..." for a file dialog's filter, ".png, .jpg, ..." for a message.
std::string extension_list(std::string_view prefix, std::string_view separator);

// ".jpg", ".png", ".webp"; KEEP has no entry (std::out_of_range).
std::string_view extension_by_output_format(OutputFormat format);

// Keyed by the preset; CUSTOM has no entry.
inline constexpr std::array<std::pair<QualityPreset, int>, 5> QUALITY_PRESET_VALUES = {{
    {QualityPreset::Low, 75},
    {QualityPreset::Normal, 80},
    {QualityPreset::Recommended, 85},
    {QualityPreset::High, 90},
    {QualityPreset::Best, 95},
}};
constexpr std::optional<int> quality_preset_number(QualityPreset preset) {
    for (const auto& [key, number] : QUALITY_PRESET_VALUES)
        if (key == preset) return number;
    return std::nullopt;
}
// The same by the preset's value text ("high"); nothing for an unknown text.
std::optional<int> quality_preset_number(std::string_view preset_value);

// Keyed by the preset, landscape (width, height); no entry for ORIGINAL or CUSTOM.
inline constexpr std::array<std::pair<ResolutionPreset, PixelSize>, 2>
    RESOLUTION_PRESET_DIMENSIONS = {{
        {ResolutionPreset::Fhd, {1920, 1080}},
        {ResolutionPreset::Hd, {1280, 720}},
    }};
std::optional<PixelSize> resolution_preset_dimensions(ResolutionPreset preset);
// The presets that limit the longer side, whatever the orientation: a blog's
// 1280 and the 1080 of social networks.
inline constexpr std::array<std::pair<ResolutionPreset, int>, 2> RESOLUTION_PRESET_LONG_SIDES = {{
    {ResolutionPreset::Blog, 1280},
    {ResolutionPreset::Sns, 1080},
}};
std::optional<int> resolution_preset_long_side(ResolutionPreset preset);
std::optional<PixelSize> resolution_preset_dimensions(std::string_view preset_value);

inline constexpr std::string_view CONVERTED_FOLDER_NAME = "converted";
inline constexpr int PREVIEW_FIT_MARGIN = 12;

}  // namespace tarnwick
