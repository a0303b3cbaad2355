// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/file_list_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/batch/file_handler.h"
#include "core/imaging/codec.h"
#include "core/pipeline/image_loader.h"
#include "core/pipeline/png_colours.h"
#include "core/platform/number_text.h"
#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"
#include "core/vocabulary/models.h"
#include "ui/settings_model.h"

namespace tarnwick {

namespace {

std::string waiting_status() { return std::string(to_value(ProcessingStatus::Waiting)); }

}  // namespace

CheckedFile CheckedFile::failed(std::string message) {
    CheckedFile checked;
    checked.error = std::move(message);
    return checked;
}

CheckedFile check_file(const std::filesystem::path& path) {
    try {
        return read_image_info(path);
    } catch (const ImageLoadError& error) {
        return CheckedFile::failed(error.what());
    } catch (const IoError& error) {
        return CheckedFile::failed(error.what());
    } catch (const InvalidValueError& error) {
        return CheckedFile::failed(error.what());
    } catch (const std::filesystem::filesystem_error& error) {
        // A file that vanished or turned unreadable between the checks.
        return CheckedFile::failed(error.what());
    }
}

std::string rejection_reason_text(const RejectedFile& file) {
    switch (file.reason) {
        case RejectReason::Unsupported:
            return "지원하지 않는 파일";
        case RejectReason::Duplicate:
            return "이미 목록에 있음";
        case RejectReason::Unreadable:
            return file.message.empty() ? "읽을 수 없음" : "읽을 수 없음: " + file.message;
    }
    return {};
}

namespace {

// What the encoder was told: the automatic quality's choice, a size
// limit's, lossless, or what "PNG 색상 줄이기" did.
OutputNote encoding_note(const ConversionResult& result) {
    if (result.lossless) return {"무손실", "무손실 WEBP: 모든 픽셀을 그대로 담았습니다."};
    if (const auto& limit = result.size_limit; limit && limit->fits) {
        const std::string quality = "품질 " + std::to_string(limit->quality);
        const std::string size = std::to_string(limit->resolution.width) + "x" +
                                 std::to_string(limit->resolution.height);
        return {limit->resized ? quality + ", " + size : quality,
                "목표 " + format_file_size(static_cast<std::int64_t>(limit->limit)) + " → " +
                    quality + ", " + format_file_size(static_cast<std::int64_t>(limit->bytes)) +
                    (limit->resized ? " (" + size + "로 줄임)" : "")};
    }
    if (result.measured_score && result.applied_quality) {
        const std::string quality = std::to_string(*result.applied_quality);
        return {"화질 " + quality,
                "자동 화질 " + quality + " (점수 " + fixed_text(*result.measured_score, 1) + ")"};
    }
    if (const auto& palette = result.palette) {
        const std::string score = fixed_text(palette->score, 1);
        if (palette->kept) {
            const std::string colours = std::to_string(palette->colours) + "색";
            return {colours, "PNG 색상 줄이기: " + colours + " (점수 " + score + ")"};
        }
        return {"색상 유지", "색상을 줄이면 원본과 달라 보여 원래 색상으로 저장했습니다 (점수 " +
                                 score + ", 기준 " + fixed_text(kPngColoursScore, 0) + ")."};
    }
    return {};
}

}  // namespace

OutputNote output_note(const ConversionResult& result) {
    OutputNote note = encoding_note(result);
    if (result.source_frames) {
        // An animation or a TIFF of several pages: only its first went.
        const bool pages = result.frames_are_pages;
        const std::string brief = pages ? "첫 페이지만" : "첫 프레임만";
        const std::string detail = std::string(pages ? "페이지 " : "프레임 ") +
                                   std::to_string(*result.source_frames) + "개 중 첫 " +
                                   (pages ? "페이지" : "프레임") + "만 변환했습니다.";
        note.brief = note.brief.empty() ? brief : note.brief + ", " + brief;
        note.detail = note.detail.empty() ? detail : note.detail + "\n" + detail;
    }
    return note;
}

std::string failure_sentence(FailureKind kind) {
    switch (kind) {
        case FailureKind::NotFound:
            return "파일을 찾을 수 없습니다. 옮겨졌거나 지워졌을 수 있습니다.";
        case FailureKind::NoPermission:
            return "파일을 읽거나 쓸 권한이 없습니다.";
        case FailureKind::Damaged:
            return "파일이 손상되어 읽을 수 없습니다.";
        case FailureKind::Unsupported:
            return "지원하지 않는 형식의 파일입니다.";
        case FailureKind::PixelLimit:
            return "이미지가 너무 커서 처리할 수 없습니다 (최대 " +
                   std::to_string(MAX_IMAGE_PIXELS / 1'000'000) + "메가픽셀).";
        case FailureKind::DiskFull:
            return "디스크 공간이 부족해 저장하지 못했습니다.";
        case FailureKind::Io:
            return "파일을 읽거나 쓰지 못했습니다.";
        case FailureKind::SizeLimit:
            return "용량 제한에 맞출 수 없습니다.";
        case FailureKind::OutputLarger:
            return "원본보다 커서 건너뛰었습니다.";
        case FailureKind::None:
        case FailureKind::Other:
            break;
    }
    return "변환하지 못했습니다.";
}

std::string failure_text(const ConversionResult& result) {
    if (const auto& limit = result.size_limit; limit && !limit->fits) {
        return "용량 제한 " + format_file_size(static_cast<std::int64_t>(limit->limit)) +
               "에 맞출 수 없습니다 (가장 작게 " +
               format_file_size(static_cast<std::int64_t>(limit->bytes)) + ", 품질 " +
               std::to_string(limit->quality) + ", " + std::to_string(limit->resolution.width) +
               "x" + std::to_string(limit->resolution.height) + ").";
    }
    if (result.failure_kind == FailureKind::OutputLarger && result.larger_output_size) {
        return "원본보다 커서 건너뜀 (" +
               format_file_size(static_cast<std::int64_t>(*result.larger_output_size)) + " > " +
               format_file_size(result.original_size) + ")";
    }
    if (result.failure_kind == FailureKind::None) return result.error_message;
    // The sentence, then the technical detail for the curious.
    std::string text = failure_sentence(result.failure_kind);
    if (!result.error_message.empty()) text += "\n" + result.error_message;
    return text;
}

std::string format_reduction(double percent) {
    // Fixed-point, correctly rounded and whatever the locale; a share that
    // rounds to zero has no sign.
    if (std::abs(percent) < 0.05) percent = 0.0;
    std::string text = fixed_text(percent, 1);
    if (text == "-0.0") text = "0.0";
    return text + "%";
}

std::string savings_text(std::int64_t original_total, std::int64_t output_total) {
    const auto percent = reduction_rate(original_total, output_total);
    if (!percent) return {};
    const std::int64_t saved = original_total - output_total;
    if (saved < 0) {
        return "총 " + format_file_size(-saved) + " 증가 (" + format_reduction(*percent) + ")";
    }
    return "총 " + format_file_size(saved) + " 절약 (" + format_reduction(*percent) + ")";
}

PendingAdd FileListModel::plan_add(const std::vector<std::filesystem::path>& paths) const {
    PendingAdd pending;
    for (const auto& offered : paths) {
        const std::filesystem::path path = resolve_path(offered);
        if (!is_supported_image(path)) {
            ++pending.counted.unsupported;
            pending.counted.rejected.push_back({path, RejectReason::Unsupported, {}});
        } else if (path_keys_.contains(path_key(path))) {
            ++pending.counted.duplicates;
            pending.counted.rejected.push_back({path, RejectReason::Duplicate, {}});
        } else {
            // A path offered twice stays twice: the second copy is a duplicate
            // only if the first was added (finish_add).
            pending.candidates.push_back(path);
        }
    }
    return pending;
}

AddResult FileListModel::finish_add(const PendingAdd& pending,
                                    const std::vector<CheckedFile>& checked) {
    AddResult result = pending.counted;
    for (std::size_t i = 0; i < pending.candidates.size(); ++i) {
        const std::filesystem::path& path = pending.candidates[i];
        const std::string key = path_key(path);
        if (path_keys_.contains(key)) {
            ++result.duplicates;
            result.rejected.push_back({path, RejectReason::Duplicate, {}});
            continue;
        }
        const CheckedFile& info = i < checked.size() ? checked[i] : CheckedFile{};
        if (!info) {
            ++result.errors;
            result.rejected.push_back({path, RejectReason::Unreadable, info.error});
            continue;
        }
        FileEntry entry;
        entry.path = path;
        entry.name = path_text(path.filename());
        entry.original_format = info->format;
        entry.width = info->width;
        entry.height = info->height;
        entry.file_size = info->file_size;
        entry.status = waiting_status();
        entries_.push_back(std::move(entry));
        path_keys_.insert(key);
        ++result.added;
    }
    return result;
}

AddResult FileListModel::add_files(const std::vector<std::filesystem::path>& paths) {
    const PendingAdd pending = plan_add(paths);
    std::vector<CheckedFile> checked;
    checked.reserve(pending.candidates.size());
    for (const auto& path : pending.candidates) checked.push_back(check_file(path));
    return finish_add(pending, checked);
}

std::vector<std::filesystem::path> FileListModel::scan_folder(
    const std::filesystem::path& folder, bool include_subfolders,
    const std::optional<std::filesystem::path>& output_folder) {
    try {
        return scan_image_files(folder, output_folder, include_subfolders);
    } catch (const InvalidValueError&) {
    } catch (const IoError&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
    return {};
}

AddResult FileListModel::add_folder(const std::filesystem::path& folder, bool include_subfolders,
                                    const std::optional<std::filesystem::path>& output_folder) {
    return add_files(scan_folder(folder, include_subfolders, output_folder));
}

int FileListModel::remove_paths(const std::vector<std::filesystem::path>& paths) {
    std::unordered_set<std::string> doomed;
    for (const auto& path : paths) doomed.insert(path_key(resolve_path(path)));
    const auto before = entries_.size();
    std::erase_if(entries_, [&doomed](const FileEntry& entry) {
        return doomed.contains(path_key(entry.path));
    });
    path_keys_.clear();
    for (const auto& entry : entries_) path_keys_.insert(path_key(entry.path));
    return static_cast<int>(before - entries_.size());
}

void FileListModel::clear_results() {
    for (FileEntry& entry : entries_) {
        entry.output_size.reset();
        entry.reduction_rate.reset();
        entry.note = {};
        entry.error_message.clear();
    }
}

void FileListModel::clear_all() {
    entries_.clear();
    path_keys_.clear();
}

int FileListModel::get_count() const { return static_cast<int>(entries_.size()); }

std::vector<std::filesystem::path> FileListModel::get_paths() const {
    std::vector<std::filesystem::path> paths;
    paths.reserve(entries_.size());
    for (const auto& entry : entries_) paths.push_back(entry.path);
    return paths;
}

std::vector<FileEntry> FileListModel::get_entries() const { return entries_; }

bool FileListModel::has_files() const { return !entries_.empty(); }

}  // namespace tarnwick
