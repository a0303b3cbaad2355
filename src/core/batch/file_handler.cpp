// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/batch/file_handler.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <system_error>
#include <utility>

#include "core/pipeline/conversion.h"
#include "core/pipeline/image_loader.h"
#include "core/platform/system_errors.h"
#include "core/platform/unicode.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"

#include "core/platform/windows_api.h"

namespace tarnwick {

namespace {

// The paths of `keyed`, ordered by their keys; equal keys keep their order.
std::vector<fs::path> in_key_order(std::vector<std::pair<std::u32string, fs::path>> keyed) {
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> paths;
    paths.reserve(keyed.size());
    for (auto& item : keyed) paths.push_back(std::move(item.second));
    return paths;
}

#ifdef _WIN32
constexpr char32_t kNativeSeparator = U'\\';
#else
constexpr char32_t kNativeSeparator = U'/';
#endif

// Every file-system failure leaves this module as IoError with the
// platform's text, also one thrown where an error_code overload is missing.
template <class F>
auto io_guard(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const fs::filesystem_error& e) {
        throw_io_error(e.code(), e.path1());
    }
}

void create_folder(const fs::path& folder) {
    std::error_code ec;
    // A drive that is not there is not found (Windows would report an odd
    // error for the first folder it cannot make on it).
    if (folder.has_root_name() && !fs::exists(folder.root_name() / folder.root_directory(), ec))
        throw_io_error(std::make_error_code(std::errc::no_such_file_or_directory),
                       folder.root_name() / folder.root_directory());
    fs::create_directories(folder, ec);
    if (ec) throw_io_error(ec, folder);
    // create_directories is content with an existing entry of any kind; a file
    // in the way must still fail here, not later when the output is written.
    const auto status = fs::status(folder, ec);
    if (ec) throw_io_error(ec, folder);
    if (!fs::is_directory(status))
        throw_io_error(std::make_error_code(std::errc::not_a_directory), folder);
}

// The components of a path without empty parts, after lexically_normal.
std::vector<fs::path> components_of(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path.lexically_normal())
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// The entries of one folder: its subfolders, and everything else (files, and
// links of any kind: a link to a folder is an entry, never a folder to enter).
// False when the folder cannot be listed or its listing fails part-way.
#ifdef _WIN32
// Through FindFirstFileExW in the "\\?\" form: the C runtime's _wopendir,
// which std::filesystem lists with, cannot open a folder whose full name
// passes MAX_PATH.
bool list_folder(const fs::path& folder, std::vector<fs::path>& file_entries,
                 std::vector<fs::path>& sub_folders) {
    std::error_code ec;
    const fs::path full = fs::absolute(folder, ec);
    if (ec) return false;
    std::wstring pattern = extended_length_form(full);
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..") continue;
        const fs::path entry = folder / fs::path(std::wstring(name));
        const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Links and junctions are not entered (they can lead back up the
        // tree); other reparse points (cloud placeholders) are plain folders.
        const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                          (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                           found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        (directory && !link ? sub_folders : file_entries).push_back(entry);
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    return error == ERROR_NO_MORE_FILES;
}
#else
bool list_folder(const fs::path& folder, std::vector<fs::path>& file_entries,
                 std::vector<fs::path>& sub_folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        std::error_code status_ec;
        const auto status = it->symlink_status(status_ec);
        (!status_ec && fs::is_directory(status) ? sub_folders : file_entries).push_back(it->path());
    }
    return !ec;
}
#endif

// Lists one folder, then its subfolders (top-down). A folder that cannot be
// listed, or whose listing fails part-way, contributes nothing and is no error.
void walk_folder(const fs::path& folder, bool recurse, std::vector<fs::path>& files) {
    std::vector<fs::path> file_entries;
    std::vector<fs::path> sub_folders;
    if (!list_folder(folder, file_entries, sub_folders)) return;
    // A fixed order among entries whose sort keys tie (names differing only in case).
    std::sort(file_entries.begin(), file_entries.end());
    std::sort(sub_folders.begin(), sub_folders.end());
    files.insert(files.end(), file_entries.begin(), file_entries.end());
    if (!recurse) return;
    for (const auto& sub : sub_folders) {
        // Earlier results live in "converted"; they must not come back as sources.
        if (is_converted_folder_name(path_text(sub.filename()))) continue;
        walk_folder(sub, true, files);
    }
}

// Links to files and dangling links are never sources.
bool is_link_entry(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec) return false;
#if defined(_MSC_VER)
    if (status.type() == fs::file_type::junction) return true;
#endif
    return fs::is_symlink(status);
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

bool is_converted_folder_name(std::string_view name) {
#ifdef _WIN32
    // Windows names are case-insensitive: "Converted" is the very folder the
    // results are written into.
    if (name.size() != CONVERTED_FOLDER_NAME.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != CONVERTED_FOLDER_NAME[i]) return false;
    }
    return true;
#else
    return name == CONVERTED_FOLDER_NAME;
#endif
}

std::u32string scan_sort_key(const fs::path& relative, char32_t separator) {
    std::u32string text;
    bool first = true;
    for (const auto& part : relative) {
        if (part.empty()) continue;
        if (!first) text.push_back(separator);
        first = false;
        text += utf8_to_u32(path_text(part));
    }
    return case_fold(text);
}

std::vector<fs::path> scan_image_files(const fs::path& input_folder,
                                       const std::optional<fs::path>& output_folder,
                                       bool include_subfolders) {
    return io_guard([&] {
        const fs::path input = resolve_path(input_folder);
        std::error_code ec;
        if (!fs::is_directory(input, ec))
            throw InvalidValueError("Input folder does not exist: " + path_text(input));

        std::optional<fs::path> output;
        if (output_folder) output = resolve_path(*output_folder);
        const bool output_is_input = output && paths_equal(*output, input);

        std::vector<fs::path> walked;
        walk_folder(input, include_subfolders, walked);

        std::vector<std::pair<std::u32string, fs::path>> kept;
        for (const auto& entry : walked) {
            // In this order: links, non-images, the output folder itself, and
            // earlier results inside an output folder that is not the input.
            if (is_link_entry(entry)) continue;
            if (!is_supported_image(entry)) continue;
            if (output) {
                const fs::path resolved = resolve_path(entry);
                if (paths_equal(resolved, *output)) continue;
                if (!output_is_input && path_is_within(resolved, *output)) continue;
            }
            kept.emplace_back(scan_sort_key(entry.lexically_relative(input), kNativeSeparator),
                              entry);
        }
        return in_key_order(std::move(kept));
    });
}

std::optional<fs::path> custom_output_folder(const OutputSettings& output) {
    if (output.output_folder_mode != OutputFolderMode::Custom ||
        output.custom_output_folder.empty())
        return std::nullopt;
    // The folder as typed may mix separators ("출력/"); outputs are named natively.
    return path_from_utf8(output.custom_output_folder).make_preferred();
}

fs::path output_root_for(const OutputSettings& output, const fs::path& source) {
    if (auto custom = custom_output_folder(output)) return *custom;
    return source.parent_path() / path_from_utf8(CONVERTED_FOLDER_NAME);
}

fs::path relative_input_path(const fs::path& input_folder, const fs::path& source_path) {
    return io_guard([&] {
        const fs::path folder = resolve_path(input_folder);
        const fs::path source = resolve_path(source_path);
        if (!path_is_within(source, folder))
            throw InvalidValueError("Source is not inside the input folder: " + path_text(source) +
                                    " (" + path_text(folder) + ")");
        // Component-wise, so that a folder spelled in another letter case on
        // Windows still gives the tail of the source's own spelling.
        const auto folder_parts = components_of(folder);
        const auto source_parts = components_of(source);
        fs::path relative;
        for (std::size_t i = folder_parts.size(); i < source_parts.size(); ++i)
            relative /= source_parts[i];
        return relative;
    });
}

std::string_view output_extension_for(OutputFormat output_format) {
    return extension_by_output_format(output_format);
}

namespace {

// Whether anything (a file, a folder, a dangling link) is at the path. A
// dangling link counts: writing through it would replace the link or create a
// file somewhere else.
bool occupied(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) return false;
    if (ec) throw_io_error(ec, path);
    return true;
}

}  // namespace

fs::path make_unique_output_path(const fs::path& output_folder, std::string_view original_name) {
    return io_guard([&] {
        create_folder(output_folder);
        const std::string stem = name_stem(original_name);
        std::string suffix = ascii_lower(name_suffix(original_name));
        if (suffix.empty()) suffix = ".img";

        for (std::uint64_t counter = 0;; ++counter) {
            const std::string name =
                counter == 0 ? stem + suffix : stem + "_" + std::to_string(counter) + suffix;
            // Windows opens a device for a reserved name ("con.webp" is the console).
            if (kPlatformPathCase == PathCase::Insensitive && is_reserved_device_name(name))
                continue;
            const fs::path candidate = output_folder / path_from_utf8(name);
            // The save goes through "{stem}.partial{suffix}" and clears whatever
            // is there first; a name whose partial name is taken would cost that
            // file (an earlier output, or a source called "x.partial.jpg").
            if (!occupied(candidate) && !occupied(partial_path_for(candidate))) return candidate;
        }
    });
}

fs::path build_output_path(const fs::path& output_folder, const fs::path& original_path,
                           OutputFormat output_format, const std::optional<fs::path>& input_folder,
                           bool preserve_structure) {
    return io_guard([&] {
        const std::string extension(output_extension_for(output_format));
        fs::path target_folder = output_folder;
        std::string base_name;
        if (preserve_structure && input_folder) {
            const fs::path relative = relative_input_path(*input_folder, original_path);
            target_folder = output_folder / relative.parent_path();
            base_name = name_stem(path_text(relative.filename()));
        } else {
            base_name = name_stem(path_text(original_path.filename()));
        }
        create_folder(target_folder);
        return make_unique_output_path(target_folder, base_name + extension);
    });
}

std::vector<fs::path> normalize_paths(const std::vector<fs::path>& paths) {
    return io_guard([&] {
        std::vector<std::pair<std::u32string, fs::path>> kept;
        std::set<std::string> seen;
        for (const auto& path : paths) {
            fs::path resolved = resolve_path(path);
            if (!is_supported_image(resolved)) continue;
            if (!seen.insert(path_key(resolved)).second) continue;
            kept.emplace_back(case_fold(utf8_to_u32(path_text(resolved))), std::move(resolved));
        }
        return in_key_order(std::move(kept));
    });
}

}  // namespace tarnwick
