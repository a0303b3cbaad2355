// SPDX-License-Identifier: GPL-3.0-or-later
// The records every part of Tarnwick speaks: the settings (their defaults come
// from the settings table) and a file's result, with their small operations
// and their text form (used by the conversion log). Plain value types; any
// thread may copy them.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/vocabulary/enums.h"
#include "core/vocabulary/settings_table.h"

namespace tarnwick {

struct ResolutionSettings {
    ResolutionPreset preset = setting::resolution_preset.default_value;
    int max_width = setting::max_width.default_value;
    int max_height = setting::max_height.default_value;
    int long_side = setting::long_side.default_value;
    bool long_side_mode = setting::long_side_mode.default_value;
    // Only the custom box consults it: false stretches to the box (the presets
    // and the long-side rule always keep the ratio).
    bool keep_aspect_ratio = setting::keep_aspect_ratio.default_value;
    bool upscale_small = setting::upscale_small.default_value;

    // The box of the preset (landscape, never turned; a square for the
    // long-side presets); nothing for ORIGINAL.
    std::optional<PixelSize> effective_max_size() const;

    friend bool operator==(const ResolutionSettings&, const ResolutionSettings&) = default;
};

struct QualitySettings {
    QualityPreset preset = setting::quality_preset.default_value;
    // The number the encoders are given: for a preset its own number, for
    // Custom the typed one. Records are made through of(), which keeps that
    // true; the planner relies on it.
    int quality = setting::quality.default_value;

    // The one place a preset becomes its number: {preset, the preset's
    // number}, or {Custom, custom_quality}.
    static QualitySettings of(QualityPreset preset, int custom_quality);

    friend bool operator==(const QualitySettings&, const QualitySettings&) = default;
};

// "용량 제한": the most bytes a JPEG or WebP output may take.
struct SizeLimitSettings {
    bool enabled = setting::size_limit_enabled.default_value;
    int amount = setting::size_limit_amount.default_value;
    SizeUnit unit = setting::size_limit_unit.default_value;
    // "해상도도 줄이기": below the lowest quality, the size shrinks too.
    bool shrink_resolution = setting::size_limit_shrink.default_value;

    // amount x 1024 (KB) or x 1024² (MB).
    std::uint64_t bytes() const;

    friend bool operator==(const SizeLimitSettings&, const SizeLimitSettings&) = default;
};

struct ConversionSettings {
    ProcessMode mode = setting::mode.default_value;
    ResolutionSettings resolution;
    QualitySettings quality;
    OutputFormat output_format = setting::output_format.default_value;
    // The source's EXIF (upright, without thumbnail) and XMP go into the
    // output; the colour profile always does. Stored at the settings file's
    // top level; not part of the text form.
    bool keep_metadata = setting::keep_metadata.default_value;
    // "PNG 색상 줄이기": PNG output of at most 256 colours where that still
    // looks the same. Not part of the text form.
    bool png_colors = setting::png_colors.default_value;
    // Not part of the text form either.
    SizeLimitSettings size_limit;

    bool applies_resolution() const;
    bool applies_quality() const;

    friend bool operator==(const ConversionSettings&, const ConversionSettings&) = default;
};

// Where a batch writes its outputs: into a "converted" folder beside each
// source, or below one chosen folder (mirroring the source subfolders when
// asked to).
struct OutputSettings {
    OutputFolderMode output_folder_mode = setting::output_folder_mode.default_value;
    std::string custom_output_folder{setting::custom_output_folder.default_value};
    bool preserve_structure = setting::preserve_structure.default_value;
    friend bool operator==(const OutputSettings&, const OutputSettings&) = default;
};

// The window's look and place (settings_table.h's "window" section); only
// the window reads it.
struct WindowState {
    Theme theme = setting::theme.default_value;
    std::string geometry{setting::window_geometry.default_value};
    std::string split{setting::window_split.default_value};
    friend bool operator==(const WindowState&, const WindowState&) = default;
};

struct AppSettings {
    std::vector<std::string> input_paths;
    bool include_subfolders = setting::include_subfolders.default_value;
    ConversionSettings conversion;
    OutputFolderMode output_folder_mode = setting::output_folder_mode.default_value;
    std::string custom_output_folder{setting::custom_output_folder.default_value};
    bool preserve_structure = setting::preserve_structure.default_value;
    // An output that would be larger than its source is not written.
    bool skip_larger = setting::skip_larger.default_value;
    WindowState window;

    OutputSettings output() const {
        return {output_folder_mode, custom_output_folder, preserve_structure};
    }

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The settings of a fresh installation: the records' defaults (what a
// settings file means by a key it leaves out), except that subfolders are
// mirrored below a custom output folder. A settings file has to ask for that
// itself, so a file without "preserve_structure" reads as false.
AppSettings default_settings();

struct LoadedImageInfo {
    std::filesystem::path path;
    std::string format;
    int width;
    int height;
    std::string mode;
    bool has_transparency;
    std::int64_t file_size;

    friend bool operator==(const LoadedImageInfo&, const LoadedImageInfo&) = default;
};

// "PNG 색상 줄이기" for one file: the palette tried, its perceptual score
// against the full-colour picture, and whether it was written. The full
// colours were written instead when the score was below the threshold, or
// when the palette's file came out larger than theirs (`larger`: dither
// noise on smooth gradients deflates worse than the gradients themselves).
struct PaletteTry {
    int colours = 0;
    double score = 0;
    bool kept = false;
    bool larger = false;
    friend bool operator==(const PaletteTry&, const PaletteTry&) = default;
};

// "용량 제한" for one file: the limit, whether the output fits, and the
// quality and resolution the search ended at with that output's bytes (or,
// when nothing fits, the smallest reached).
struct SizeLimitOutcome {
    std::uint64_t limit = 0;
    bool fits = false;
    int quality = 0;
    PixelSize resolution;
    bool resized = false;  // the resolution was lowered to get there
    std::uint64_t bytes = 0;
    int encodes = 0;
    friend bool operator==(const SizeLimitOutcome&, const SizeLimitOutcome&) = default;
};

struct ConversionResult {
    std::filesystem::path input_path;
    std::optional<std::filesystem::path> output_path;
    std::optional<OutputFormat> original_format;
    std::optional<OutputFormat> output_format;
    std::optional<PixelSize> original_resolution;
    std::optional<PixelSize> output_resolution;
    std::int64_t original_size = 0;
    std::int64_t output_size = 0;
    std::optional<int> applied_quality;
    bool lossless = false;  // a lossless WebP ("무손실"): no quality applied
    // The automatic quality: the perceptual score of the quality it chose
    // (applied_quality); nothing for a quality given as a number or preset.
    std::optional<double> measured_score;
    // "PNG 색상 줄이기" was tried on the output; nothing when it was not.
    std::optional<PaletteTry> palette;
    // "용량 제한" applied to the output; nothing when it was not.
    std::optional<SizeLimitOutcome> size_limit;
    std::optional<double> reduction_rate;
    ProcessingStatus status = ProcessingStatus::Waiting;
    std::string error_message;
    // Why the file failed or was skipped, for the window's own words; None
    // otherwise.
    FailureKind failure_kind = FailureKind::None;
    // A skipped file: the bytes its output would have taken.
    std::optional<std::uint64_t> larger_output_size;
    // Something the conversion left out but went on without (a damaged
    // colour profile); empty when nothing.
    std::string warning;
    // A source of several frames (an animation) or pages (a TIFF), of which
    // only the first was converted; nothing for a single picture.
    std::optional<int> source_frames;
    bool frames_are_pages = false;

    void mark_success(const std::filesystem::path& output, std::int64_t size);
    void mark_failure(const std::string& message, FailureKind kind = FailureKind::Other);
    // The error's text and kind.
    void mark_failure(const std::exception& error);
    // Not written on purpose: the output of `output_bytes` would have been
    // larger than its source; `reason` says so, in error_message.
    void mark_skipped(const std::string& reason, std::uint64_t output_bytes);

    friend bool operator==(const ConversionResult&, const ConversionResult&) = default;
};

// The share of `original_size` an output of `output_size` saves, in percent
// (negative when it grew); nothing without an original size.
std::optional<double> reduction_rate(std::int64_t original_size, std::int64_t output_size);

// Text form of the settings records, as the conversion log writes it:
// "ConversionSettings(mode=<ProcessMode.BOTH: 'both'>, resolution=ResolutionSettings(...), ...)".
std::string to_text(const ResolutionSettings& settings);
std::string to_text(const QualitySettings& settings);
std::string to_text(const ConversionSettings& settings);

}  // namespace tarnwick
