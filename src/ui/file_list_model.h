// FileListModel: the ordered, de-duplicated list of source files with the
// facts the table shows. No widgets. GUI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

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

class FileListModel {
public:
    AddResult add_files(const std::vector<std::filesystem::path>& paths);
    AddResult add_folder(const std::filesystem::path& folder, bool include_subfolders = false,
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
