// The vocabulary every part of Tarnwick speaks: the string-valued enumerations,
// the settings and result records with their small operations, and their text
// form (used by the conversion log). Plain value types; any thread may copy them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class OutputFormat { Keep, Webp, Jpg, Png };
enum class ResolutionPreset { Original, Fhd, Hd, Custom };
enum class QualityPreset { Low, Normal, Recommended, High, Best, Custom };
enum class ProcessMode { Resize, Quality, Both };
enum class ProcessingStatus { Waiting, Processing, Done, Failed, Skipped };
enum class OutputFolderMode { Converted, Custom };

// One member of an enumeration: its C++ value, its member name and its value text.
template <class E>
struct EnumMember {
    E member;
    std::string_view name;
    std::string_view value;
};

// EnumInfo<E>::type_name and EnumInfo<E>::members (in declaration order).
template <class E>
struct EnumInfo;

#define TARNWICK_ENUM_INFO(E, N)                           \
    template <>                                            \
    struct EnumInfo<E> {                                   \
        static constexpr std::string_view type_name = #E;  \
        static const std::array<EnumMember<E>, N> members; \
    }

TARNWICK_ENUM_INFO(OutputFormat, 4);
TARNWICK_ENUM_INFO(ResolutionPreset, 4);
TARNWICK_ENUM_INFO(QualityPreset, 6);
TARNWICK_ENUM_INFO(ProcessMode, 3);
TARNWICK_ENUM_INFO(ProcessingStatus, 5);
TARNWICK_ENUM_INFO(OutputFolderMode, 2);
#undef TARNWICK_ENUM_INFO

[[noreturn]] void throw_enum_parse_error(std::string_view type_name, std::string_view text);

// The value text of a member ("webp" for OutputFormat::Webp).
template <class E>
std::string_view to_value(E member) {
    for (const auto& m : EnumInfo<E>::members)
        if (m.member == member) return m.value;
    return {};
}

// The member name ("WEBP").
template <class E>
std::string_view member_name(E member) {
    for (const auto& m : EnumInfo<E>::members)
        if (m.member == member) return m.name;
    return {};
}

// Exact, case-sensitive match of a value text; otherwise InvalidValueError.
template <class E>
E parse_enum(std::string_view text) {
    for (const auto& m : EnumInfo<E>::members)
        if (m.value == text) return m.member;
    throw_enum_parse_error(EnumInfo<E>::type_name, text);
}

// Like parse_enum, but gives nothing instead of failing.
template <class E>
std::optional<E> try_parse_enum(std::string_view text) {
    for (const auto& m : EnumInfo<E>::members)
        if (m.value == text) return m.member;
    return std::nullopt;
}

// Text form: "<OutputFormat.WEBP: 'webp'>".
template <class E>
std::string enum_repr(E member) {
    std::string out = "<";
    out += EnumInfo<E>::type_name;
    out += '.';
    out += member_name(member);
    out += ": '";
    out += to_value(member);
    out += "'>";
    return out;
}

// (width, height) in whole pixels.
struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct ResolutionSettings {
    ResolutionPreset preset = ResolutionPreset::Fhd;
    int max_width = 1920;
    int max_height = 1080;
    int long_side = 1920;
    bool long_side_mode = false;
    // Only the custom box consults it: false stretches to the box (the presets
    // and the long-side rule always keep the ratio).
    bool keep_aspect_ratio = true;
    bool upscale_small = false;

    // The box of the preset (landscape, never turned); nothing for ORIGINAL.
    std::optional<PixelSize> effective_max_size() const;

    friend bool operator==(const ResolutionSettings&, const ResolutionSettings&) = default;
};

struct QualitySettings {
    QualityPreset preset = QualityPreset::Recommended;
    // The number the encoders are given: for a preset its own number, for
    // Custom the typed one. Records are made through of(), which keeps that
    // true; the planner relies on it.
    int quality = 85;

    // The one place a preset becomes its number: {preset, the preset's
    // number}, or {Custom, custom_quality}.
    static QualitySettings of(QualityPreset preset, int custom_quality);

    friend bool operator==(const QualitySettings&, const QualitySettings&) = default;
};

struct ConversionSettings {
    ProcessMode mode = ProcessMode::Resize;
    ResolutionSettings resolution;
    QualitySettings quality;
    OutputFormat output_format = OutputFormat::Webp;
    // The source's EXIF (upright, without thumbnail) and XMP go into the
    // output; the colour profile always does. Stored at the settings file's
    // top level; not part of the text form.
    bool keep_metadata = false;

    bool applies_resolution() const;
    bool applies_quality() const;

    friend bool operator==(const ConversionSettings&, const ConversionSettings&) = default;
};

// Where a batch writes its outputs: into a "converted" folder beside each
// source, or below one chosen folder (mirroring the source subfolders when
// asked to).
struct OutputSettings {
    OutputFolderMode output_folder_mode = OutputFolderMode::Converted;
    std::string custom_output_folder;
    bool preserve_structure = false;
    friend bool operator==(const OutputSettings&, const OutputSettings&) = default;
};

struct AppSettings {
    std::vector<std::string> input_paths;
    bool include_subfolders = false;
    ConversionSettings conversion;
    OutputFolderMode output_folder_mode = OutputFolderMode::Converted;
    std::string custom_output_folder;
    bool preserve_structure = false;
    // An output that would be larger than its source is not written.
    bool skip_larger = false;

    OutputSettings output() const {
        return {output_folder_mode, custom_output_folder, preserve_structure};
    }

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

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
    std::optional<double> reduction_rate;
    ProcessingStatus status = ProcessingStatus::Waiting;
    std::string error_message;
    // Something the conversion left out but went on without (a damaged
    // colour profile); empty when nothing.
    std::string warning;

    void mark_success(const std::filesystem::path& output, std::int64_t size);
    void mark_failure(const std::string& message);
    // Not written on purpose (the output would have been larger than its
    // source); `reason` says why, in error_message.
    void mark_skipped(const std::string& reason);

    friend bool operator==(const ConversionResult&, const ConversionResult&) = default;
};

// Text form of the settings records, as the conversion log writes it:
// "ConversionSettings(mode=<ProcessMode.BOTH: 'both'>, resolution=ResolutionSettings(...), ...)".
std::string to_text(const ResolutionSettings& settings);
std::string to_text(const QualitySettings& settings);
std::string to_text(const ConversionSettings& settings);

}  // namespace tarnwick
