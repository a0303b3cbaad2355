// FileListModel: the ordered, de-duplicated list of source files with the
// facts the table shows. No widgets. GUI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "models.h"

namespace tarnwick {

struct FileEntry {
    std::filesystem::path path;
    std::string name;
    std::string original_format;
    int width = 0;
    int height = 0;
    std::int64_t file_size = 0;
    std::string status;
};

struct AddResult {
    int added = 0;
    int duplicates = 0;
    int unsupported = 0;
    int errors = 0;
    int total_requested() const { return added + duplicates + unsupported + errors; }
};

// Files offered for the list, sorted out before any is decoded: those the
// model will not take (unsupported, already listed) are counted, the rest are
// the candidates, in the order given, which someone must check by decoding.
struct PendingAdd {
    AddResult counted;  // unsupported and duplicates so far
    std::vector<std::filesystem::path> candidates;  // resolved
};

// What checking one candidate found: its facts, or nothing when it does not
// decode (unreadable, damaged, vanished).
using CheckedFile = std::optional<LoadedImageInfo>;

// The check of one candidate, as adding does it: read_image_info, with the
// loader's and the file system's errors meaning "not readable".
CheckedFile check_file(const std::filesystem::path& path);

class FileListModel {
public:
    // In three steps, so that the decoding can run elsewhere: sort the paths
    // out, check the candidates (check_file, in any order or in parallel),
    // then add them in the order given. The list must not change between
    // plan_add and finish_add. add_files does all three here.
    PendingAdd plan_add(const std::vector<std::filesystem::path>& paths) const;
    AddResult finish_add(const PendingAdd& pending, const std::vector<CheckedFile>& checked);

    AddResult add_files(const std::vector<std::filesystem::path>& paths);
    AddResult add_folder(const std::filesystem::path& folder, bool include_subfolders = false,
                         const std::optional<std::filesystem::path>& output_folder = std::nullopt);
    // The supported files of a folder as add_folder finds them (nothing when
    // it cannot be read).
    static std::vector<std::filesystem::path> scan_folder(
        const std::filesystem::path& folder, bool include_subfolders = false,
        const std::optional<std::filesystem::path>& output_folder = std::nullopt);
    int remove_paths(const std::vector<std::filesystem::path>& paths);
    void clear_all();
    int get_count() const;
    std::vector<std::filesystem::path> get_paths() const;
    std::vector<FileEntry> get_entries() const;
    bool has_files() const;

    // The owner (the file list panel) changes statuses in place.
    std::vector<FileEntry>& entries() { return _entries; }

private:
    std::vector<FileEntry> _entries;
    std::unordered_set<std::string> _paths;  // path_key of each entry's path
};

}  // namespace tarnwick
