// Parsing of the conversion options that "convert" and "batch" share
// (--mode, --resolution, --max-width, --max-height, --long-side, --upscale,
// --quality, --format, --keep-metadata), and their help text. Pure; any thread.
#pragma once

#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/vocabulary/models.h"

namespace tarnwick {

// A whole decimal number within [min, max]: digits only, no sign, no blanks.
inline std::optional<int> parse_cli_int(std::string_view text, int min,
                                        int max = std::numeric_limits<int>::max()) {
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < min || value > max) return std::nullopt;
    return value;
}

// The value of the option at args[i], given after "=" or as the next
// argument; moves `i` past both. Nothing (and `i` past the option) when the
// value is missing.
inline std::optional<std::string> take_option_value(const std::vector<std::string>& args,
                                                    std::size_t& i) {
    const std::string& arg = args[i];
    const auto eq = arg.find('=');
    if (eq != std::string::npos) {
        ++i;
        return arg.substr(eq + 1);
    }
    if (i + 1 < args.size()) {
        i += 2;
        return args[i - 1];
    }
    ++i;
    return std::nullopt;
}

// When args[i] is a conversion option, applies it to `settings`, moves `i` past
// the option and its value, and returns true; `error` is then empty, or holds a
// one-line usage message (unknown value, missing value, bad number). Returns
// false, leaving everything unchanged, when args[i] is not a conversion option.
// Values come as the next argument or after "=" ("--mode both", "--mode=both").
// --max-width, --max-height and --long-side choose the custom size rule, since
// they mean nothing with another; --long-side also turns long-side mode on and
// the box options turn it off.
inline bool parse_conversion_option(const std::vector<std::string>& args, std::size_t& i,
                                    ConversionSettings& settings, std::string& error) {
    error.clear();
    if (i >= args.size()) return false;
    const std::string& arg = args[i];
    const auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    static constexpr std::string_view kWithValue[] = {"--mode",       "--resolution", "--max-width",
                                                      "--max-height", "--long-side",  "--quality",
                                                      "--format"};
    bool takes_value = false;
    for (auto option : kWithValue) takes_value = takes_value || name == option;
    if (!takes_value && name != "--upscale" && name != "--keep-metadata") return false;

    if (!takes_value) {
        if (eq != std::string::npos) {
            error = "option " + name + " takes no value";
        } else if (name == "--upscale") {
            settings.resolution.upscale_small = true;
        } else {
            settings.keep_metadata = true;
        }
        ++i;
        return true;
    }

    const std::optional<std::string> taken = take_option_value(args, i);
    if (!taken) {
        error = "option " + name + " needs a value";
        return true;
    }
    const std::string& value = *taken;

    const auto bad_value = [&](std::string_view expected) {
        error = "invalid value for " + name + ": '" + value + "' (expected " +
                std::string(expected) + ")";
    };

    if (name == "--mode") {
        if (auto m = try_parse_enum<ProcessMode>(value)) {
            settings.mode = *m;
        } else {
            bad_value("resize, quality or both");
        }
    } else if (name == "--resolution") {
        if (auto p = try_parse_enum<ResolutionPreset>(value)) {
            settings.resolution.preset = *p;
        } else {
            bad_value("original, fhd, hd or custom");
        }
    } else if (name == "--max-width" || name == "--max-height" || name == "--long-side") {
        const auto n = parse_cli_int(value, 1);
        if (!n) {
            bad_value("a whole number of pixels, at least 1");
        } else {
            auto& r = settings.resolution;
            r.preset = ResolutionPreset::Custom;
            if (name == "--max-width") {
                r.max_width = *n;
                r.long_side_mode = false;
            } else if (name == "--max-height") {
                r.max_height = *n;
                r.long_side_mode = false;
            } else {
                r.long_side = *n;
                r.long_side_mode = true;
            }
        }
    } else if (name == "--quality") {
        const auto preset = try_parse_enum<QualityPreset>(value);
        if (preset && *preset != QualityPreset::Custom) {
            settings.quality = QualitySettings::of(*preset, settings.quality.quality);
        } else if (const auto n = parse_cli_int(value, 1, 100)) {
            settings.quality = QualitySettings::of(QualityPreset::Custom, *n);
        } else {
            bad_value("low, normal, recommended, high, best or a number from 1 to 100");
        }
    } else {  // --format
        if (auto f = try_parse_enum<OutputFormat>(value)) {
            settings.output_format = *f;
        } else {
            bad_value("keep, webp, jpg or png");
        }
    }
    return true;
}

// Help lines for the options above, for every command that takes them.
inline constexpr std::string_view CONVERSION_OPTIONS_HELP =
    "  --mode resize|quality|both           what to change (default: both)\n"
    "  --resolution original|fhd|hd|custom  size rule (default: fhd, 1920x1080 turned for\n"
    "                                       portrait images; hd is 1280x720)\n"
    "  --max-width N, --max-height N        fit into an N-pixel box (custom size rule)\n"
    "  --long-side N                        limit the longer side to N pixels (custom size\n"
    "                                       rule, long-side mode)\n"
    "  --upscale                            also enlarge images smaller than the limit\n"
    "  --quality low|normal|recommended|high|best|N\n"
    "                                       75, 80, 85, 90, 95, or N from 1 to 100\n"
    "                                       (default: recommended)\n"
    "  --format keep|webp|jpg|png           output format (default: webp)\n"
    "  --keep-metadata                      keep the EXIF (date, camera, place) and XMP\n"
    "                                       data; the colour profile is always kept\n";

}  // namespace tarnwick
