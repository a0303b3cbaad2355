// SPDX-License-Identifier: GPL-3.0-or-later
// Checking the files of an add on several threads: the outcomes keep the
// candidates' order whatever order the threads finish in, a cancelled task
// starts no further file, the threads check each file exactly once and below
// the window's priority.
#include "ui/file_check.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/platform/thread_priority.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

LoadedImageInfo info_for(const fs::path& path) {
    return LoadedImageInfo{path, "PNG", 1, 1, "RGB", false, 1};
}

TEST(FileCheckTask, OutcomesKeepTheCandidatesOrder) {
    // Four threads, each file held until every later one has finished: the
    // last file finishes first.
    const std::vector<fs::path> candidates = {"0.png", "bad1.png", "2.png", "3.png"};
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> finished;
    std::multiset<std::string> checked;
    FileCheckTask task(candidates, 4, [&](const fs::path& path) -> CheckedFile {
        std::unique_lock lock(mutex);
        checked.insert(path.string());
        const auto position = std::find(candidates.begin(), candidates.end(), path);
        changed.wait(lock, [&] {
            for (auto later = position + 1; later != candidates.end(); ++later)
                if (!finished.contains(later->string())) return false;
            return true;
        });
        finished.insert(path.string());
        changed.notify_all();
        if (path.string().starts_with("bad")) return std::nullopt;
        return info_for(path);
    });
    while (!task.finished()) std::this_thread::yield();
    EXPECT_EQ(task.done(), 4);
    const std::vector<CheckedFile> results = task.take_results();
    ASSERT_EQ(results.size(), 4u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 1) {
            EXPECT_FALSE(results[i]);
        } else {
            ASSERT_TRUE(results[i]);
            EXPECT_EQ(results[i]->path, candidates[i]);
        }
    }
    EXPECT_EQ(checked.size(), 4u);
    EXPECT_EQ(std::set<std::string>(checked.begin(), checked.end()).size(), 4u);
}

TEST(FileCheckTask, ChecksBelowTheWindowsPriority) {
    const std::vector<fs::path> candidates = {"0.png", "1.png", "2.png"};
    std::atomic<int> lowered{0};
    FileCheckTask task(candidates, 2, [&](const fs::path& path) -> CheckedFile {
        lowered += current_thread_priority_is_lowered();
        return info_for(path);
    });
    while (!task.finished()) std::this_thread::yield();
    EXPECT_EQ(task.take_results().size(), 3u);
    EXPECT_EQ(lowered.load(), 3);
    EXPECT_FALSE(current_thread_priority_is_lowered());
}

TEST(FileCheckTask, CancelStartsNoFurtherFile) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, open = false;
    int calls = 0;
    {
        FileCheckTask task({"a.png", "b.png", "c.png"}, 1,
                           [&](const fs::path& path) -> CheckedFile {
                               std::unique_lock lock(mutex);
                               ++calls;
                               held = true;
                               changed.notify_all();
                               changed.wait(lock, [&] { return open; });
                               return info_for(path);
                           });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return held; });
        }
        task.cancel();
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }  // the destructor waits for the file being read
    EXPECT_EQ(calls, 1);
}

// The check as adding does it: the facts of a good file; for a file that
// does not decode, or is gone, nothing but the loader's reason.
TEST(CheckFile, FactsOrTheReason) {
    test::TempDir dir;
    test::write_image(dir / "good.png", "PNG", 5, 4);
    test::write_file(dir / "not_an_image.jpg", "these bytes are no image");

    const CheckedFile good = check_file(dir / "good.png");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->width, 5);
    EXPECT_EQ(good.error, "");

    for (const char* name : {"not_an_image.jpg", "vanished.png"}) {
        SCOPED_TRACE(name);
        const CheckedFile bad = check_file(dir / name);
        EXPECT_FALSE(bad);
        EXPECT_NE(bad.error, "");
        EXPECT_NE(bad.error.find(name), std::string::npos)
            << bad.error;  // the message names the file
    }
}

TEST(FileCheckTask, NothingToCheckIsFinishedAtOnce) {
    FileCheckTask task({}, 4);
    EXPECT_TRUE(task.finished());
    EXPECT_TRUE(task.take_results().empty());
}

}  // namespace
}  // namespace tarnwick
