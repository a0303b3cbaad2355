// SPDX-License-Identifier: GPL-3.0-or-later
// Path helpers shared by every module: one way to turn a path into text, one
// way to compare paths, the file-name suffix and stem rule, and resolving.
// Pure functions (resolve_path reads the file system); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

namespace fs = std::filesystem;

// How the platform compares paths: case-insensitively on Windows.
enum class PathCase { Sensitive, Insensitive };

#ifdef _WIN32
inline constexpr PathCase kPlatformPathCase = PathCase::Insensitive;
#else
inline constexpr PathCase kPlatformPathCase = PathCase::Sensitive;
#endif

// UTF-8 text of a path in the platform's native notation (backslashes on Windows).
std::string path_text(const fs::path& path);

// A path from UTF-8 text (never through the narrow code page on Windows).
fs::path path_from_utf8(std::string_view text);

// A file name Windows takes for a device whatever its extension: CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9 in any case, before the first dot, trailing
// spaces ignored ("con.webp", "Nul .jpg").
bool is_reserved_device_name(std::string_view file_name);

// The suffix of a file name: from its last dot to the end, provided that dot is
// neither the first nor the last character; otherwise empty. Original case kept.
std::string name_suffix(std::string_view file_name);
// The name without its suffix (the whole name when there is none).
std::string name_stem(std::string_view file_name);
// name_suffix of the final component, lower-cased (ASCII).
std::string lower_suffix(const fs::path& path);

#ifdef _WIN32
// The "\\?\" form of an absolute path ("\\?\C:\...", "\\?\UNC\server\share\..."),
// which Win32 calls take past MAX_PATH. Separators become backslashes and
// "." and ".." are resolved first, since that form is taken literally. A path
// already in it, a relative path and a device path come back unchanged.
std::wstring extended_length_form(const fs::path& path);
#endif

// Absolute, symbolic links followed, "." and ".." removed. Never throws: a path
// whose tail does not exist is resolved as far as it exists (like weakly_canonical).
fs::path resolve_path(const fs::path& path);

// A regular file's size and modification time: what tells later whether a
// file is still the one that was read.
struct FileStamp {
    std::uintmax_t size = 0;
    fs::file_time_type modified{};
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// The stamp of the regular file at `path` (links followed); nothing when
// there is none or it cannot be read.
std::optional<FileStamp> stamp_of(const fs::path& path);

// Equality and containment on path components, as the given rule compares them.
bool paths_equal(const fs::path& a, const fs::path& b, PathCase rule = kPlatformPathCase);
// True when `path` lies inside `folder` at any depth (not when it equals it).
bool path_is_within(const fs::path& path, const fs::path& folder,
                    PathCase rule = kPlatformPathCase);
// Text used to key a set or map of paths under the rule (folded on Windows).
std::string path_key(const fs::path& path, PathCase rule = kPlatformPathCase);

}  // namespace tarnwick
