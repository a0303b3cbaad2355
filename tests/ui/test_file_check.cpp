// SPDX-License-Identifier: GPL-3.0-or-later
// Checking the files of an add on several threads: the outcomes keep the
// candidates' order whatever order the threads finish in, a cancelled task
// starts no further file, the threads check each file exactly once and below
// the window's priority. A whole add on those threads: files, folders walked
// and drops sorted out against the listed paths, the walk heard and
// cancelled, the entries made ready for the list.
#include "ui/file_check.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/platform/paths.h"
#include "core/platform/thread_priority.h"
#include "support/gate.h"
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
    FileCheckTask task(std::vector<fs::path>{}, 4);
    EXPECT_TRUE(task.finished());
    EXPECT_TRUE(task.take_results().empty());
}

using test::Gate;

void wait_until_finished(const FileCheckTask& task) {
    while (!task.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Offering `paths` again adds nothing: they are all listed.
void expect_no_add(FileListModel& model, const std::vector<fs::path>& paths) {
    const AddResult again = model.add_files(paths);
    EXPECT_EQ(again.added, 0);
    EXPECT_EQ(again.duplicates, static_cast<int>(paths.size()));
}

class AddTaskTest : public ::testing::Test {
  protected:
    fs::path image(const std::string& relative, const char* format = "JPEG") {
        const fs::path path = dir / path_from_utf8(relative);
        test::write_image(path, format, 6, 4);
        return path;
    }
    static std::vector<std::string> names(const PreparedAdd& prepared) {
        std::vector<std::string> result;
        for (const auto& file : prepared.files) result.push_back(file->entry.name);
        return result;
    }
    static std::vector<std::string> folders(const PreparedAdd& prepared) {
        std::vector<std::string> result;
        for (const auto& file : prepared.files) result.push_back(file->entry.folder);
        return result;
    }
    static std::string native(const char* generic) {
        return path_text(path_from_utf8(generic).make_preferred());
    }

    test::TempDir dir;
};

// Files by themselves first, then each folder's files as "폴더 추가" finds
// them (its output folder left out), sorted out against the paths listed
// when the add began; the entries come ready with their folder column.
TEST_F(AddTaskTest, AWholeAddComesReadyForTheList) {
    const auto loose = image("loose/x.jpg");
    const auto listed = image("album/b.jpg");
    image("album/a.png", "PNG");
    image("album/2023/여름/c.jpg");
    image("album/out/old.jpg");
    test::write_file(dir / "album" / "notes.txt", "text");
    test::write_file(dir / "album" / "broken.jpg", "no image here");
    test::write_file(dir / "album" / "2023" / "IMG_1.CR2", "II*");
    test::write_file(dir / "layers.psd", "8BPS");
    FileListModel model;
    ASSERT_EQ(model.add_files({listed}).added, 1);

    AddRequest request;
    request.files = {loose, dir / "layers.psd"};
    request.folders = {dir / "album"};
    request.include_subfolders = true;
    request.output_folder = dir / "album" / "out";
    FileCheckTask task(std::move(request), model.listed_keys(), 3);
    wait_until_finished(task);
    EXPECT_EQ(task.total(), 4);  // x, 2023/여름/c, a, broken
    EXPECT_EQ(task.done(), 4);
    PreparedAdd prepared = task.take_prepared();
    EXPECT_TRUE(task.idle());
    EXPECT_EQ(names(prepared), (std::vector<std::string>{"x.jpg", "c.jpg", "a.png"}));
    EXPECT_EQ(folders(prepared), (std::vector<std::string>{"loose", native("2023/여름"), "."}));
    EXPECT_EQ(prepared.result.added, 3);
    EXPECT_EQ(prepared.result.unsupported, 1);     // layers.psd, offered by itself
    EXPECT_EQ(prepared.result.unread_formats, 1);  // the walk's IMG_1.CR2
    EXPECT_EQ(prepared.result.duplicates, 1);      // b.jpg, already listed
    EXPECT_EQ(prepared.result.errors, 1);          // broken.jpg

    // The same offer added in place gives the same.
    FileListModel direct;
    direct.add_files({listed});
    direct.add_files({loose, dir / "layers.psd"});
    direct.add_folder(dir / "album", true, dir / "album" / "out");
    // Planned against the list's own keys: they join as they are.
    EXPECT_EQ(prepared.based_on, model.listed_keys());
    EXPECT_EQ(model.append(std::move(prepared)).added, 3);
    EXPECT_EQ(model.get_paths(), direct.get_paths());
    EXPECT_EQ(model.listed_keys()->size(), 4u);
    expect_no_add(model, {loose, listed});
}

// A drop's paths are sorted out on the task's thread: folders are walked,
// anything else is offered as a file, after the files given as such.
TEST_F(AddTaskTest, ADropsPathsBecomeFilesAndFolders) {
    const auto given = image("given.jpg");
    const auto dropped_file = image("dropped.webp", "WEBP");
    image("folder/inner.png", "PNG");
    image("folder/sub/deeper.jpg");
    std::thread::id dropped_on;
    AddRequest request;
    request.files = {given};
    request.dropped = [&] {
        dropped_on = std::this_thread::get_id();
        return std::vector<fs::path>{dir / "folder", dropped_file, dir / "nothing.jpg"};
    };
    FileCheckTask task(std::move(request), nullptr, 2);
    wait_until_finished(task);
    const PreparedAdd prepared = task.take_prepared();
    EXPECT_NE(dropped_on, std::this_thread::get_id());
    EXPECT_EQ(names(prepared),
              (std::vector<std::string>{"given.jpg", "dropped.webp", "inner.png"}));
    EXPECT_EQ(prepared.result.unsupported, 1);  // nothing.jpg is not there
}

// The walk tells how many images it has found, on the task's thread and
// below the window's priority; a cancel ends it there: no further folder,
// no file decoded, never finished.
TEST_F(AddTaskTest, TheWalkIsHeardAndCancelled) {
    for (const char* name : {"a/1.jpg", "a/2.jpg", "b/3.jpg", "c/4.jpg"}) image(name);
    Gate gate;
    std::atomic<int> reports{0}, lowered{0}, checks{0};
    std::atomic<std::size_t> last_found{0};
    AddRequest request;
    request.folders = {dir.path()};
    request.include_subfolders = true;
    FileCheckTask task(
        std::move(request), nullptr, 2,
        [&](const fs::path& path) {
            ++checks;
            return check_file(path);
        },
        [&](std::size_t found) {
            last_found = found;
            lowered += current_thread_priority_is_lowered();
            if (++reports == 2) gate.arrive_and_wait();  // after folder "a"
        });
    ASSERT_TRUE(gate.wait_until_reached());
    EXPECT_EQ(task.stage(), FileCheckTask::Stage::Reading);
    EXPECT_EQ(task.found(), 2u);
    EXPECT_EQ(last_found.load(), 2u);
    EXPECT_EQ(task.total(), 0);
    EXPECT_FALSE(task.idle());
    task.cancel();
    gate.release();
    while (!task.idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(reports.load(), 2);
    EXPECT_EQ(lowered.load(), 2);
    EXPECT_EQ(checks.load(), 0);
    EXPECT_FALSE(task.finished());
    EXPECT_TRUE(task.take_prepared().files.empty());
}

// Once the walk is over the candidates are decoded on every thread: the task
// counts them, and finishes when the last is done.
TEST_F(AddTaskTest, CheckingCountsTheCandidates) {
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) image(name);
    Gate gate;
    AddRequest request;
    request.folders = {dir.path()};
    FileCheckTask task(std::move(request), nullptr, 3, [&](const fs::path& path) {
        if (path.filename() == "2.jpg") gate.arrive_and_wait();
        return check_file(path);
    });
    ASSERT_TRUE(gate.wait_until_reached());
    EXPECT_EQ(task.stage(), FileCheckTask::Stage::Checking);
    EXPECT_EQ(task.total(), 3);
    EXPECT_EQ(task.found(), 3u);
    while (task.done() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(task.finished());
    gate.release();
    wait_until_finished(task);
    EXPECT_EQ(task.done(), 3);
    EXPECT_EQ(task.take_prepared().result.added, 3);
}

// An add that finds nothing to decode (a folder that is gone, an empty one,
// only listed files) is finished at once with its counts.
TEST_F(AddTaskTest, NothingToDecodeFinishesWithTheCounts) {
    fs::create_directories(dir / "empty");
    const auto listed = image("listed.jpg");
    FileListModel model;
    model.add_files({listed});
    AddRequest request;
    request.files = {listed};
    request.folders = {dir / "gone", dir / "empty"};
    FileCheckTask task(std::move(request), model.listed_keys(), 4);
    wait_until_finished(task);
    EXPECT_EQ(task.total(), 0);
    const PreparedAdd prepared = task.take_prepared();
    EXPECT_TRUE(prepared.files.empty());
    EXPECT_EQ(prepared.result.duplicates, 1);
    EXPECT_EQ(prepared.result.total_requested(), 1);
}

}  // namespace
}  // namespace tarnwick
