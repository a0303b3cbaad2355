// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/vocabulary/enums.h"

#include "core/vocabulary/errors.h"

namespace tarnwick {

// clang-format off
const std::array<EnumMember<OutputFormat>, 4> EnumInfo<OutputFormat>::members = {{
    {OutputFormat::Keep, "KEEP", "keep"},
    {OutputFormat::Webp, "WEBP", "webp"},
    {OutputFormat::Jpg, "JPG", "jpg"},
    {OutputFormat::Png, "PNG", "png"},
}};
// The row count is fixed by TARNWICK_ENUM_INFO in the header. Too many rows do not compile, but a
// missing one does: it becomes a row with empty texts and the first member's value, and an empty
// text would then parse as that member.
const std::array<EnumMember<ResolutionPreset>, 6> EnumInfo<ResolutionPreset>::members = {{
    {ResolutionPreset::Original, "ORIGINAL", "original"},
    {ResolutionPreset::Fhd, "FHD", "fhd"},
    {ResolutionPreset::Hd, "HD", "hd"},
    {ResolutionPreset::Blog, "BLOG", "blog"},
    {ResolutionPreset::Sns, "SNS", "sns"},
    {ResolutionPreset::Custom, "CUSTOM", "custom"},
}};
// Only the first five have a number in QUALITY_PRESET_VALUES; for the last three
// quality_preset_number gives nothing.
const std::array<EnumMember<QualityPreset>, 8> EnumInfo<QualityPreset>::members = {{
    {QualityPreset::Low, "LOW", "low"},
    {QualityPreset::Normal, "NORMAL", "normal"},
    {QualityPreset::Recommended, "RECOMMENDED", "recommended"},
    {QualityPreset::High, "HIGH", "high"},
    {QualityPreset::Best, "BEST", "best"},
    {QualityPreset::Auto, "AUTO", "auto"},
    {QualityPreset::Lossless, "LOSSLESS", "lossless"},
    {QualityPreset::Custom, "CUSTOM", "custom"},
}};
const std::array<EnumMember<ProcessMode>, 3> EnumInfo<ProcessMode>::members = {{
    {ProcessMode::Resize, "RESIZE", "resize"},
    {ProcessMode::Quality, "QUALITY", "quality"},
    {ProcessMode::Both, "BOTH", "both"},
}};
// The value texts here are display words, so parse_enum accepts "완료" and rejects "done";
// status_code supplies the English codes instead.
const std::array<EnumMember<ProcessingStatus>, 5> EnumInfo<ProcessingStatus>::members = {{
    {ProcessingStatus::Waiting, "WAITING", "대기"},
    {ProcessingStatus::Processing, "PROCESSING", "처리 중"},
    {ProcessingStatus::Done, "DONE", "완료"},
    {ProcessingStatus::Failed, "FAILED", "실패"},
    {ProcessingStatus::Skipped, "SKIPPED", "건너뜀"},
}};
// "custom" is also a value of ResolutionPreset and QualityPreset. That causes no clash, since the
// template argument of parse_enum picks the table.
const std::array<EnumMember<OutputFolderMode>, 2> EnumInfo<OutputFolderMode>::members = {{
    {OutputFolderMode::Converted, "CONVERTED", "converted"},
    {OutputFolderMode::Custom, "CUSTOM", "custom"},
}};
const std::array<EnumMember<FailureKind>, 11> EnumInfo<FailureKind>::members = {{
    {FailureKind::None, "NONE", "none"},
    {FailureKind::NotFound, "NOT_FOUND", "not_found"},
    {FailureKind::NoPermission, "NO_PERMISSION", "no_permission"},
    {FailureKind::Damaged, "DAMAGED", "damaged"},
    {FailureKind::Unsupported, "UNSUPPORTED", "unsupported"},
    {FailureKind::PixelLimit, "PIXEL_LIMIT", "pixel_limit"},
    {FailureKind::DiskFull, "DISK_FULL", "disk_full"},
    {FailureKind::Io, "IO", "io"},
    {FailureKind::SizeLimit, "SIZE_LIMIT", "size_limit"},
    {FailureKind::OutputLarger, "OUTPUT_LARGER", "output_larger"},
    {FailureKind::Other, "OTHER", "other"},
}};
// These values are upper case and matching is case-sensitive, so "kb" does not parse.
const std::array<EnumMember<SizeUnit>, 2> EnumInfo<SizeUnit>::members = {{
    {SizeUnit::Kb, "KB", "KB"},
    {SizeUnit::Mb, "MB", "MB"},
}};
const std::array<EnumMember<Theme>, 3> EnumInfo<Theme>::members = {{
    {Theme::System, "SYSTEM", "system"},
    {Theme::Light, "LIGHT", "light"},
    {Theme::Dark, "DARK", "dark"},
}};
// clang-format on

void throw_enum_parse_error(std::string_view type_name, std::string_view text) {
    // The views are copied into strings because the message is joined with std::string's
    // operator+. For OutputFormat and "gif" it reads "'gif' is not a valid OutputFormat". This
    // must throw: parse_enum has no return after the call.
    throw InvalidValueError("'" + std::string(text) + "' is not a valid " + std::string(type_name));
}

std::string_view status_code(ProcessingStatus status) {
    // There is no default label, so a compiler that checks enum switches can point out a status
    // added without a code.
    switch (status) {
        case ProcessingStatus::Waiting:
            return "waiting";
        case ProcessingStatus::Processing:
            return "processing";
        case ProcessingStatus::Done:
            return "done";
        case ProcessingStatus::Failed:
            return "failed";
        case ProcessingStatus::Skipped:
            return "skipped";
    }
    // Reached only by a value that is none of the enumerators, such as a bad cast; the result is
    // then an empty view.
    return {};
}

}  // namespace tarnwick
