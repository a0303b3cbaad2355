// SPDX-License-Identifier: GPL-3.0-or-later
// FileListModel: the ordered, de-duplicated list of source files with the
// facts the table shows, in the order the table shows them. No widgets. The
// model itself is the GUI thread's; the free functions that plan and prepare
// an add (plan_add, prepare_add) are pure and run on any thread, against a
// snapshot of the listed paths (listed_keys).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/vocabulary/models.h"

namespace tarnwick {

// What a converted row says in brackets beside its output size, and its
// tooltip: the automatic quality's choice, or what "PNG 색상 줄이기" did.
// Both empty when there is nothing to say.
struct OutputNote {
    std::string brief;   // "화질 76", "212색", "색상 유지"
    std::string detail;  // a sentence for the tooltip
    friend bool operator==(const OutputNote&, const OutputNote&) = default;
};

OutputNote output_note(const ConversionResult& result);

// A plain Korean sentence for a kind of failure ("파일이 손상되어 읽을 수
// 없습니다.").
std::string failure_sentence(FailureKind kind);

// What a failed or skipped row's tooltip says: the sentence of its kind,
// then on a second line the core's technical detail; a size limit that
// could not be met with the smallest size reached; a skip with both sizes
// ("원본보다 커서 건너뜀 (232.0 KB > 70.0 KB)"). A result without a kind
// keeps the core's words.
std::string failure_text(const ConversionResult& result);

struct FileEntry {
    std::filesystem::path path;
    std::string name;
    std::string original_format;
    int width = 0;
    int height = 0;
    std::int64_t file_size = 0;
    std::string status;
    // The last batch's outcome for this file, cleared when a batch starts:
    // the output's bytes and the share saved after a conversion, the
    // reason after a failure. A skipped file has neither.
    std::optional<std::int64_t> output_size;
    std::optional<double> reduction_rate;
    OutputNote note;
    std::string error_message;
    // Where the file lies, for telling apart files of one name: its folder
    // relative to the folder the user added ("." for that folder itself),
    // or the name of its folder for a file added by itself (folder_text).
    std::string folder;
    // The file's place in the order the files were added, from 1 and without
    // gaps; the list itself is in the order it was sorted into.
    int number = 0;
};

// The table's columns, in order: the file's number, name and folder, its own
// facts, its status, then what the last batch made of it. The list sorts by
// any of them.
enum class FileColumn {
    Number,
    Name,
    Folder,
    Format,
    Resolution,
    Size,
    Status,
    OutputSize,
    Reduction
};
inline constexpr int FILE_COLUMN_COUNT = 9;

// The order the list is kept in: by one column, up or down. Ties, and files
// without a result in a result column (always last), keep the order added.
struct ListSort {
    FileColumn column = FileColumn::Number;
    bool descending = false;
    friend bool operator==(const ListSort&, const ListSort&) = default;
};

// The entries' places in `sort`'s order: element i is the index in `entries`
// of the entry that comes i-th. Names and folders compare by their
// natural_sort_key; resolutions by their pixels; statuses in the order a file
// passes through them.
std::vector<std::size_t> sorted_order(const std::vector<FileEntry>& entries, ListSort sort);

// A text as names sort: case folded, and each run of decimal digits (of any
// script) by its value ("IMG_2" before "IMG_10"; equal values with fewer
// leading zeros first), where the digit 0 would sort; every other character
// by its code point. Compared as plain strings.
std::u32string natural_sort_key(std::string_view text);

// An entry of the list with its name and folder as they sort, made once,
// where the entry is made (on the thread that prepares an add).
struct ListedFile {
    explicit ListedFile(FileEntry file);
    FileEntry entry;
    std::u32string name_key;
    std::u32string folder_key;
};

// The folder column's text for `file`, offered from `added_folder` (empty for
// a file offered by itself); both resolved. In native notation.
std::string folder_text(const std::filesystem::path& file,
                        const std::filesystem::path& added_folder);

// A path offered for the list, with the folder the user added it from, if any.
struct OfferedFile {
    std::filesystem::path path;
    std::filesystem::path added_folder;  // empty: offered by itself
};

// The listed paths, as path_key gives them.
using PathKeySet = std::unordered_set<std::string>;

// Why an offered file did not enter the list.
// UnreadFormat: a walk found a file of an image format this build does not
// read (UNREAD_IMAGE_EXTENSIONS); other files a walk passes over in silence.
enum class RejectReason { Unsupported, Duplicate, Unreadable, UnreadFormat };

struct RejectedFile {
    std::filesystem::path path;  // resolved
    RejectReason reason = RejectReason::Unsupported;
    std::string message;  // the loader's message for an unreadable file
};

struct AddResult {
    int added = 0;
    int duplicates = 0;
    int unsupported = 0;
    int errors = 0;
    int unread_formats = 0;  // found by a walk, of an image format not read
    // Every file counted above but `added`, with its reason: those sorted out
    // before decoding first, then the rest, each in the order offered.
    std::vector<RejectedFile> rejected;
    int total_requested() const {
        return added + duplicates + unsupported + errors + unread_formats;
    }
};

// Files offered for the list, sorted out before any is decoded: those the
// model will not take (unsupported, already listed) are counted, the rest are
// the candidates, in the order given, which someone must check by decoding.
struct PendingAdd {
    AddResult counted;                              // unsupported and duplicates so far
    std::vector<std::filesystem::path> candidates;  // resolved
    std::vector<std::string> folders;               // each candidate's folder column
    std::vector<std::string> keys;                  // each candidate's path_key
};

// Sorts offered files out against the listed paths `listed`, as
// FileListModel::plan_add does; pure, for any thread.
PendingAdd plan_add(const std::vector<OfferedFile>& offered, const PathKeySet& listed);

// What checking one candidate found: its facts, or nothing when it does not
// decode (unreadable, damaged, vanished), then with the reason in `error`.
// Reads like an optional of the facts.
struct CheckedFile {
    CheckedFile() = default;
    CheckedFile(std::nullopt_t) {}
    CheckedFile(LoadedImageInfo facts) : info(std::move(facts)) {}
    static CheckedFile failed(std::string message);

    bool has_value() const { return info.has_value(); }
    explicit operator bool() const { return has_value(); }
    const LoadedImageInfo* operator->() const { return &*info; }
    const LoadedImageInfo& operator*() const { return *info; }

    std::optional<LoadedImageInfo> info;
    std::string error;
};

// The check of one candidate, as adding does it: read_image_info, with the
// loader's and the file system's errors meaning "not readable".
CheckedFile check_file(const std::filesystem::path& path);

// An add ready to join the list: its new entries in the order offered, their
// path keys, and the counts. Made from a plan and the checks of its
// candidates away from the list (pure, any thread), so that joining it is
// only a matter of taking the entries (FileListModel::append): they are
// made, and their keys hashed, where the add was prepared.
struct PreparedAdd {
    std::vector<std::unique_ptr<ListedFile>> files;
    PathKeySet keys;
    AddResult result;
    // The listed paths the add was planned against, when it was planned
    // against the list's own snapshot (FileListModel::listed_keys): while the
    // list still holds them unchanged, its keys join without a check.
    std::shared_ptr<const PathKeySet> based_on;
};
PreparedAdd prepare_add(const PendingAdd& pending, std::vector<CheckedFile> checked);

// The text of a rejected file's reason, as the list of rejected files shows it.
std::string rejection_reason_text(const RejectedFile& file);

// A share of bytes saved with one decimal and "%" ("71.2%"; "-125.2%" when
// the output grew). A figure that rounds to zero is "0.0%", never "-0.0%".
std::string format_reduction(double percent);

// What a batch saved over its converted files, "총 12.3 MB 절약 (71.2%)", or
// "총 1.2 KB 증가 (-5.0%)" when the outputs are larger; empty without
// originals to compare with (nothing was converted).
std::string savings_text(std::int64_t original_total, std::int64_t output_total);

class FileListModel {
  public:
    FileListModel();

    // In three steps, so that the decoding can run elsewhere: sort the paths
    // out, check the candidates (check_file, in any order or in parallel),
    // then add them in the order given. The list must not change between
    // plan_add and finish_add. add_files does all three here. Paths offered
    // as such count as offered by themselves.
    PendingAdd plan_add(const std::vector<std::filesystem::path>& paths) const;
    PendingAdd plan_add(const std::vector<OfferedFile>& offered) const;
    AddResult finish_add(const PendingAdd& pending, const std::vector<CheckedFile>& checked);
    // The last step of an add prepared elsewhere: its entries join the list,
    // numbered on from the last, and take their places in the list's sort.
    // One whose path was listed meanwhile counts as a duplicate instead.
    AddResult append(PreparedAdd prepared);
    // The listed paths for planning an add elsewhere (the free plan_add): a
    // snapshot that stays as it is whatever the list does next.
    std::shared_ptr<const PathKeySet> listed_keys() const { return path_keys_; }

    AddResult add_files(const std::vector<std::filesystem::path>& paths);
    AddResult add_folder(const std::filesystem::path& folder, bool include_subfolders = false,
                         const std::optional<std::filesystem::path>& output_folder = std::nullopt);
    // The supported files of a folder as add_folder finds them (nothing when
    // it cannot be read).
    static std::vector<std::filesystem::path> scan_folder(
        const std::filesystem::path& folder, bool include_subfolders = false,
        const std::optional<std::filesystem::path>& output_folder = std::nullopt);
    // The rest keep their order and are numbered again from 1, in the order
    // they were added.
    int remove_paths(const std::vector<std::filesystem::path>& paths);
    void clear_all();
    int get_count() const;
    std::vector<std::filesystem::path> get_paths() const;
    std::vector<FileEntry> get_entries() const;
    bool has_files() const;

    // The entry at `row` of the list (from 0, in range), without a copy; the
    // owner (the file list panel) changes statuses and outcomes in place.
    const FileEntry& at(int row) const { return rows_[static_cast<std::size_t>(row)]->entry; }
    FileEntry& at(int row) { return rows_[static_cast<std::size_t>(row)]->entry; }
    // Forgets every entry's outcome (a new batch is starting).
    void clear_results();

    // Puts the list into `sort`'s order, which it keeps from then on (later
    // adds take their places in it; status changes move nothing). Returns,
    // for each new place, the old place of the entry now there.
    std::vector<std::size_t> sort_by(ListSort sort);
    ListSort sort() const { return sort_; }

  private:
    PathKeySet& keys_for_change();
    void renumber();

    // The list in its order. Each entry lives on its own, so that sorting
    // tens of thousands of them moves pointers, not entries.
    std::vector<std::unique_ptr<ListedFile>> rows_;
    // path_key of each entry's path. Shared with the snapshots handed out,
    // so it is copied before a change while one is still held.
    std::shared_ptr<PathKeySet> path_keys_;
    ListSort sort_;
};

}  // namespace tarnwick
