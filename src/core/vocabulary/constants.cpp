// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/vocabulary/constants.h"

#include <stdexcept>

namespace tarnwick {

// Answers lookups over the constant tables by scanning each one from the start. Matching is exact,
// so a suffix must arrive in lower case with its dot: ".jpg" is found, ".JPG" and "jpg" are not.
// The preset lookups that take text parse it first and pass the result to the enum overload, so an
// unknown text and a preset without a table row both come back as nothing.
bool is_supported_extension(std::string_view lower_suffix) {
    for (auto ext : SUPPORTED_EXTENSIONS)
        if (ext == lower_suffix) return true;
    return false;
}

std::string extension_list(std::string_view prefix, std::string_view separator) {
    std::string text;
    for (auto ext : SUPPORTED_EXTENSIONS) {
        // Each pass adds a non-empty extension, so the text is empty only on the first one and no
        // separator leads or trails.
        if (!text.empty()) text += separator;
        text += prefix;
        text += ext;
    }
    return text;
}

std::string_view readable_formats_text() {
#ifdef TARNWICK_WITH_HEIF
    return "JPEG, PNG, WebP, BMP, GIF, TIFF, HEIC/HEIF, AVIF";
#else
    return "JPEG, PNG, WebP, BMP, GIF, TIFF";
#endif
}

std::string_view extension_by_output_format(OutputFormat format) {
    switch (format) {
        case OutputFormat::Jpg:
            return ".jpg";
        case OutputFormat::Png:
            return ".png";
        case OutputFormat::Webp:
            return ".webp";
        // KEEP names no format of its own, so it leaves the switch for the throw; callers must
        // settle on a concrete format first.
        case OutputFormat::Keep:
            break;
    }
    throw std::out_of_range("no output extension for OutputFormat.KEEP");
}

std::optional<int> quality_preset_number(std::string_view preset_value) {
    const auto preset = try_parse_enum<QualityPreset>(preset_value);
    // "high" gives 90. "auto", "lossless" and "custom" do parse but have no row, so they give
    // nothing, just like a misspelt text.
    return preset ? quality_preset_number(*preset) : std::nullopt;
}

std::optional<PixelSize> resolution_preset_dimensions(ResolutionPreset preset) {
    for (const auto& [key, size] : RESOLUTION_PRESET_DIMENSIONS)
        if (key == preset) return size;
    return std::nullopt;
}

std::optional<int> resolution_preset_long_side(ResolutionPreset preset) {
    for (const auto& [key, side] : RESOLUTION_PRESET_LONG_SIDES)
        if (key == preset) return side;
    return std::nullopt;
}

std::optional<PixelSize> resolution_preset_dimensions(std::string_view preset_value) {
    const auto preset = try_parse_enum<ResolutionPreset>(preset_value);
    return preset ? resolution_preset_dimensions(*preset) : std::nullopt;
}

}  // namespace tarnwick
