// SPDX-License-Identifier: GPL-3.0-or-later
// The settings form's rules without widgets: the checks of typed numbers with
// their Korean messages, building the records, the text of a byte count and
// the action buttons a list size allows.
// Pure functions; any thread (the form calls them on the GUI thread).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/vocabulary/constants.h"
#include "core/vocabulary/models.h"

namespace tarnwick {

// InvalidValueError with the form's Korean message. An absent value counts as empty.
int validate_positive_int(std::optional<std::string_view> value);
int validate_quality_int(std::optional<std::string_view> value);

// "용량 제한"'s typed amount: a whole number within the setting's range
// (1-1000000), with messages of the same kind as the quality's.
int validate_size_amount(std::optional<std::string_view> value);

// What the form says of settings no conversion can carry out
// (settings_conflict), and the check that refuses them when the form is
// read (InvalidValueError with that text).
inline constexpr std::string_view SIZE_LIMIT_PNG_REFUSAL =
    "PNG 출력에는 용량 제한을 쓸 수 없습니다. 출력 형식을 JPG나 WEBP로 바꾸거나 용량 제한을 "
    "끄세요.";
inline constexpr std::string_view SIZE_LIMIT_LOSSLESS_REFUSAL =
    "무손실에는 용량 제한을 쓸 수 없습니다. 화질을 바꾸거나 용량 제한을 끄세요.";
inline constexpr std::string_view LOSSLESS_JPEG_REFUSAL =
    "JPG는 무손실로 저장할 수 없습니다. 출력 형식을 WEBP나 PNG로 고르세요.";
std::optional<std::string_view> conflict_text(const ConversionSettings& settings);
void check_settings_conflict(const ConversionSettings& settings);

ResolutionSettings build_resolution_settings(ResolutionPreset preset, int max_width, int max_height,
                                             int long_side, bool long_side_mode,
                                             bool keep_aspect_ratio, bool upscale_small);
ConversionSettings build_conversion_settings(ProcessMode mode, ResolutionSettings resolution,
                                             QualitySettings quality, OutputFormat output_format);

// InvalidValueError "출력 폴더를 선택하세요." for the custom mode without a folder.
OutputSettings build_output_settings(OutputFolderMode mode,
                                     std::optional<std::string_view> custom_output_folder,
                                     bool preserve_structure);

std::string format_file_size(std::optional<std::int64_t> num_bytes);

struct ButtonStates {
    bool preview = false;
    bool start = false;
    bool cancel = false;
    bool exit = true;
    friend bool operator==(const ButtonStates&, const ButtonStates&) = default;
};
ButtonStates compute_button_states(int file_count);

bool quality_applies_to(OutputFormat output_format);

}  // namespace tarnwick
