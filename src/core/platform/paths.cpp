// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/paths.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/platform/unicode.h"

namespace tarnwick {

bool is_reserved_device_name(std::string_view file_name) {
    std::string base(file_name.substr(0, file_name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '1' && base[3] <= '9';
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
    // NTFS allows names that are not valid UTF-16 (an unpaired surrogate);
    // u8string() throws for them. Such a name is shown with U+FFFD instead.
    const std::wstring& wide = path.native();
    std::u32string chars;
    chars.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(wide[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
            const char32_t low = static_cast<char16_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                chars.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        chars.push_back(unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit);
    }
    return u32_to_utf8(chars);
#else
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#endif
}

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string name_suffix(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) return {};
    return std::string(file_name.substr(dot));
}

std::string name_stem(std::string_view file_name) {
    const std::string suffix = name_suffix(file_name);
    return std::string(file_name.substr(0, file_name.size() - suffix.size()));
}

std::string lower_suffix(const fs::path& path) {
    std::string suffix = name_suffix(path_text(path.filename()));
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return suffix;
}

#ifdef _WIN32
std::wstring extended_length_form(const fs::path& path) {
    const std::wstring& text = path.native();
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    // "\\?\..." and "\\.\..." (already literal, or a device).
    if (text.size() >= 4 && separator(text[0]) && separator(text[1]) &&
        (text[2] == L'?' || text[2] == L'.') && separator(text[3]))
        return text;
    // "\\server\share\...", which not every library takes for absolute.
    if (text.size() >= 3 && separator(text[0]) && separator(text[1]) && !separator(text[2])) {
        std::wstring rest = text.substr(2);
        for (wchar_t& c : rest)
            if (c == L'/') c = L'\\';
        return L"\\\\?\\UNC\\" + fs::path(rest).lexically_normal().native();
    }
    if (!path.is_absolute()) return text;
    return L"\\\\?\\" + path.lexically_normal().make_preferred().native();
}
#endif

fs::path resolve_path(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) return absolute.lexically_normal();
    return resolved;
}

namespace {

std::string component_key(const fs::path& component, PathCase rule) {
    std::string text = path_text(component);
    if (rule == PathCase::Sensitive) return text;
    // Names compare one character against one, as NTFS does: "STRASSE" and
    // "Straße" are two files.
    return u32_to_utf8(simple_case_fold(utf8_to_u32(text)));
}

// Components without empty trailing parts ("a/b/" and "a/b" are one path).
std::vector<std::string> component_keys(const fs::path& path, PathCase rule) {
    std::vector<std::string> keys;
    for (const auto& part : path.lexically_normal()) {
        if (part.empty()) continue;
        keys.push_back(component_key(part, rule));
    }
    return keys;
}

}  // namespace

bool paths_equal(const fs::path& a, const fs::path& b, PathCase rule) {
    return component_keys(a, rule) == component_keys(b, rule);
}

bool path_is_within(const fs::path& path, const fs::path& folder, PathCase rule) {
    const auto inner = component_keys(path, rule);
    const auto outer = component_keys(folder, rule);
    if (inner.size() <= outer.size()) return false;
    return std::equal(outer.begin(), outer.end(), inner.begin());
}

std::string path_key(const fs::path& path, PathCase rule) {
    std::string key;
    for (const auto& part : component_keys(path, rule)) {
        key += part;
        key += '\0';
    }
    return key;
}

std::optional<FileStamp> stamp_of(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return FileStamp{size, modified};
}

}  // namespace tarnwick
