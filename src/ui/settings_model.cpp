// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings_model.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>

#include "core/pipeline/plan.h"
#include "core/platform/unicode.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

// The form's Korean messages for a typed number, made from the range the
// settings table gives it.
struct NumberMessages {
    std::string not_a_number;
    std::string below_minimum;
    std::string above_maximum;  // unused for a number without a practical bound
};

// The sizes: any whole number from the minimum up.
NumberMessages size_messages(const Setting<int>& size) {
    const std::string min = std::to_string(size.min);
    return {min + " 이상의 숫자만 입력할 수 있습니다.", "값은 " + min + " 이상이어야 합니다.", {}};
}

NumberMessages quality_messages() {
    const std::string min = std::to_string(setting::quality.min);
    const std::string max = std::to_string(setting::quality.max);
    return {min + "~" + max + " 사이의 숫자만 입력할 수 있습니다.",
            "화질은 " + min + " 이상이어야 합니다.", "화질은 " + max + " 이하여야 합니다."};
}

constexpr const char* kEmptyMessage = "값을 입력하세요.";

// One optional "-" and one or more decimal digits of any script. The value
// saturates just outside the int range, so that a huge number still tells
// its sign and never overflows.
std::int64_t parse_typed_integer(std::optional<std::string_view> value,
                                 const NumberMessages& messages) {
    const std::u32string text = utf8_to_u32(trim_unicode(value.value_or(std::string_view())));
    if (text.empty()) throw InvalidValueError(kEmptyMessage);
    std::size_t i = 0;
    const bool negative = text[0] == U'-';
    if (negative) ++i;
    if (i == text.size()) throw InvalidValueError(messages.not_a_number);
    constexpr std::int64_t kCap = std::int64_t{INT_MAX} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const auto digit = decimal_digit_value(text[i]);
        if (!digit) throw InvalidValueError(messages.not_a_number);
        magnitude = std::min(kCap, magnitude * 10 + *digit);
    }
    return negative ? -magnitude : magnitude;
}

}  // namespace

int validate_positive_int(std::optional<std::string_view> value) {
    // The three sizes share their range; one of them stands for all.
    static_assert(setting::max_width.min == setting::max_height.min &&
                  setting::max_width.min == setting::long_side.min);
    const NumberMessages messages = size_messages(setting::max_width);
    const std::int64_t number = parse_typed_integer(value, messages);
    if (number < setting::max_width.min) throw InvalidValueError(messages.below_minimum);
    // No upper bound in the form; a number beyond int means "no practical
    // limit" and is held as the largest int rather than overflowing.
    return static_cast<int>(std::min<std::int64_t>(number, INT_MAX));
}

int validate_quality_int(std::optional<std::string_view> value) {
    const NumberMessages messages = quality_messages();
    const std::int64_t number = parse_typed_integer(value, messages);
    if (number < setting::quality.min) throw InvalidValueError(messages.below_minimum);
    if (number > setting::quality.max) throw InvalidValueError(messages.above_maximum);
    return static_cast<int>(number);
}

int validate_size_amount(std::optional<std::string_view> value) {
    const Setting<int>& amount = setting::size_limit_amount;
    const std::string min = std::to_string(amount.min);
    const std::string max = std::to_string(amount.max);
    const NumberMessages messages{min + "~" + max + " 사이의 숫자만 입력할 수 있습니다.",
                                  "용량은 " + min + " 이상이어야 합니다.",
                                  "용량은 " + max + " 이하여야 합니다."};
    const std::int64_t number = parse_typed_integer(value, messages);
    if (number < amount.min) throw InvalidValueError(messages.below_minimum);
    if (number > amount.max) throw InvalidValueError(messages.above_maximum);
    return static_cast<int>(number);
}

std::optional<std::string_view> conflict_text(const ConversionSettings& settings) {
    const auto conflict = settings_conflict(settings);
    if (!conflict) return std::nullopt;
    switch (*conflict) {
        case SettingsConflict::SizeLimitOnPng:
            return SIZE_LIMIT_PNG_REFUSAL;
        case SettingsConflict::SizeLimitOnLossless:
            return SIZE_LIMIT_LOSSLESS_REFUSAL;
        case SettingsConflict::LosslessJpeg:
            return LOSSLESS_JPEG_REFUSAL;
    }
    return std::nullopt;
}

void check_settings_conflict(const ConversionSettings& settings) {
    if (const auto text = conflict_text(settings)) throw InvalidValueError(std::string(*text));
}

ResolutionSettings build_resolution_settings(ResolutionPreset preset, int max_width, int max_height,
                                             int long_side, bool long_side_mode,
                                             bool keep_aspect_ratio, bool upscale_small) {
    ResolutionSettings settings;
    settings.preset = preset;
    settings.max_width = max_width;
    settings.max_height = max_height;
    settings.long_side = long_side;
    settings.long_side_mode = long_side_mode;
    settings.keep_aspect_ratio = keep_aspect_ratio;
    settings.upscale_small = upscale_small;
    return settings;
}

ConversionSettings build_conversion_settings(ProcessMode mode, ResolutionSettings resolution,
                                             QualitySettings quality, OutputFormat output_format) {
    ConversionSettings settings;
    settings.mode = mode;
    settings.resolution = resolution;
    settings.quality = quality;
    settings.output_format = output_format;
    return settings;
}

OutputSettings build_output_settings(OutputFolderMode mode,
                                     std::optional<std::string_view> custom_output_folder,
                                     bool preserve_structure) {
    std::string folder = trim_unicode(custom_output_folder.value_or(std::string_view()));
    if (mode == OutputFolderMode::Custom && folder.empty())
        throw InvalidValueError("출력 폴더를 선택하세요.");
    return OutputSettings{mode, std::move(folder), preserve_structure};
}

std::string format_file_size(std::optional<std::int64_t> num_bytes) {
    static constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};
    const std::int64_t count = std::max<std::int64_t>(0, num_bytes.value_or(0));
    // The count as a double, as the unit loop sees it; at most 2^63, which an
    // unsigned 64-bit integer holds exactly.
    const double value = static_cast<double>(count);
    std::size_t unit = 0;
    double scaled = value;
    while (scaled >= 1024.0 && unit + 1 < kUnits.size()) {
        scaled /= 1024.0;
        ++unit;
    }
    if (unit == 0) return std::to_string(count) + " B";

    // The shown number is exact / 2^(10 * unit): round it to tenths in integer
    // arithmetic, a tie going to the even digit, instead of trusting each C
    // library's printf with ties.
    const auto exact = static_cast<std::uint64_t>(value);
    const unsigned shift = 10 * static_cast<unsigned>(unit);
    const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
    const std::uint64_t whole = exact >> shift;
    const std::uint64_t part = (exact & mask) * 10;  // < 10 * 2^40
    std::uint64_t tenths = whole * 10 + (part >> shift);
    const std::uint64_t remainder = part & mask;
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (remainder > half || (remainder == half && (tenths & 1) != 0)) ++tenths;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

ButtonStates compute_button_states(int file_count) {
    ButtonStates states;
    states.preview = file_count > 0;
    states.start = file_count > 0;
    states.cancel = false;
    states.exit = true;
    return states;
}

bool quality_applies_to(OutputFormat output_format) {
    return output_format == OutputFormat::Jpg || output_format == OutputFormat::Webp;
}

}  // namespace tarnwick
