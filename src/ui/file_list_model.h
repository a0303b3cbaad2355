// SPDX-License-Identifier: GPL-3.0-or-later
// FileListModel: the ordered, de-duplicated list of source files with the
// facts the table shows. No widgets. GUI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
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
};

// Why an offered file did not enter the list.
enum class RejectReason { Unsupported, Duplicate, Unreadable };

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
    // Every file counted above but `added`, with its reason: those sorted out
    // before decoding first, then the rest, each in the order offered.
    std::vector<RejectedFile> rejected;
    int total_requested() const { return added + duplicates + unsupported + errors; }
};

// Files offered for the list, sorted out before any is decoded: those the
// model will not take (unsupported, already listed) are counted, the rest are
// the candidates, in the order given, which someone must check by decoding.
struct PendingAdd {
    AddResult counted;                              // unsupported and duplicates so far
    std::vector<std::filesystem::path> candidates;  // resolved
};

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

    // The owner (the file list panel) changes statuses and outcomes in place.
    std::vector<FileEntry>& entries() { return entries_; }
    // Forgets every entry's outcome (a new batch is starting).
    void clear_results();

  private:
    std::vector<FileEntry> entries_;
    std::unordered_set<std::string> path_keys_;  // path_key of each entry's path
};

}  // namespace tarnwick
