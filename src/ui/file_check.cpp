// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/file_check.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/batch/file_handler.h"
#include "core/platform/thread_priority.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

// The offer is sorted out in slices this long, so that a cancel is heard
// between them.
constexpr std::size_t kPlanSlice = 512;

bool names_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// `part` appended to `whole`: counts added, lists joined in order.
void append_plan(PendingAdd& whole, PendingAdd&& part) {
    whole.counted.unsupported += part.counted.unsupported;
    whole.counted.duplicates += part.counted.duplicates;
    whole.counted.unread_formats += part.counted.unread_formats;
    for (auto& file : part.counted.rejected) whole.counted.rejected.push_back(std::move(file));
    for (auto& path : part.candidates) whole.candidates.push_back(std::move(path));
    for (auto& folder : part.folders) whole.folders.push_back(std::move(folder));
    for (auto& key : part.keys) whole.keys.push_back(std::move(key));
}

}  // namespace

FileCheckTask::FileCheckTask(std::vector<std::filesystem::path> candidates, int jobs, Check check)
    : check_(std::move(check)) {
    pending_.candidates = std::move(candidates);
    results_.resize(pending_.candidates.size());
    total_ = static_cast<int>(pending_.candidates.size());
    reading_done_ = true;
    if (pending_.candidates.empty()) {
        stage_ = Stage::Finished;
        return;
    }
    stage_ = Stage::Checking;
    start(std::clamp(jobs, 1, total()));
}

FileCheckTask::FileCheckTask(AddRequest request, std::shared_ptr<const PathKeySet> listed, int jobs,
                             Check check, WalkHook walk_hook)
    : request_(std::move(request)),
      whole_add_(true),
      listed_(listed ? std::move(listed) : std::make_shared<const PathKeySet>()),
      check_(std::move(check)),
      walk_hook_(std::move(walk_hook)) {
    start(std::max(1, jobs));
}

FileCheckTask::~FileCheckTask() {
    cancel();
    join_all();
}

void FileCheckTask::start(int jobs) {
    running_threads_ = jobs;
    threads_.reserve(static_cast<std::size_t>(jobs));
    for (int i = 0; i < jobs; ++i) {
        // The first thread reads the offer; the others wait for its candidates.
        const bool reader = i == 0 && !reading_done_;
        threads_.emplace_back([this, reader] { work(reader); });
    }
}

void FileCheckTask::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    candidates_ready_.notify_all();
}

void FileCheckTask::join_all() {
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
}

std::vector<CheckedFile> FileCheckTask::take_results() {
    if (!finished()) return {};
    join_all();
    return std::move(results_);
}

PreparedAdd FileCheckTask::take_prepared() {
    if (!finished()) return {};
    join_all();
    return std::move(prepared_);
}

void FileCheckTask::read_request() {
    std::vector<std::filesystem::path> files = std::move(request_.files);
    std::vector<std::filesystem::path> folders = std::move(request_.folders);
    if (request_.dropped) {
        for (auto& path : request_.dropped()) {
            if (cancelled_) return;
            (names_folder(path) ? folders : files).push_back(std::move(path));
        }
    }
    std::vector<OfferedFile> offered;
    offered.reserve(files.size());
    for (auto& file : files) offered.push_back({std::move(file), {}});
    // The count shown: the files offered and the images found so far.
    std::size_t images = offered.size();
    for (const auto& folder : folders) {
        const std::size_t before = images;
        const auto heard = [&](std::size_t found) {
            found_ = before + found;
            if (walk_hook_) walk_hook_(found_.load());
            return !cancelled_.load();
        };
        FolderScan walked;
        try {
            walked =
                scan_folder(folder, request_.output_folder, request_.include_subfolders, heard);
        } catch (const InvalidValueError&) {
            // A folder that is gone or no folder adds nothing, as "폴더 추가" has it.
        } catch (const IoError&) {
        }
        if (cancelled_) return;
        images += walked.images.size();
        for (auto& path : walked.images) offered.push_back({std::move(path), folder});
        found_ = images;
        // The model counts these and says why they stay out of the list.
        for (auto& path : walked.unread) offered.push_back({std::move(path), folder});
    }
    for (std::size_t from = 0; from < offered.size(); from += kPlanSlice) {
        if (cancelled_) return;
        const auto to = std::min(offered.size(), from + kPlanSlice);
        const std::vector<OfferedFile> slice(std::make_move_iterator(offered.begin() + from),
                                             std::make_move_iterator(offered.begin() + to));
        append_plan(pending_, plan_add(slice, *listed_));
    }
    results_.resize(pending_.candidates.size());
    total_ = static_cast<int>(pending_.candidates.size());
}

void FileCheckTask::work(bool reader) {
    // Every core checks files; the window's thread still comes first.
    lower_current_thread_priority();
    if (reader) {
        read_request();
        {
            // The stage is settled before reading_done_ lets the other
            // threads at the candidates: from then on they may check them
            // all, make the list's entries and let go of the plan before
            // this thread runs on (which then took the plan for empty and
            // replaced the entries with none).
            std::lock_guard lock(mutex_);
            if (!cancelled_) {
                if (pending_.candidates.empty()) {
                    prepared_ = prepare_add(pending_, {});
                    prepared_.based_on = std::move(listed_);
                    pending_ = {};
                    stage_ = Stage::Finished;
                } else {
                    stage_ = Stage::Checking;
                }
            }
            reading_done_ = true;
        }
        candidates_ready_.notify_all();
    } else {
        std::unique_lock lock(mutex_);
        candidates_ready_.wait(lock, [this] { return reading_done_ || cancelled_.load(); });
    }
    const auto candidates = static_cast<std::size_t>(total());
    while (!cancelled_) {
        const std::size_t index = next_.fetch_add(1);
        if (index >= candidates) break;
        // Each slot is written by one thread only, and read after the last
        // check has been counted.
        results_[index] = check_(pending_.candidates[index]);
        if (done_.fetch_add(1) + 1 == total() && !cancelled_) {
            // The last check makes the list's entries here too, away from
            // the window's thread, and lets go of the plan here as well:
            // freeing tens of thousands of paths takes the window's thread
            // a good part of a frame.
            if (whole_add_) {
                prepared_ = prepare_add(pending_, std::move(results_));
                prepared_.based_on = std::move(listed_);
                pending_ = {};
            }
            stage_ = Stage::Finished;
        }
    }
    --running_threads_;
}

}  // namespace tarnwick
