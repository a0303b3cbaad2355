// SPDX-License-Identifier: GPL-3.0-or-later
// Every setting the program keeps, written once: where it lives in the
// settings file, its default, the range a number is held to, and the
// command-line option that sets it with its help. The records (models.h) take
// their defaults from here, and the settings file's reader and writer
// (settings_file.h), the form's checks (ui/settings_model.h) and the command
// line's parser and help texts (cli/options.h) are all made from this table,
// so a new setting is one entry here and one member in its record.
// Compile-time constants; any thread.
#pragma once

#include <climits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/vocabulary/constants.h"
#include "core/vocabulary/enums.h"

namespace tarnwick {

// One setting. `T` is the type of its member in the records: bool, int, an
// enumeration, std::string or a list of strings.
template <class T>
struct Setting {
    // What a default is written as: text as a view, a list as nothing (empty).
    using Default = std::conditional_t<
        std::is_same_v<T, std::string>, std::string_view,
        std::conditional_t<std::is_same_v<T, std::vector<std::string>>, std::nullptr_t, T>>;

    // The settings file's object that holds it ("" for the top level,
    // "conversion.resolution" for a nested one) and its key there.
    std::string_view section;
    std::string_view key;
    Default default_value{};
    // Numbers: the range every reader holds a value to.
    int min = 0;
    int max = 0;
    // The command-line option that sets it ("--max-width"); empty when none.
    std::string_view flag{};
    // What the option's value is called in the help ("N", "DIR"); a choice
    // lists its value texts instead.
    std::string_view value_name{};
    // The option's help, one paragraph (the help wraps it); a choice's
    // default is added.
    std::string_view help{};
};

namespace setting {

inline const Setting<std::vector<std::string>> input_paths{"", "input_paths"};
inline constexpr Setting<bool> include_subfolders{"", "include_subfolders", false};
inline constexpr Setting<OutputFolderMode> output_folder_mode{"", "output_folder_mode",
                                                              OutputFolderMode::Converted};
inline constexpr Setting<std::string> custom_output_folder{
    "",
    "custom_output_folder",
    "",
    0,
    0,
    "--output",
    "DIR",
    "write every result below DIR; files already inside DIR are not taken from scanned folders"};
// A file without the key reads false (files from before the option); a fresh
// installation turns it on (fresh_install_settings).
inline constexpr Setting<bool> preserve_structure{
    "", "preserve_structure",   false, 0,
    0,  "--preserve-structure", "",    "with --output, mirror the source subfolders below DIR"};
// A conversion setting, but stored at the top level, where it has always been.
inline constexpr Setting<bool> keep_metadata{
    "",    "keep_metadata",
    false, 0,
    0,     "--keep-metadata",
    "",    "keep the EXIF (date, camera, place) and XMP data; the colour profile is always kept"};
inline constexpr Setting<bool> skip_larger{
    "",
    "skip_larger",
    false,
    0,
    0,
    "--skip-larger",
    "",
    "write no output that would be larger than its source; such a file is reported as skipped"};

inline constexpr Setting<ProcessMode> mode{"conversion", "mode", ProcessMode::Both, 0, 0,
                                           "--mode",     "",     "what to change"};
inline constexpr Setting<OutputFormat> output_format{
    "conversion", "output_format", OutputFormat::Webp, 0, 0, "--format", "", "output format"};
// Only for PNG output, and only where the quality is changed (the mode).
inline constexpr Setting<bool> png_colors{
    "conversion",
    "png_colors",
    false,
    0,
    0,
    "--png-colors",
    "",
    "write PNG output with at most 256 colours (dithered) where it still looks the same as the "
    "full colours (a perceptual score of 85); otherwise the full colours are written"};

// "용량 제한": JPEG and WebP outputs at most this size, the quality (and,
// where allowed, the resolution) lowered per file until they fit. The
// command line's --max-size takes the amount with its unit ("500KB") and
// turns the limit on; --max-size-keep-resolution turns the shrinking off.
inline constexpr Setting<bool> size_limit_enabled{"conversion.size_limit", "enabled", false};
inline constexpr Setting<int> size_limit_amount{
    "conversion.size_limit",
    "amount",
    500,
    1,
    1'000'000,
    "--max-size",
    "SIZE",
    "write JPEG and WebP files of at most SIZE (a number with KB or MB, 1 KB = 1024 bytes: "
    "500KB, 2MB), each at the highest quality that fits, from the quality asked for down to "
    "30; smaller still, the resolution shrinks in steps of 10 %"};
inline constexpr Setting<SizeUnit> size_limit_unit{"conversion.size_limit", "unit", SizeUnit::Kb};
inline constexpr Setting<bool> size_limit_shrink{"conversion.size_limit",
                                                 "shrink_resolution",
                                                 true,
                                                 0,
                                                 0,
                                                 "--max-size-keep-resolution",
                                                 "",
                                                 "with --max-size, never lower the resolution: a "
                                                 "file that does not fit at quality 30 fails"};

// The command line's help adds each preset's box from the constant tables.
inline constexpr Setting<ResolutionPreset> resolution_preset{"conversion.resolution",
                                                             "preset",
                                                             ResolutionPreset::Fhd,
                                                             0,
                                                             0,
                                                             "--resolution",
                                                             "",
                                                             "size rule"};
inline constexpr Setting<int> max_width{"conversion.resolution",
                                        "max_width",
                                        1920,
                                        1,
                                        INT_MAX,
                                        "--max-width",
                                        "N",
                                        "the width of the box to fit into (custom size rule)"};
inline constexpr Setting<int> max_height{"conversion.resolution",
                                         "max_height",
                                         1080,
                                         1,
                                         INT_MAX,
                                         "--max-height",
                                         "N",
                                         "the height of the box to fit into (custom size rule)"};
inline constexpr Setting<int> long_side{
    "conversion.resolution",
    "long_side",
    1920,
    1,
    INT_MAX,
    "--long-side",
    "N",
    "limit the longer side to N pixels (custom size rule, long-side mode)"};
inline constexpr Setting<bool> long_side_mode{"conversion.resolution", "long_side_mode", false};
// Only the custom box consults it: false stretches to the box.
inline constexpr Setting<bool> keep_aspect_ratio{"conversion.resolution", "keep_aspect_ratio",
                                                 true};
inline constexpr Setting<bool> upscale_small{"conversion.resolution",
                                             "upscale_small",
                                             false,
                                             0,
                                             0,
                                             "--upscale",
                                             "",
                                             "also enlarge images smaller than the limit"};

// The option takes a preset's value text or a number within the range of
// `quality` below (a custom quality).
inline constexpr Setting<QualityPreset> quality_preset{
    "conversion.quality", "preset", QualityPreset::Recommended, 0, 0, "--quality", "", ""};
inline constexpr Setting<int> quality{"conversion.quality", "quality",
                                      quality_preset_number(QualityPreset::Recommended).value(), 1,
                                      100};

// The window's own state, kept for the next start: the 테마 choice, and
// where the window was and how the list and the form shared it, as Qt's
// saved geometry and splitter state in Base64 (empty: the first start's).
inline constexpr Setting<Theme> theme{"window", "theme", Theme::System};
inline constexpr Setting<std::string> window_geometry{"window", "geometry", ""};
inline constexpr Setting<std::string> window_split{"window", "split", ""};

}  // namespace setting

// Calls visit(setting, member...) for every setting, in the settings file's
// order, passing that setting's member of each record given (AppSettings,
// const or not). The quality's preset comes before its number.
template <class Visit, class... Records>
void visit_settings(Visit&& visit, Records&... records) {
    visit(setting::input_paths, records.input_paths...);
    visit(setting::include_subfolders, records.include_subfolders...);
    visit(setting::output_folder_mode, records.output_folder_mode...);
    visit(setting::custom_output_folder, records.custom_output_folder...);
    visit(setting::preserve_structure, records.preserve_structure...);
    visit(setting::keep_metadata, records.conversion.keep_metadata...);
    visit(setting::skip_larger, records.skip_larger...);
    visit(setting::mode, records.conversion.mode...);
    visit(setting::output_format, records.conversion.output_format...);
    visit(setting::png_colors, records.conversion.png_colors...);
    visit(setting::resolution_preset, records.conversion.resolution.preset...);
    visit(setting::max_width, records.conversion.resolution.max_width...);
    visit(setting::max_height, records.conversion.resolution.max_height...);
    visit(setting::long_side, records.conversion.resolution.long_side...);
    visit(setting::long_side_mode, records.conversion.resolution.long_side_mode...);
    visit(setting::keep_aspect_ratio, records.conversion.resolution.keep_aspect_ratio...);
    visit(setting::upscale_small, records.conversion.resolution.upscale_small...);
    visit(setting::quality_preset, records.conversion.quality.preset...);
    visit(setting::quality, records.conversion.quality.quality...);
    visit(setting::size_limit_enabled, records.conversion.size_limit.enabled...);
    visit(setting::size_limit_amount, records.conversion.size_limit.amount...);
    visit(setting::size_limit_unit, records.conversion.size_limit.unit...);
    visit(setting::size_limit_shrink, records.conversion.size_limit.shrink_resolution...);
    visit(setting::theme, records.window.theme...);
    visit(setting::window_geometry, records.window.geometry...);
    visit(setting::window_split, records.window.split...);
}

}  // namespace tarnwick
