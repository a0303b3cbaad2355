// SPDX-License-Identifier: GPL-3.0-or-later
// The enumerations every part of Tarnwick speaks, with their member names and
// value texts (the settings file's words), and the pixel size. Plain values;
// any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

enum class OutputFormat { Keep, Webp, Jpg, Png };
enum class ResolutionPreset { Original, Fhd, Hd, Blog, Sns, Custom };
enum class QualityPreset { Low, Normal, Recommended, High, Best, Auto, Lossless, Custom };
enum class ProcessMode { Resize, Quality, Both };
enum class ProcessingStatus { Waiting, Processing, Done, Failed, Skipped };
enum class OutputFolderMode { Converted, Custom };
// Why a file was not converted (or was skipped), in kinds the window words
// for itself; the value text is the stable English code ("damaged").
enum class FailureKind {
    None,
    NotFound,
    NoPermission,
    Damaged,
    Unsupported,
    PixelLimit,
    DiskFull,
    Io,
    SizeLimit,
    OutputLarger,
    Other
};
// The unit of a size limit: 1 KB = 1024 bytes, as the window shows sizes.
enum class SizeUnit { Kb, Mb };
// The window's colours: the desktop's light or dark choice, or one of them.
enum class Theme { System, Light, Dark };

// The stable English code of a status, as the command line's JSON gives it
// ("done"); the status's value text is the window's Korean word ("완료").
std::string_view status_code(ProcessingStatus status);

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
TARNWICK_ENUM_INFO(ResolutionPreset, 6);
TARNWICK_ENUM_INFO(QualityPreset, 8);
TARNWICK_ENUM_INFO(ProcessMode, 3);
TARNWICK_ENUM_INFO(ProcessingStatus, 5);
TARNWICK_ENUM_INFO(OutputFolderMode, 2);
TARNWICK_ENUM_INFO(SizeUnit, 2);
TARNWICK_ENUM_INFO(FailureKind, 11);
TARNWICK_ENUM_INFO(Theme, 3);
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

}  // namespace tarnwick
