// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/vocabulary/models.h"

#include <algorithm>

#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

// Works out what the settings records imply, writes a conversion's outcome into its result, and
// gives the settings their text form. The preset numbers and boxes come from the tables in
// constants.cpp, and failure kinds from failure_kind_of. The mark_ methods set only the fields of
// their own outcome and leave the others as they were, so a result's original_size has to be
// filled in before mark_success. Here a custom preset returns the typed width and height
// unchecked.
std::optional<PixelSize> ResolutionSettings::effective_max_size() const {
    switch (preset) {
        case ResolutionPreset::Original:
            return std::nullopt;
        case ResolutionPreset::Custom:
            return PixelSize{max_width, max_height};
        case ResolutionPreset::Blog:
        // value() throws if the preset has no row in RESOLUTION_PRESET_LONG_SIDES, so a preset
        // added to these cases needs one there.
        case ResolutionPreset::Sns: {
            // The square that holds every picture whose longer side fits.
            const int side = resolution_preset_long_side(preset).value();
            // BLOG gives 1280 x 1280, which holds both a 1280 x 960 and a 960 x 1280 picture.
            return PixelSize{side, side};
        }
        default:
            return resolution_preset_dimensions(preset);
    }
}

QualitySettings QualitySettings::of(QualityPreset preset, int custom_quality) {
    // (High, 70) gives 90 and (Custom, 70) gives 70. Auto and Lossless have no number either, so
    // they also keep custom_quality.
    return {preset, quality_preset_number(preset).value_or(custom_quality)};
}

bool ConversionSettings::applies_resolution() const {
    return mode == ProcessMode::Resize || mode == ProcessMode::Both;
}

bool ConversionSettings::applies_quality() const {
    return mode == ProcessMode::Quality || mode == ProcessMode::Both;
}

std::optional<double> reduction_rate(std::int64_t original_size, std::int64_t output_size) {
    // Keeps a zero size out of the division below.
    if (original_size <= 0) return std::nullopt;
    // From 1000 bytes to 250 is 75 percent; from 1000 to 1200 is -20.
    return (1.0 - static_cast<double>(output_size) / static_cast<double>(original_size)) * 100.0;
}

AppSettings default_settings() {
    AppSettings settings;
    settings.preserve_structure = true;
    return settings;
}

std::uint64_t SizeLimitSettings::bytes() const {
    const std::uint64_t unit_bytes = unit == SizeUnit::Mb ? 1024 * 1024 : 1024;
    // A negative amount is raised to 0 before the cast, which would otherwise wrap it to a huge
    // limit. The product is formed in 64 bits, so even the largest int in MB fits; 10 MB gives
    // 10485760.
    return static_cast<std::uint64_t>(std::max(amount, 0)) * unit_bytes;
}

// The free reduction_rate is called with its namespace because the member of the same name hides
// it here.
void ConversionResult::mark_success(const std::filesystem::path& output, std::int64_t size) {
    output_path = output;
    output_size = size;
    status = ProcessingStatus::Done;
    // Without an original size there is nothing to compare; a rate set
    // earlier stays.
    if (const auto rate = tarnwick::reduction_rate(original_size, size)) reduction_rate = rate;
}

void ConversionResult::mark_failure(const std::string& message, FailureKind kind) {
    status = ProcessingStatus::Failed;
    error_message = message;
    failure_kind = kind;
}

void ConversionResult::mark_failure(const std::exception& error) {
    mark_failure(error.what(), failure_kind_of(error));
}

// The reason shares error_message with failures, so status tells the two apart. The unwritten size
// goes to larger_output_size, and output_size is not touched.
void ConversionResult::mark_skipped(const std::string& reason, std::uint64_t output_bytes) {
    status = ProcessingStatus::Skipped;
    error_message = reason;
    failure_kind = FailureKind::OutputLarger;
    larger_output_size = output_bytes;
}

namespace {

const char* bool_text(bool value) { return value ? "True" : "False"; }

}  // namespace

std::string to_text(const ResolutionSettings& s) {
    return "ResolutionSettings(preset=" + enum_repr(s.preset) +
           ", max_width=" + std::to_string(s.max_width) +
           ", max_height=" + std::to_string(s.max_height) +
           ", long_side=" + std::to_string(s.long_side) +
           ", long_side_mode=" + bool_text(s.long_side_mode) +
           ", keep_aspect_ratio=" + bool_text(s.keep_aspect_ratio) +
           ", upscale_small=" + bool_text(s.upscale_small) + ")";
}

std::string to_text(const QualitySettings& s) {
    // For High this reads "QualitySettings(preset=<QualityPreset.HIGH: 'high'>, quality=90)".
    return "QualitySettings(preset=" + enum_repr(s.preset) +
           ", quality=" + std::to_string(s.quality) + ")";
}

std::string to_text(const ConversionSettings& s) {
    return "ConversionSettings(mode=" + enum_repr(s.mode) +
           ", resolution=" + to_text(s.resolution) + ", quality=" + to_text(s.quality) +
           ", output_format=" + enum_repr(s.output_format) + ")";
}

}  // namespace tarnwick
