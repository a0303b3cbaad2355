/*
 * Holds the text tables of the enumerations and the small rules of the settings and result
 * records. Each table row ties an enumerator to its name and its value text. The settings methods
 * turn stored choices into what applies, such as a size limit, a quality or an output folder, and
 * the mark methods record how a file ended. The to_text functions write the settings on one line,
 * the conversion's text containing those of its resolution and quality.
 */
#include "models.h"

#include "constants.h"
#include "core/errors.h"
#include "core/paths.h"

namespace tarnwick {

// clang-format off
const std::array<EnumMember<OutputFormat>, 4> EnumInfo<OutputFormat>::members = {{
    {OutputFormat::KEEP, "KEEP", "keep"},
    {OutputFormat::WEBP, "WEBP", "webp"},
    {OutputFormat::JPG, "JPG", "jpg"},
    {OutputFormat::PNG, "PNG", "png"},
}};
const std::array<EnumMember<ResolutionPreset>, 4> EnumInfo<ResolutionPreset>::members = {{
    {ResolutionPreset::ORIGINAL, "ORIGINAL", "original"},
    {ResolutionPreset::FHD, "FHD", "fhd"},
    {ResolutionPreset::HD, "HD", "hd"},
    {ResolutionPreset::CUSTOM, "CUSTOM", "custom"},
}};
// The array's size is part of its type, so a new enumerator needs a row here and a larger count in
// the declaration as well.
const std::array<EnumMember<QualityPreset>, 6> EnumInfo<QualityPreset>::members = {{
    {QualityPreset::LOW, "LOW", "low"},
    {QualityPreset::NORMAL, "NORMAL", "normal"},
    {QualityPreset::RECOMMENDED, "RECOMMENDED", "recommended"},
    {QualityPreset::HIGH, "HIGH", "high"},
    {QualityPreset::BEST, "BEST", "best"},
    {QualityPreset::CUSTOM, "CUSTOM", "custom"},
}};
const std::array<EnumMember<ProcessMode>, 3> EnumInfo<ProcessMode>::members = {{
    {ProcessMode::RESIZE, "RESIZE", "resize"},
    {ProcessMode::QUALITY, "QUALITY", "quality"},
    {ProcessMode::BOTH, "BOTH", "both"},
}};
// The value texts are Korean status words here, not the lower-case names used in the other tables.
const std::array<EnumMember<ProcessingStatus>, 5> EnumInfo<ProcessingStatus>::members = {{
    {ProcessingStatus::WAITING, "WAITING", "대기"},
    {ProcessingStatus::PROCESSING, "PROCESSING", "처리 중"},
    {ProcessingStatus::DONE, "DONE", "완료"},
    {ProcessingStatus::FAILED, "FAILED", "실패"},
    {ProcessingStatus::SKIPPED, "SKIPPED", "건너뜀"},
}};
const std::array<EnumMember<OutputFolderMode>, 2> EnumInfo<OutputFolderMode>::members = {{
    {OutputFolderMode::CONVERTED, "CONVERTED", "converted"},
    {OutputFolderMode::CUSTOM, "CUSTOM", "custom"},
}};
// clang-format on

void throw_enum_parse_error(std::string_view type_name, std::string_view text) {
    // For the text "ultra" and the type name "QualityPreset" the message reads: 'ultra' is not a
    // valid QualityPreset.
    throw ValueError("'" + std::string(text) + "' is not a valid " + std::string(type_name));
}

// The box an image is limited to; nullopt for the original size means no limit. Only the custom
// preset reads max_width and max_height, and long_side is not considered here.
std::optional<PixelSize> ResolutionSettings::effective_max_size() const {
    switch (preset) {
        case ResolutionPreset::ORIGINAL:
            return std::nullopt;
        case ResolutionPreset::CUSTOM:
            return PixelSize{max_width, max_height};
        default:
            return resolution_preset_dimensions(preset);
    }
}

// The stored number counts only with the custom preset. default_quality is used only when the
// preset has no number of its own.
int QualitySettings::effective_quality(int default_quality) const {
    if (preset == QualityPreset::CUSTOM) return quality;
    return quality_preset_number(preset).value_or(default_quality);
}

bool ConversionSettings::applies_resolution() const {
    return mode == ProcessMode::RESIZE || mode == ProcessMode::BOTH;
}

bool ConversionSettings::applies_quality() const {
    return mode == ProcessMode::QUALITY || mode == ProcessMode::BOTH;
}

// Gives nullopt when the folder cannot be told: custom mode with an empty text, or the other mode
// without a source. A custom folder ignores the source.
std::optional<std::filesystem::path> AppSettings::resolve_output_folder(
    const std::optional<std::filesystem::path>& source) const {
    if (output_folder_mode == OutputFolderMode::CUSTOM) {
        if (custom_output_folder.empty()) return std::nullopt;
        return path_from_utf8(custom_output_folder);
    }
    if (!source) return std::nullopt;
    return source->parent_path() / path_from_utf8(CONVERTED_FOLDER_NAME);
}

// Needs original_size to be set first. Going from 1000 to 250 bytes gives a rate of 75, and from
// 1000 to 1200 gives -20, so a larger output is negative. With an original size of 0 the rate
// keeps its earlier value, which avoids a division by zero.
void ConversionResult::mark_success(const std::filesystem::path& output, std::int64_t size) {
    output_path = output;
    output_size = size;
    status = ProcessingStatus::DONE;
    if (original_size > 0) {
        reduction_rate =
            (1.0 - static_cast<double>(output_size) / static_cast<double>(original_size)) * 100.0;
    }
}

void ConversionResult::mark_failure(const std::string& message) {
    status = ProcessingStatus::FAILED;
    error_message = message;
}

// The reason shares error_message with failures, so a reader must look at the status to tell the
// two apart.
void ConversionResult::mark_skipped(const std::string& reason) {
    status = ProcessingStatus::SKIPPED;
    error_message = reason;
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

// Prints the stored number even when a preset overrides it; effective_quality gives the one that
// applies.
std::string to_text(const QualitySettings& s) {
    return "QualitySettings(preset=" + enum_repr(s.preset) +
           ", quality=" + std::to_string(s.quality) + ")";
}

std::string to_text(const ConversionSettings& s) {
    return "ConversionSettings(mode=" + enum_repr(s.mode) +
           ", resolution=" + to_text(s.resolution) + ", quality=" + to_text(s.quality) +
           ", output_format=" + enum_repr(s.output_format) + ")";
}

}  // namespace tarnwick
