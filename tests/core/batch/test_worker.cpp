// SPDX-License-Identifier: GPL-3.0-or-later
// The batch worker: event order and fields, per-file outcomes, output layouts,
// cancelling at exact points (through the file hook, never by timing), and the
// thread's life.
#include "core/batch/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "core/batch/conversion_log.h"
#include "core/imaging/codec.h"
#include "core/platform/paths.h"
#include "core/platform/thread_priority.h"
#include "core/vocabulary/errors.h"
#include "core/vocabulary/models.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using test::read_file;
using test::read_text;
using test::TempDir;
using test::write_file;
using test::write_image;
using Kind = WorkerEventType;
using Stage = BatchWorker::FileStage;

// A 1x1 transparent PNG of 70 bytes: any WebP of it is larger.
std::vector<std::uint8_t> tiny_png() {
    test::RawPng png;
    // PNG colour type 6 is RGB with alpha, so the one pixel needs four samples. The alpha of 128
    // makes it half transparent.
    png.color_type = 6;
    png.samples = {200, 30, 30, 128};
    return test::make_raw_png(png);
}

// A 300x200 PNG stored without compression (180 KB of one colour): its WebP
// is a few hundred bytes.
std::vector<std::uint8_t> stored_flat_png() {
    test::RawPng png;
    png.width = 300;
    png.height = 200;
    // Three bytes for each pixel, 300 * 200 * 3 = 180000, all of them 90. The sample count has to
    // match width, height and channels, so change them together.
    png.samples.assign(300 * 200 * 3, 90);
    return test::make_raw_png(png);
}

// The settings nearly all batches here share. Only mode and format are set, so expectations such
// as the 1920 pixel width and quality 85 further down rest on the defaults of ConversionSettings.
ConversionSettings both_to_webp() {
    ConversionSettings settings;
    settings.mode = ProcessMode::Both;
    settings.output_format = OutputFormat::Webp;
    return settings;
}

// A batch of `conversion` that logs into `logs`; everything else as the
// record has it.
BatchOptions batch_options(const ConversionSettings& conversion, const fs::path& logs) {
    BatchOptions options;
    options.conversion = conversion;
    options.log_directory = logs;
    return options;
}

// Takes what is in the queue now and does not wait. That is enough after run(), which works on the
// calling thread and has sent everything by the time it returns. After start() it could stop in
// the middle of a batch, so those tests use wait_for_finished.
std::vector<WorkerEvent> drain(EventQueue& queue) {
    std::vector<WorkerEvent> events;
    while (auto event = queue.try_get()) events.push_back(std::move(*event));
    return events;
}

// Takes events until FINISHED (a thread that runs). The deadline only guards
// against a hang; it decides nothing.
std::vector<WorkerEvent> wait_for_finished(EventQueue& queue) {
    // Polls because try_get never blocks. On a timeout the test is marked as failed and the events
    // seen so far are returned, so a caller may get a list without FINISHED at its end.
    std::vector<WorkerEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto event = queue.try_get()) {
            events.push_back(std::move(*event));
            if (events.back().kind == Kind::Finished) return events;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ADD_FAILURE() << "no FINISHED event";
    return events;
}

// Reduces events to their order alone, so one comparison shows a missing, extra or misplaced event
// before the fields are looked at.
std::vector<Kind> kinds_of(const std::vector<WorkerEvent>& events) {
    std::vector<Kind> kinds;
    for (const auto& e : events) kinds.push_back(e.kind);
    return kinds;
}

// Returns copies in the order they were sent, so entry i of the Progress list and entry i of the
// Success list belong to the same file when every file succeeds.
std::vector<WorkerEvent> of_kind(const std::vector<WorkerEvent>& events, Kind kind) {
    std::vector<WorkerEvent> found;
    for (const auto& e : events)
        if (e.kind == kind) found.push_back(e);
    return found;
}

// success + failure + skipped always equals the result events sent so far,
// and only the closing events carry time or the cancelled mark.
void expect_consistent(const std::vector<WorkerEvent>& events) {
    // Counts result events as the list is walked and compares each event with the count so far.
    // For START, PROGRESS, SUCCESS, PROGRESS, ERROR the three counters must add up to 0, 0, 1, 1,
    // 2, so a result event already includes its own file.
    int results = 0;
    for (const auto& e : events) {
        const bool is_result =
            e.kind == Kind::Success || e.kind == Kind::Error || e.kind == Kind::Skipped;
        if (is_result) ++results;
        EXPECT_EQ(e.success + e.failure + e.skipped, results) << to_value(e.kind);
        EXPECT_EQ(e.result.has_value(), is_result) << to_value(e.kind);
        // PROGRESS names a file but has no outcome yet, so it has a path and no result. START,
        // CANCELLED and FINISHED speak for the whole batch and have neither.
        EXPECT_EQ(e.path.has_value(), is_result || e.kind == Kind::Progress) << to_value(e.kind);
        if (e.kind != Kind::Cancelled && e.kind != Kind::Finished) {
            EXPECT_EQ(e.elapsed, 0.0) << to_value(e.kind);
            EXPECT_FALSE(e.cancelled) << to_value(e.kind);
        }
    }
    // front() and back() need at least one event. ASSERT leaves only this helper, so the calling
    // test still goes on after a failure here.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, Kind::Start);
    EXPECT_EQ(events.back().kind, Kind::Finished);
}

// Returns the text after the second " | " of each log line, so the varying leading fields do not
// matter: "x | y | START files=0" gives "START files=0". Lines with fewer than two separators are
// left out, and a later " | " stays part of the message.
std::vector<std::string> log_messages(const fs::path& log_dir) {
    std::vector<std::string> messages;
    const std::string text = read_text(log_dir / LOG_FILE_NAME);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // The file is compared by content on every platform, so the carriage return of a Windows
        // line end is dropped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto first = line.find(" | ");
        // When there is no first separator, first is npos and first + 3 wraps round to 2. The
        // search from there finds nothing either, since the whole line holds no separator, and the
        // line is left out.
        const auto second = line.find(" | ", first + 3);
        if (second != std::string::npos) messages.push_back(line.substr(second + 3));
        start = end + 1;
    }
    return messages;
}

// Each test gets its own folder, queue and flag, because gtest builds a new fixture object for
// every test. Inside one test they are shared by every worker that make() builds, so a test that
// loops must drain the queue in each round, and a flag once set stays set for later workers.
class WorkerTest : public testing::Test {
  protected:
    fs::path image(const std::string& relative, const std::string& format = "JPEG", int w = 64,
                   int h = 48) {
        // Tests write relative paths with "/". They are turned into native separators here because
        // the result is later compared with paths and log text that the worker produces.
        const fs::path path = dir / path_from_utf8(relative).make_preferred();
        fs::create_directories(path.parent_path());
        write_image(path, format, w, h);
        return path;
    }

    // Gives in/p1.jpg, in/p2.jpg and so on. The names count from 1 like the index in events and
    // hooks, so file 2 of a batch is p2.
    std::vector<fs::path> images(int count) {
        std::vector<fs::path> paths;
        for (int i = 1; i <= count; ++i)
            paths.push_back(image("in/p" + std::to_string(i) + ".jpg"));
        return paths;
    }

    // Builds a worker on the fixture's queue and flag, so a test can cancel through either
    // worker->cancel() or flag->set(). The number of jobs is left at its default, which depends on
    // the machine, so the event order these tests expect has to hold for any job count.
    std::unique_ptr<BatchWorker> make(std::vector<fs::path> paths,
                                      OutputFolderMode mode = OutputFolderMode::Converted,
                                      std::string custom = "", bool preserve = false) {
        BatchOptions options = batch_options(both_to_webp(), log_dir());
        options.output = {mode, std::move(custom), preserve};
        return std::make_unique<BatchWorker>(std::move(paths), std::move(options), queue, flag);
    }

    fs::path log_dir() const { return dir / "logs"; }

    TempDir dir;
    std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
    std::shared_ptr<CancelFlag> flag = std::make_shared<CancelFlag>();
};

// ------------------------------------------------------------ small pieces

TEST(CalculateProgress, ShareOfTotalClampedNotRounded) {
    struct Case {
        int completed, total;
        double expected;
    };
    // A total of zero or less gives 0 and so avoids the division. The ends are clamped: 7 of 5
    // would be 140 and becomes 100, -1 of 5 would be -20 and becomes 0.
    const Case cases[] = {
        {0, 0, 0.0},
        {3, 0, 0.0},
        {1, -2, 0.0},
        {0, 4, 0.0},
        {1, 4, 25.0},
        {2, 5, 40.0},
        {4, 4, 100.0},
        {1, 3, 1.0 / 3.0 * 100.0},
        {2, 3, 2.0 / 3.0 * 100.0},
        {7, 5, 100.0},
        {-1, 5, 0.0},
    };
    // The doubles are compared exactly, so the expected thirds are written as a division followed
    // by a multiplication. Another order of operations, such as 100.0 / 3.0, may differ in the
    // last bit.
    for (const auto& c : cases)
        EXPECT_EQ(calculate_progress(c.completed, c.total), c.expected)
            << c.completed << "/" << c.total;
    EXPECT_NE(calculate_progress(1, 3), 33.33);
}

TEST(EventQueue, FirstInFirstOutAndNeverWaits) {
    // An empty queue answers try_get with an empty optional, both before the first put and after
    // the last event is taken. The polling helpers above depend on this.
    EventQueue queue;
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.try_get().has_value());
    for (int i = 1; i <= 3; ++i) queue.put(WorkerEvent{.kind = Kind::Progress, .index = i});
    EXPECT_FALSE(queue.empty());
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(queue.try_get()->index, i);
    EXPECT_FALSE(queue.try_get().has_value());
}

TEST(WorkerEventType, ValuesAreTheMemberNames) {
    EXPECT_EQ(to_value(Kind::Start), "START");
    EXPECT_EQ(to_value(Kind::Progress), "PROGRESS");
    EXPECT_EQ(to_value(Kind::Success), "SUCCESS");
    EXPECT_EQ(to_value(Kind::Error), "ERROR");
    EXPECT_EQ(to_value(Kind::Skipped), "SKIPPED");
    EXPECT_EQ(to_value(Kind::Cancelled), "CANCELLED");
    EXPECT_EQ(to_value(Kind::Finished), "FINISHED");
}

TEST(CommonInputRoot, DeepestCommonParentFolder) {
    struct Case {
        std::vector<fs::path> paths;
        std::optional<fs::path> expected;
    };
#ifdef _WIN32
    const Case cases[] = {
        {{}, std::nullopt},
        {{"C:\\photos\\a.jpg"}, fs::path("C:\\photos")},
        {{"C:\\photos\\2023\\a.jpg", "C:\\photos\\2024\\trip\\b.png"}, fs::path("C:\\photos")},
        // Compared as Windows compares paths; the text is the first folder's.
        {{"C:\\Photos\\x\\a.jpg", "c:\\PHOTOS\\y\\b.jpg"}, fs::path("C:\\Photos")},
        {{"C:\\a\\x.jpg", "C:\\b\\y.jpg"}, fs::path("C:\\")},
        {{"C:\\photos\\a.jpg", "D:\\photos\\b.jpg"}, std::nullopt},
    };
#else
    const Case cases[] = {
        {{}, std::nullopt},
        {{"/photos/a.jpg"}, fs::path("/photos")},
        {{"/photos/a.jpg", "/photos/b.png"}, fs::path("/photos")},
        {{"/photos/2023/a.jpg", "/photos/2024/trip/b.png"}, fs::path("/photos")},
        {{"/photos/2024/trip/b.png", "/photos/2024/c.jpg"}, fs::path("/photos/2024")},
        // Whole components, not text prefixes.
        {{"/photos/ab/x.jpg", "/photos/abc/y.jpg"}, fs::path("/photos")},
        // Case matters on this platform.
        {{"/Photos/x.jpg", "/photos/y.jpg"}, fs::path("/")},
        {{"/a/x.jpg", "/b/y.jpg"}, fs::path("/")},
    };
#endif
    for (const auto& c : cases) {
        const auto root = common_input_root(c.paths);
        // ASSERT for presence, so that a missing root ends the test with a message.
        ASSERT_EQ(root.has_value(), c.expected.has_value()) << c.paths.size();
        if (root) {
            // native() compares the stored text, including the kind of separator and the case of
            // letters. Comparing the paths themselves would accept a root that is spelled with
            // other separators on Windows.
            EXPECT_EQ(root->native(), c.expected->native());
        }
    }
}

// ------------------------------------------------------------ whole batches

TEST_F(WorkerTest, EmptyBatchSendsStartAndFinishedEvenWhenCancelledBeforehand) {
    // The uncancelled round has to come first. Both rounds share the fixture's flag, and after
    // cancel() it would still be set for the next worker.
    for (const bool cancel_first : {false, true}) {
        auto worker = make({});
        if (cancel_first) worker->cancel();
        // run() is called directly and does the batch on this thread, with no start() and no
        // waiting.
        worker->run();
        const auto events = drain(*queue);
        // Compares whole events, so each field that is not named must have its default value,
        // cancelled = false among them. The elapsed time cannot be predicted and is taken from the
        // event itself, which leaves it out of the comparison.
        EXPECT_EQ(events, (std::vector<WorkerEvent>{WorkerEvent{.kind = Kind::Start},
                                                    WorkerEvent{.kind = Kind::Finished,
                                                                .elapsed = events.back().elapsed}}))
            << "cancel first: " << cancel_first;
        EXPECT_GE(events.back().elapsed, 0.0);
        EXPECT_FALSE(worker->input_root().has_value());
    }
    const auto messages = log_messages(log_dir());
    // Both rounds write to the same log and the second one appends: START and FINISHED twice make
    // four messages.
    ASSERT_EQ(messages.size(), 4u);
    // rfind with position 0 can only match at the start, so this is a test for a prefix. The
    // settings text that follows is checked in full in another test.
    EXPECT_EQ(messages[0].rfind("START files=0 settings=ConversionSettings(", 0), 0u);
    EXPECT_EQ(
        messages[1].rfind("FINISHED success=0 failure=0 skipped=0 cancelled=False elapsed=", 0),
        0u);
    // The cancelled round also reports cancelled=False: with no files there was nothing left for
    // the cancel to stop.
    EXPECT_EQ(messages[3].rfind("FINISHED success=0 failure=0 skipped=0 cancelled=False", 0), 0u);
}

TEST_F(WorkerTest, FourFilesAllSucceedWithExactPercents) {
    const auto paths = images(4);
    auto worker = make(paths);
    worker->run();
    const auto events = drain(*queue);
    expect_consistent(events);

    EXPECT_EQ(kinds_of(events),
              (std::vector<Kind>{Kind::Start, Kind::Progress, Kind::Success, Kind::Progress,
                                 Kind::Success, Kind::Progress, Kind::Success, Kind::Progress,
                                 Kind::Success, Kind::Finished}));
    // START knows only the total. Index, counters, percent and path must still be at their
    // defaults.
    EXPECT_EQ(events.front(), (WorkerEvent{.kind = Kind::Start, .total = 4}));

    const auto progress = of_kind(events, Kind::Progress);
    const auto success = of_kind(events, Kind::Success);
    // PROGRESS is sent before its file is converted and counts only the files already done, while
    // SUCCESS counts its own file too. File 3 of 4 therefore begins at 50 and ends at 75, and the
    // percent after one file equals the percent before the next.
    const double before[] = {0.0, 25.0, 50.0, 75.0};
    const double after[] = {25.0, 50.0, 75.0, 100.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(progress[i].index, i + 1);
        EXPECT_EQ(progress[i].total, 4);
        EXPECT_EQ(progress[i].path, paths[i]);
        EXPECT_EQ(progress[i].success, i);
        EXPECT_EQ(progress[i].percent, before[i]);
        EXPECT_EQ(success[i].index, i + 1);
        EXPECT_EQ(success[i].path, paths[i]);
        EXPECT_EQ(success[i].success, i + 1);
        EXPECT_EQ(success[i].percent, after[i]);
        EXPECT_EQ(success[i].result->status, ProcessingStatus::Done);
    }
    const WorkerEvent& finished = events.back();
    EXPECT_EQ(finished.index, 4);
    EXPECT_EQ(finished.total, 4);
    EXPECT_EQ(finished.success, 4);
    EXPECT_EQ(finished.percent, 100.0);
    EXPECT_FALSE(finished.cancelled);
    EXPECT_FALSE(finished.path.has_value());
}

TEST_F(WorkerTest, ThreeFilesGiveUnroundedThirds) {
    auto worker = make(images(3));
    worker->run();
    const auto events = drain(*queue);
    expect_consistent(events);
    const auto progress = of_kind(events, Kind::Progress);
    const auto success = of_kind(events, Kind::Success);
    ASSERT_EQ(progress.size(), 3u);
    ASSERT_EQ(success.size(), 3u);
    // PROGRESS for file 2 has one finished file behind it, so it shows one third, the same value
    // that SUCCESS for file 1 carried.
    EXPECT_EQ(progress[1].percent, 1.0 / 3.0 * 100.0);
    EXPECT_EQ(progress[2].percent, 2.0 / 3.0 * 100.0);
    EXPECT_EQ(success[0].percent, 1.0 / 3.0 * 100.0);
    EXPECT_EQ(success[1].percent, 2.0 / 3.0 * 100.0);
    EXPECT_EQ(success[2].percent, 100.0);
}

TEST_F(WorkerTest, SuccessfulResultCarriesEveryFactAndTheLogLine) {
    // Wider than the default box, so the result must show two different resolutions: 1920 / 3000 =
    // 0.64, and 1500 * 0.64 = 960.
    const fs::path source = image("in/wide.jpg", "JPEG", 3000, 1500);
    auto worker = make({source});
    worker->run();
    const auto events = drain(*queue);
    const auto success = of_kind(events, Kind::Success);
    ASSERT_EQ(success.size(), 1u) << success.size();
    const ConversionResult& r = *success[0].result;

    const fs::path expected_output = dir / "in" / "converted" / "wide.webp";
    EXPECT_EQ(r.input_path, source);
    EXPECT_EQ(r.output_path, expected_output);
    EXPECT_EQ(r.status, ProcessingStatus::Done);
    EXPECT_EQ(r.original_format, OutputFormat::Jpg);
    EXPECT_EQ(r.output_format, OutputFormat::Webp);
    EXPECT_EQ(r.original_resolution, (PixelSize{3000, 1500}));
    EXPECT_EQ(r.output_resolution, (PixelSize{1920, 960}));
    EXPECT_EQ(r.applied_quality, 85);
    EXPECT_EQ(r.original_size, static_cast<std::int64_t>(fs::file_size(source)));
    EXPECT_EQ(r.output_size, static_cast<std::int64_t>(fs::file_size(expected_output)));
    ASSERT_TRUE(r.reduction_rate.has_value());
    // Worked out again from the two sizes: an output of 250 bytes from a source of 1000 gives (1 -
    // 0.25) * 100 = 75. The cast keeps the division from being done in whole numbers.
    EXPECT_DOUBLE_EQ(*r.reduction_rate,
                     (1.0 - static_cast<double>(r.output_size) / r.original_size) * 100.0);
    EXPECT_EQ(r.error_message, "");

    // The file is decoded again, so the format and width are those of the bytes on disk and not
    // only what the result claims.
    const auto written = decode_image(read_file(expected_output));
    EXPECT_EQ(written->format_name(), "WEBP");
    EXPECT_EQ(written->width(), 1920);
    // No partial file may be left beside the finished output, where a user would take it for a
    // second image.
    EXPECT_FALSE(fs::exists(dir / "in" / "converted" / "wide.partial.webp"));

    const auto messages = log_messages(log_dir());
    ASSERT_EQ(messages.size(), 3u);
    // The settings are logged as to_text gives them, so the expected line is built with the same
    // function and follows any new setting.
    EXPECT_EQ(messages[0], "START files=1 settings=" + to_text(both_to_webp()));
    EXPECT_EQ(messages[1], "SUCCESS " + path_text(source) + " -> " + path_text(expected_output));
    EXPECT_EQ(
        messages[2].rfind("FINISHED success=1 failure=0 skipped=0 cancelled=False elapsed=", 0),
        0u);
}

TEST_F(WorkerTest, SkipLargerLeavesOutOnlyTheOutputsThatWouldGrow) {
    write_file(dir / "in" / "flat.png", stored_flat_png());
    // dot.png has a folder of its own. Its "converted" folder could then come only from its own
    // output, which is what lets the end of this test show that a skipped file creates no folder.
    write_file(dir / "in" / "tiny" / "dot.png", tiny_png());
    const std::vector<fs::path> paths = {dir / "in" / "flat.png", dir / "in" / "tiny" / "dot.png"};
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skip larger" : "write all");
        // Clears the outputs of the round before. Otherwise the existence checks could be met by
        // old files, and new outputs would get other names because the first choice is taken.
        fs::remove_all(dir / "in" / "converted");
        fs::remove_all(dir / "in" / "tiny" / "converted");
        // One log folder for each round, so the message count is four each time and does not grow
        // with the appended lines of the first round.
        const fs::path logs = dir / (skip ? "logs-skip" : "logs-all");
        BatchOptions options = batch_options(both_to_webp(), logs);
        options.skip_larger = skip;
        BatchWorker worker(paths, options, queue, flag);
        worker.run();
        const auto events = drain(*queue);
        expect_consistent(events);
        EXPECT_EQ(kinds_of(events),
                  (std::vector<Kind>{Kind::Start, Kind::Progress, Kind::Success, Kind::Progress,
                                     skip ? Kind::Skipped : Kind::Success, Kind::Finished}));
        EXPECT_TRUE(fs::exists(dir / "in" / "converted" / "flat.webp"));
        const fs::path dot_output = dir / "in" / "tiny" / "converted" / "dot.webp";
        const auto messages = log_messages(logs);
        ASSERT_EQ(messages.size(), 4u);
        if (!skip) {
            // The fixture really grows: without the rule it is written larger.
            ASSERT_TRUE(fs::exists(dot_output));
            EXPECT_GT(fs::file_size(dot_output), fs::file_size(paths[1]));
            continue;
        }
        // Events 0 to 3 are START, PROGRESS, SUCCESS and PROGRESS, so the outcome of the second
        // file is event 4.
        const WorkerEvent& skipped = events[4];
        EXPECT_EQ(skipped.index, 2);
        EXPECT_EQ(skipped.path, paths[1]);
        EXPECT_EQ(skipped.skipped, 1);
        EXPECT_EQ(skipped.success, 1);
        // A skipped file counts as completed: one success and one skip make 2 of 2, so the bar
        // still reaches 100.
        EXPECT_EQ(skipped.percent, 100.0);
        ASSERT_TRUE(skipped.result.has_value());
        EXPECT_EQ(skipped.result->status, ProcessingStatus::Skipped);
        EXPECT_FALSE(skipped.result->output_path.has_value());
        EXPECT_EQ(skipped.result->output_size, 0);
        EXPECT_EQ(skipped.result->original_size,
                  static_cast<std::int64_t>(fs::file_size(paths[1])));
        EXPECT_NE(skipped.result->error_message.find("larger than the source"), std::string::npos)
            << skipped.result->error_message;
        const WorkerEvent& finished = events.back();
        EXPECT_EQ(finished.success, 1);
        EXPECT_EQ(finished.skipped, 1);
        EXPECT_EQ(finished.failure, 0);
        // Nothing written for it, not even its output folder.
        EXPECT_FALSE(fs::exists(dot_output.parent_path()));
        EXPECT_EQ(messages[2], "SKIPPED " + path_text(paths[1]));
        EXPECT_EQ(messages[3].rfind("FINISHED success=1 failure=0 skipped=1 cancelled=False", 0),
                  0u);
    }
}

// ------------------------------------------------------------ cancelling

TEST_F(WorkerTest, CancelBeforeStartSendsNoProgress) {
    auto worker = make(images(3));
    // The flag is set before the thread exists. The worker must find it before it takes the first
    // file, and start() must not clear it.
    worker->cancel();
    worker->cancel();  // any number of times
    worker->start();
    const auto events = wait_for_finished(*queue);
    expect_consistent(events);
    ASSERT_EQ(kinds_of(events), (std::vector<Kind>{Kind::Start, Kind::Cancelled, Kind::Finished}));
    EXPECT_EQ(events[1].index, 0);
    EXPECT_EQ(events[1].total, 3);
    EXPECT_EQ(events[1].percent, 0.0);
    EXPECT_TRUE(events[1].cancelled);
    EXPECT_EQ(events[2].index, 0);
    EXPECT_TRUE(events[2].cancelled);
    // Both closing events carry the same time, so a display that reads either one shows the same
    // duration.
    EXPECT_EQ(events[2].elapsed, events[1].elapsed);
    EXPECT_FALSE(fs::exists(dir / "in" / "converted"));

    // The log is read as soon as FINISHED has been taken from the queue. The check therefore also
    // needs the last log line to be written before that event is sent.
    const auto messages = log_messages(log_dir());
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], "CANCELLED completed=0 total=3");
    EXPECT_EQ(
        messages[2].rfind("FINISHED success=0 failure=0 skipped=0 cancelled=True elapsed=", 0), 0u);
}

TEST_F(WorkerTest, CancelDuringFileTwoOfFiveFinishesThatFileThenStops) {
    const auto paths = images(5);
    auto worker = make(paths);
    worker->set_file_hook([this](Stage stage, int index) {
        // By the time the hook runs, file 2 has already begun its turn, so the cancel takes effect
        // only before file 3. A file that has begun is finished and reported as usual.
        if (stage == Stage::BeforeConvert && index == 2) flag->set();
    });
    worker->start();
    const auto events = wait_for_finished(*queue);
    expect_consistent(events);

    ASSERT_EQ(kinds_of(events),
              (std::vector<Kind>{Kind::Start, Kind::Progress, Kind::Success, Kind::Progress,
                                 Kind::Success, Kind::Cancelled, Kind::Finished}));
    EXPECT_EQ(events[4].index, 2);
    EXPECT_EQ(events[4].result->status, ProcessingStatus::Done);
    const WorkerEvent& cancelled = events[5];
    EXPECT_EQ(cancelled.index, 2);
    EXPECT_EQ(cancelled.total, 5);
    // Two of five files are done, 2 / 5 * 100 = 40. The percent stays at the true share and does
    // not jump to 100 because the batch ended.
    EXPECT_EQ(cancelled.percent, 40.0);
    EXPECT_EQ(cancelled.success, 2);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_GE(cancelled.elapsed, 0.0);
    const WorkerEvent& finished = events[6];
    EXPECT_EQ(finished.index, 2);
    EXPECT_EQ(finished.total, 5);
    EXPECT_EQ(finished.percent, 40.0);
    EXPECT_TRUE(finished.cancelled);

    EXPECT_TRUE(fs::exists(dir / "in" / "converted" / "p2.webp"));
    EXPECT_FALSE(fs::exists(dir / "in" / "converted" / "p3.webp"));

    const auto messages = log_messages(log_dir());
    // START, two SUCCESS lines, CANCELLED and FINISHED. PROGRESS events leave no line in the log.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[3], "CANCELLED completed=2 total=5");
    EXPECT_EQ(
        messages[4].rfind("FINISHED success=2 failure=0 skipped=0 cancelled=True elapsed=", 0), 0u);
}

TEST_F(WorkerTest, CancelDuringTheLastFileIsNoCancel) {
    const auto paths = images(3);
    auto worker = make(paths);
    // The hook uses a plain pointer because the unique_ptr stays with the test. The pointer
    // remains good, since the worker lives until the end of the test and the test waits for
    // FINISHED first.
    BatchWorker* raw = worker.get();
    worker->set_file_hook([raw](Stage stage, int index) {
        // The cancel arrives after the last conversion, when no file is left to stop. The batch
        // then counts as complete, although the flag itself stays set.
        if (stage == Stage::AfterConvert && index == 3) raw->cancel();
    });
    worker->start();
    const auto events = wait_for_finished(*queue);
    expect_consistent(events);
    EXPECT_TRUE(of_kind(events, Kind::Cancelled).empty());
    EXPECT_EQ(of_kind(events, Kind::Success).size(), 3u);
    EXPECT_EQ(events.back().index, 3);
    EXPECT_FALSE(events.back().cancelled);
    EXPECT_EQ(events.back().percent, 100.0);
    EXPECT_TRUE(flag->is_set()) << "the worker's cancel() sets the given flag";
}

// ------------------------------------------------------------ failures

TEST_F(WorkerTest, FileDeletedBeforeItsTurnFailsWithTheFileSystemText) {
    const auto paths = images(3);
    auto worker = make(paths);
    // The file is removed after the worker has been built, so its path was accepted and resolved
    // while the file still existed. The failure must come at the file's turn and must not stop
    // file 3.
    fs::remove(paths[1]);
    worker->run();
    const auto events = drain(*queue);
    expect_consistent(events);

    EXPECT_EQ(kinds_of(events),
              (std::vector<Kind>{Kind::Start, Kind::Progress, Kind::Success, Kind::Progress,
                                 Kind::Error, Kind::Progress, Kind::Success, Kind::Finished}));
    const auto errors = of_kind(events, Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    const ConversionResult& r = *errors[0].result;
    // The same kind of failure is caused here on purpose to get the system's own wording. The
    // expected text then follows the platform and its language and is not fixed in the test.
    std::error_code not_found;
    (void)fs::file_size(paths[1], not_found);
    ASSERT_TRUE(not_found);
    EXPECT_EQ(r.status, ProcessingStatus::Failed);
    EXPECT_NE(r.error_message.find(not_found.message()), std::string::npos) << r.error_message;
    EXPECT_NE(r.error_message.find(path_text(paths[1])), std::string::npos) << r.error_message;
    // Nothing of the file could be read, so the size stays 0 and the format stays unset.
    EXPECT_EQ(r.original_size, 0);
    EXPECT_FALSE(r.original_format.has_value());
    EXPECT_EQ(events.back().success, 2);
    EXPECT_EQ(events.back().failure, 1);
    EXPECT_TRUE(fs::exists(dir / "in" / "converted" / "p3.webp"));

    const auto messages = log_messages(log_dir());
    // Message 0 is START and message 1 is the success of p1, so the error of p2 is message 2. It
    // repeats the event's error text word for word.
    EXPECT_EQ(messages.at(2), "ERROR " + path_text(paths[1]) + " - " + r.error_message);
}

TEST_F(WorkerTest, UnreadableFilesFailWithTheLoaderTextAndTheBatchGoesOn) {
    struct Case {
        const char* name;  // fixture named after the fault it shows
        std::string bytes;
        std::string expected_prefix;  // followed by the resolved path, or exact
        bool path_follows;
    };
    std::string jpeg_bytes;
    {
        // These are the bytes of a real JPEG. The .psd case can therefore fail only because of its
        // extension, as the content would decode.
        const auto bytes = test::encode_as(*test::make_gradient(PixelLayout::Rgb, 8, 8), "JPEG");
        jpeg_bytes.assign(bytes.begin(), bytes.end());
    }
    const Case cases[] = {
        {"zero_byte.jpg", "", "Cannot identify image file: ", true},
        {"text_with_jpg_extension.jpg", "hello, not an image",
         "Cannot identify image file: ", true},
        {"jpeg_with_psd_extension.psd", jpeg_bytes, "Unsupported image extension: .psd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_dir;
        // The "sub" folder has to exist for the path "sub/../sub/name" used below to lead to the
        // file.
        write_file(case_dir / "sub" / c.name, c.bytes);
        const fs::path good = case_dir / "good.png";
        write_image(good, "PNG", 20, 10);
        auto case_queue = std::make_shared<EventQueue>();
        // An unresolved spelling: the message names the resolved path.
        BatchWorker worker({case_dir / "sub" / ".." / "sub" / c.name, good},
                           batch_options(both_to_webp(), case_dir / "logs"), case_queue);
        worker.run();
        const auto events = drain(*case_queue);
        expect_consistent(events);
        const auto errors = of_kind(events, Kind::Error);
        ASSERT_EQ(errors.size(), 1u);
        const ConversionResult& r = *errors[0].result;
        const fs::path resolved = case_dir / "sub" / c.name;
        EXPECT_EQ(errors[0].path, resolved);
        // Compares the full text, not just a prefix. Where path_follows is false, nothing may come
        // after the expected text.
        EXPECT_EQ(r.error_message,
                  c.expected_prefix + (c.path_follows ? path_text(resolved) : std::string()));
        // Unlike a deleted file, an unreadable one still reports its size: the text case has 19
        // bytes although no image came out of it.
        EXPECT_EQ(r.original_size, static_cast<std::int64_t>(c.bytes.size()));
        EXPECT_FALSE(r.output_format.has_value());
        EXPECT_EQ(of_kind(events, Kind::Success).size(), 1u) << "the next file is converted";
    }
}

TEST_F(WorkerTest, SaveFailureKeepsTheSourceFactsOnlyAndTheBatchGoesOn) {
    // The two sources are in separate folders, so the obstacle placed in one cannot affect where
    // the other one is written.
    const fs::path blocked = image("blocked/a.png", "PNG", 40, 30);
    const fs::path fine = image("fine/b.jpg");
    // A file where the "converted" folder should go: no permission trick, so
    // it fails for every user.
    write_file(dir / "blocked" / "converted", "not a folder");

    auto worker = make({blocked, fine});
    worker->run();
    const auto events = drain(*queue);
    expect_consistent(events);
    EXPECT_EQ(kinds_of(events), (std::vector<Kind>{Kind::Start, Kind::Progress, Kind::Error,
                                                   Kind::Progress, Kind::Success, Kind::Finished}));

    const ConversionResult& r = *events[2].result;
    EXPECT_EQ(r.status, ProcessingStatus::Failed);
    EXPECT_FALSE(r.error_message.empty());
    // What was learned from the source before the save is kept: size, format and resolution. All
    // fields about the output stay unset or 0, because no output exists to which they could refer.
    EXPECT_EQ(r.original_size, static_cast<std::int64_t>(fs::file_size(blocked)));
    EXPECT_EQ(r.original_format, OutputFormat::Png);
    EXPECT_EQ(r.original_resolution, (PixelSize{40, 30}));
    EXPECT_FALSE(r.output_format.has_value());
    EXPECT_FALSE(r.output_resolution.has_value());
    EXPECT_FALSE(r.applied_quality.has_value());
    EXPECT_FALSE(r.output_path.has_value());
    EXPECT_EQ(r.output_size, 0);
    EXPECT_FALSE(r.reduction_rate.has_value());
    // The file that stood in the way must come through unchanged. The worker may not replace it to
    // make room for its folder.
    EXPECT_EQ(read_text(dir / "blocked" / "converted"), "not a folder");
    EXPECT_TRUE(fs::exists(dir / "fine" / "converted" / "b.webp"));
}

TEST_F(WorkerTest, LogThatCannotBeOpenedMeansNoWorkerAndNoEvent) {
    write_file(dir / "logs", "a file where the log folder should go");
    // The constructor opens the log, so the failure shows up at the caller as an exception and no
    // thread or event is involved. A caller has to be ready for IoError when it builds a worker.
    EXPECT_THROW(
        BatchWorker({image("in/a.jpg")}, batch_options(both_to_webp(), dir / "logs"), queue),
        IoError);
    EXPECT_TRUE(queue->empty());
}

#ifdef __linux__
TEST_F(WorkerTest, LogLinesThatCannotBeWrittenDoNotDisturbTheBatch) {
    ASSERT_TRUE(fs::exists("/dev/full")) << "Linux always has /dev/full";
    const fs::path full_log = dir / "full-log";
    fs::create_directories(full_log);
    // /dev/full can be opened but every write to it fails with "no space left on device". Through
    // the link the worker gets a log that opens normally, so the constructor succeeds and only the
    // later writes fail.
    fs::create_symlink("/dev/full", full_log / LOG_FILE_NAME);
    BatchWorker worker({image("in/a.jpg")}, batch_options(both_to_webp(), full_log), queue);
    worker.run();
    const auto events = drain(*queue);
    expect_consistent(events);
    EXPECT_EQ(events.back().success, 1);
}
#endif

// ------------------------------------------------------------ names and layouts

TEST_F(WorkerTest, SamePathTwiceIsConvertedTwiceUnderAFreeName) {
    const fs::path source = image("in/a.jpg");
    // The "." makes the second spelling differ as text. The worker resolves both to the same path
    // but does not remove duplicates, so the batch has two files.
    auto worker = make({source, dir / "in" / "." / "a.jpg"});
    EXPECT_EQ(worker->paths(), (std::vector<fs::path>{source, source})) << "resolved, kept twice";
    worker->run();
    const auto success = of_kind(drain(*queue), Kind::Success);
    ASSERT_EQ(success.size(), 2u);
    EXPECT_EQ(success[0].result->output_path, dir / "in" / "converted" / "a.webp");
    // When the second conversion picks its name, a.webp is already there from the first, so it
    // gets the suffix _1 and nothing is overwritten.
    EXPECT_EQ(success[1].result->output_path, dir / "in" / "converted" / "a_1.webp");
}

TEST_F(WorkerTest, ThreeOutputLayouts) {
    // The sources lie at different depths, in/2023 and in/2024/trip. Their deepest common folder
    // is "in", and the mirrored layout keeps what comes below it.
    const fs::path a = image("in/2023/a.jpg");
    const fs::path b = image("in/2024/trip/b.png", "PNG");
    const std::string out = path_text(dir / "out");
    struct Case {
        const char* name;
        OutputFolderMode mode;
        bool preserve;
        fs::path expected_a, expected_b;
    };
    // For the mirrored case, b.png lies at 2024/trip below the common root "in", so it goes to
    // out/mirrored/2024/trip/b.webp. The flat case drops those folders, and the converted mode
    // puts the output beside each source whatever preserve says.
    const Case cases[] = {
        {"converted mode ignores preserve", OutputFolderMode::Converted, true,
         dir / "in" / "2023" / "converted" / "a.webp",
         dir / "in" / "2024" / "trip" / "converted" / "b.webp"},
        {"custom, flat", OutputFolderMode::Custom, false, dir / "out" / "flat" / "a.webp",
         dir / "out" / "flat" / "b.webp"},
        {"custom, mirrored", OutputFolderMode::Custom, true,
         dir / "out" / "mirrored" / "2023" / "a.webp",
         dir / "out" / "mirrored" / "2024" / "trip" / "b.webp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each custom case writes to its own folder. In a shared one, names taken by an earlier
        // case could change the expected names of the next.
        const std::string custom =
            c.mode == OutputFolderMode::Custom ? out + (c.preserve ? "/mirrored" : "/flat") : "";
        auto worker = make({a, b}, c.mode, custom, c.preserve);
        // The input root depends only on the sources, so it is the same in all three layouts, even
        // where it is not needed for the output path.
        EXPECT_EQ(worker->input_root(), dir / "in");
        worker->run();
        const auto success = of_kind(drain(*queue), Kind::Success);
        ASSERT_EQ(success.size(), 2u);
        // As text too: the folder typed with "/" gives native names on Windows.
        EXPECT_EQ(path_text(success[0].result->output_path.value()), path_text(c.expected_a));
        EXPECT_EQ(path_text(success[1].result->output_path.value()), path_text(c.expected_b));
        EXPECT_TRUE(fs::is_regular_file(c.expected_a));
        EXPECT_TRUE(fs::is_regular_file(c.expected_b));
    }
}

TEST_F(WorkerTest, MirroredLayoutWithSourcesInOneFolderWritesDirectlyIntoTheCustomFolder) {
    const fs::path a = image("in/x/a.jpg");
    const fs::path b = image("in/x/b.jpg");
    // Both sources are directly in in/x, so that folder is itself the common root and nothing is
    // left to mirror. The output is out/a.webp and not out/x/a.webp.
    auto worker = make({a, b}, OutputFolderMode::Custom, path_text(dir / "out"), true);
    worker->run();
    const auto success = of_kind(drain(*queue), Kind::Success);
    ASSERT_EQ(success.size(), 2u);
    EXPECT_EQ(success[0].result->output_path, dir / "out" / "a.webp");
    EXPECT_EQ(success[1].result->output_path, dir / "out" / "b.webp");
}

// ------------------------------------------------------------ several jobs

// What a batch leaves behind that anyone could observe: the events (time
// aside), every file below the folder, and the log's messages (time aside).
struct Observed {
    std::vector<WorkerEvent> events;
    // Keyed by the path relative to the batch's folder, so the entries of two runs in different
    // temporary folders can be compared.
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::vector<std::string> log;
};

// Cuts the message at " elapsed=", the last field of a FINISHED line, so "FINISHED success=2
// elapsed=0.1" becomes "FINISHED success=2". A message without that field is returned whole.
std::string without_elapsed(std::string message) {
    const auto at = message.find(" elapsed=");
    return at == std::string::npos ? message : message.substr(0, at);
}

// One batch scenario: its files, and what happens at a file's turn.
struct JobsCase {
    // Also used as the test's name in gtest, so it must be unique in the table and may hold only
    // letters, digits and underscores.
    const char* name;
    // Creates the inputs below `dir` and gives the batch's paths.
    std::function<std::vector<fs::path>(const fs::path& dir)> setup;
    // Runs on the worker thread around each file (may be empty).
    std::function<void(const fs::path& dir, Stage stage, int index, CancelFlag& flag)> hook = {};
    ResolutionPreset preset = ResolutionPreset::Fhd;
    std::uint64_t memory_budget = DEFAULT_MEMORY_BUDGET;
    bool skip_larger = false;
};

// gtest finds this overload through the namespace of JobsCase and prints the case's name. Without
// it a failure would show the raw bytes of the struct.
void PrintTo(const JobsCase& c, std::ostream* os) { *os << c.name; }

// Runs one scenario from nothing and returns what it left behind. Folder, queue and flag are new
// for each call, so a cancel or an output of one run cannot reach the next, and differences
// between two calls come from the number of jobs.
Observed run_with_jobs(const JobsCase& c, int jobs) {
    TempDir dir;
    // setup runs for every call because hooks may delete or rewrite the inputs. The order of the
    // returned paths is the order of the batch.
    const std::vector<fs::path> paths = c.setup(dir.path());
    ConversionSettings settings = both_to_webp();
    settings.resolution.preset = c.preset;
    auto queue = std::make_shared<EventQueue>();
    auto flag = std::make_shared<CancelFlag>();
    BatchOptions options = batch_options(settings, dir.path() / "logs");
    options.jobs = jobs;
    options.memory_budget = c.memory_budget;
    options.skip_larger = c.skip_larger;
    BatchWorker worker(paths, options, queue, flag);
    if (c.hook) {
        const fs::path root = dir.path();
        // The hook has to be in place before start(). It holds its own copies of the folder path
        // and the flag pointer, while the case itself is taken by reference because it outlives
        // the batch.
        worker.set_file_hook(
            [&c, root, flag](Stage stage, int index) { c.hook(root, stage, index, *flag); });
    }
    worker.start();
    Observed seen;
    seen.events = wait_for_finished(*queue);
    // Paths differ between the two runs only by the temporary folder.
    const std::string root_text = path_text(dir.path());
    // Replaces each occurrence of the folder, since an error text may hold a path in its middle or
    // more than once: "<root>/in/a.jpg" becomes "<dir>/in/a.jpg". The search starts over after
    // each replacement and ends because the new text does not contain the folder.
    const auto relative = [&](std::string text) {
        for (auto at = text.find(root_text); at != std::string::npos; at = text.find(root_text))
            text.replace(at, root_text.size(), "<dir>");
        return text;
    };
    const auto relative_path = [&](const std::optional<fs::path>& p) -> std::optional<fs::path> {
        if (!p) return p;
        return fs::path(relative(path_text(*p)));
    };
    // Edits the events in place. Time and folder are the only things allowed to differ between two
    // runs, so only these are evened out and all other fields are compared as they were sent.
    for (WorkerEvent& e : seen.events) {
        e.elapsed = 0.0;
        e.path = relative_path(e.path);
        if (e.result) {
            e.result->input_path = *relative_path(e.result->input_path);
            e.result->output_path = relative_path(e.result->output_path);
            e.result->error_message = relative(e.result->error_message);
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        // The raw log file is left out because its lines hold the elapsed time. Its messages are
        // compared separately below. Sources stay in, so a run that changed one of its inputs
        // would be noticed as well.
        if (!entry.is_regular_file() || entry.path().parent_path() == dir.path() / "logs") continue;
        seen.files[path_text(entry.path().lexically_relative(dir.path()))] =
            read_file(entry.path());
    }
    for (const std::string& message : log_messages(dir.path() / "logs"))
        seen.log.push_back(relative(without_elapsed(message)));
    return seen;
}

std::vector<fs::path> write_all(const fs::path& dir,
                                const std::vector<std::pair<std::string, std::string>>& files,
                                int w = 64, int h = 48) {
    std::vector<fs::path> paths;
    for (const auto& [relative, format] : files) {
        const fs::path path = dir / relative;
        fs::create_directories(path.parent_path());
        // JPEG has no alpha channel, so it gets RGB pixels. The other formats get RGBA, which
        // takes the batch through both pixel layouts.
        write_image(path, format, w, h, format == "JPEG" ? PixelLayout::Rgb : PixelLayout::Rgba);
        paths.push_back(path);
    }
    return paths;
}

// Has no state of its own. Each run builds its own folder, and the class only connects the table
// of cases with the test.
class WorkerJobs : public testing::TestWithParam<JobsCase> {};

// Whatever the number of jobs, a batch is seen exactly as the one-at-a-time
// batch: the same events in the same order, the same files with the same
// bytes under the same names, and the same log.
TEST_P(WorkerJobs, FourJobsLookExactlyLikeOne) {
    const JobsCase& c = GetParam();
    const Observed one = run_with_jobs(c, 1);
    const Observed four = run_with_jobs(c, 4);
    // Only the first run is checked for consistency. The second must then equal it event by event,
    // so the same rules hold for it.
    expect_consistent(one.events);
    // ASSERT, because the loop below uses one index for both lists and needs them to have the same
    // length.
    ASSERT_EQ(kinds_of(four.events), kinds_of(one.events));
    for (std::size_t i = 0; i < one.events.size(); ++i)
        EXPECT_EQ(four.events[i], one.events[i])
            << "event " << i << " " << to_value(one.events[i].kind);
    EXPECT_EQ(four.log, one.log);
    // Equal counts, together with every name of the first run being found in the second, mean that
    // both runs wrote the same set of files.
    ASSERT_EQ(four.files.size(), one.files.size());
    for (const auto& [name, bytes] : one.files) {
        ASSERT_TRUE(four.files.contains(name)) << name;
        // Compares with == inside EXPECT_TRUE so that a failure prints the file's name and not two
        // whole images as lists of numbers.
        EXPECT_TRUE(four.files.at(name) == bytes) << name << " differs";
    }
}

// Each case has something that could come out differently when files are worked on side by side:
// names, failures, cancelling, sources that change, or memory. The fields are given by position,
// so an empty {} stands for "no hook" where a later field has to be set.
const JobsCase kJobsCases[] = {
    {"all_succeed_mixed_formats",
     [](const fs::path& d) {
         auto paths = write_all(d, {{"in/a.jpg", "JPEG"},
                                    {"in/b.png", "PNG"},
                                    {"in/c.webp", "WEBP"},
                                    {"in/sub/d.jpg", "JPEG"},
                                    {"in/e.jpg", "JPEG"}});
         // Large enough to be decoded at half scale for the HD box.
         const fs::path big = d / "in" / "big.jpg";
         // Half scale is 1700x950. This file also takes more work than the small ones around it.
         write_image(big, "JPEG", 3400, 1900);
         // The batch order becomes a, b, big, c, d, e. With four jobs the small files after the
         // big one can be ready first, but their events must still wait for its turn.
         paths.insert(paths.begin() + 2, big);
         return paths;
     },
     {},
     ResolutionPreset::Hd},
    {"duplicate_stems",
     [](const fs::path& d) {
         // All three want the name a.webp. The free names must be given out in batch order and not
         // in the order in which the conversions finish, otherwise a_1.webp would hold a different
         // image from run to run.
         return write_all(d, {{"in/a.jpg", "JPEG"}, {"in/a.png", "PNG"}, {"in/a.webp", "WEBP"}});
     }},
    {"unreadable_file_in_the_middle",
     [](const fs::path& d) {
         auto paths = write_all(d, {{"in/a.jpg", "JPEG"}, {"in/c.jpg", "JPEG"}});
         write_file(d / "in" / "b.jpg", std::string_view("not an image at all"));
         write_file(d / "in" / "empty.png", std::string_view(""));
         // The two inserts give the order a, b, empty, c: two failures in a row with a good file
         // on each side. The second position counts the file that was just inserted.
         paths.insert(paths.begin() + 1, d / "in" / "b.jpg");
         paths.insert(paths.begin() + 2, d / "in" / "empty.png");
         return paths;
     }},
    {"failed_save",
     [](const fs::path& d) {
         auto paths =
             write_all(d, {{"in/a.jpg", "JPEG"}, {"in/x/b.jpg", "JPEG"}, {"in/c.jpg", "JPEG"}});
         // Only in/x has the obstacle, so the second file fails while the first and third share a
         // "converted" folder that works.
         write_file(d / "in" / "x" / "converted", std::string_view("a file in the way"));
         return paths;
     }},
    {"cancel_before_file_three",
     [](const fs::path& d) {
         return write_all(d, {{"in/p1.jpg", "JPEG"},
                              {"in/p2.jpg", "JPEG"},
                              {"in/p3.jpg", "JPEG"},
                              {"in/p4.jpg", "JPEG"},
                              {"in/p5.jpg", "JPEG"}});
     },
     [](const fs::path&, Stage stage, int index, CancelFlag& flag) {
         // With one job, files 3 to 5 are never begun. With four, work on them may already be
         // under way when the flag is set, and it must leave no event, no file and no log line.
         if (stage == Stage::AfterConvert && index == 2) flag.set();
     }},
    {"same_path_twice",
     [](const fs::path& d) {
         auto paths = write_all(d, {{"in/a.jpg", "JPEG"}, {"in/b.png", "PNG"}});
         // The order is a, b, a, so the duplicates are not neighbours. The second "a" has to find
         // the name taken by the first, as in a batch that runs one file at a time.
         paths.push_back(paths[0]);
         return paths;
     }},
    {"source_deleted_before_its_turn",
     [](const fs::path& d) {
         return write_all(d, {{"in/p1.jpg", "JPEG"}, {"in/p2.jpg", "JPEG"}, {"in/p3.jpg", "JPEG"}});
     },
     [](const fs::path& d, Stage stage, int index, CancelFlag&) {
         // With one job, p3 is gone when its turn comes and fails. A run with four jobs may have
         // read it earlier, but must report the same failure and write no output for it.
         if (stage == Stage::AfterConvert && index == 1) fs::remove(d / "in" / "p3.jpg");
     }},
    {"source_rewritten_before_its_turn",
     [](const fs::path& d) {
         return write_all(d, {{"in/p1.jpg", "JPEG"}, {"in/p2.png", "PNG"}, {"in/p3.jpg", "JPEG"}});
     },
     [](const fs::path& d, Stage stage, int index, CancelFlag&) {
         if (stage == Stage::AfterConvert && index == 1) {
             // The source changes from 64x48 to 33x21 while the batch runs. The result and the
             // output must be those of the new image, so work done ahead on the old bytes cannot
             // be used.
             write_image(d / "in" / "p2.png", "PNG", 33, 21);
             // Here a readable source turns into one that cannot be decoded. The file must fail
             // even if a valid image was read from it earlier.
             write_file(d / "in" / "p3.jpg", std::string_view("now broken"));
         }
     }},
    {"output_name_taken_before_its_turn",
     [](const fs::path& d) {
         return write_all(d, {{"in/p1.jpg", "JPEG"}, {"in/p2.jpg", "JPEG"}});
     },
     [](const fs::path& d, Stage stage, int index, CancelFlag&) {
         if (stage == Stage::BeforeConvert && index == 1) {
             fs::create_directories(d / "in" / "converted");
             // The name is taken while file 1 has its turn, before p2 is saved. The output of p2
             // then needs another free name, and a name chosen ahead of time would overwrite this
             // file, whose bytes are part of the comparison.
             write_file(d / "in" / "converted" / "p2.webp", std::string_view("taken"));
         }
     }},
    {"skip_larger_between_written_files",
     [](const fs::path& d) {
         auto paths = write_all(d, {{"in/a.jpg", "JPEG"}, {"in/c.png", "PNG"}});
         write_file(d / "in" / "b.png", tiny_png());
         // The order is a, b, c with the tiny image in the middle, so the skip falls between two
         // files that are written and their counters and names must not shift.
         paths.insert(paths.begin() + 1, d / "in" / "b.png");
         return paths;
     },
     {},
     ResolutionPreset::Fhd,
     DEFAULT_MEMORY_BUDGET,
     true},
    {"memory_budget_of_one_byte_runs_files_alone",
     [](const fs::path& d) {
         // No file fits into a budget of one byte. The batch must still get through all four, so
         // the budget may hold back parallel work but never the last file standing; a worker that
         // waited for room would never send FINISHED.
         return write_all(d, {{"in/a.jpg", "JPEG"},
                              {"in/b.png", "PNG"},
                              {"in/c.webp", "WEBP"},
                              {"in/d.jpg", "JPEG"}});
     },
     {},
     ResolutionPreset::Fhd,
     1},
};

// Turns each entry of the table into a test of its own, named after the case, so a single scenario
// can be picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(Batches, WorkerJobs, testing::ValuesIn(kJobsCases),
                         [](const testing::TestParamInfo<JobsCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WorkerJobCount, DefaultIsOnePerCoreWithinTheCapAndAskingIsClamped) {
    // hardware_concurrency may return 0 when the number of cores is not known. The lower bound of
    // 1 in the clamp covers that.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    EXPECT_EQ(default_job_count(), std::clamp(cores, 1, MAX_JOBS));
    TempDir dir;
    const BatchOptions options = batch_options(both_to_webp(), dir.path() / "logs");
    // The worker is built but never started. Its options() already show the number of jobs it has
    // settled on, so the choice is made in the constructor.
    EXPECT_EQ(BatchWorker({}, options).options().jobs, default_job_count());
    // 0 is raised to 1, and 64 comes down to MAX_JOBS. The values between stay as asked, whatever
    // the number of cores.
    for (const auto& [asked, expected] :
         {std::pair{0, 1}, {1, 1}, {3, 3}, {4, 4}, {64, MAX_JOBS}}) {
        BatchOptions asking = options;
        asking.jobs = asked;
        EXPECT_EQ(BatchWorker({}, asking).options().jobs, expected) << asked;
    }
}

// ------------------------------------------------------------ the thread

TEST_F(WorkerTest, AliveFromStartUntilRunReturnsAndStartsOnce) {
    auto worker = make(images(2));
    std::promise<void> release;
    // A shared_future can be copied into the hook. The worker thread waits on it inside file 1,
    // which keeps the thread alive for as long as the checks below need.
    std::shared_future<void> gate = release.get_future().share();
    std::promise<std::string> name;
    worker->set_file_hook([&, gate](Stage stage, int index) {
        // Only the first call may pass, because a promise can be fulfilled only once and a second
        // set_value would throw on the worker thread.
        if (stage != Stage::BeforeConvert || index != 1) return;
#ifdef __linux__
        // Linux limits thread names to 15 characters and a terminating null, so 32 bytes are
        // enough. "TarnwickWorker" has 14 and is not cut.
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
#else
        // The name is not read from the system here. The promise is still fulfilled, because the
        // test waits for it to know that file 1 has begun.
        name.set_value("TarnwickWorker");
#endif
        gate.wait();
    });
    EXPECT_FALSE(worker->is_alive());
    EXPECT_FALSE(worker->was_started());
    worker->start();
    // Not a race: the thread cannot get past file 1 before release is set, so it is alive here
    // however fast it runs.
    EXPECT_TRUE(worker->is_alive());
    EXPECT_TRUE(worker->was_started());
    // get() blocks until the hook has run, so from here on the worker is known to be inside file
    // 1.
    EXPECT_EQ(name.get_future().get(), "TarnwickWorker");
    EXPECT_TRUE(worker->is_alive()) << "held inside file 1";
    EXPECT_THROW(worker->start(), std::logic_error);
    release.set_value();

    const auto events = wait_for_finished(*queue);
    expect_consistent(events);
    EXPECT_EQ(events.back().success, 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // FINISHED is sent from inside run(), so the thread may still be on its way out when the event
    // is taken. The loop gives it time to return.
    while (worker->is_alive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(worker->is_alive());
}

// A window's batch runs its threads below normal priority; a command-line
// batch keeps the priority it was started with.
TEST_F(WorkerTest, BackgroundPriorityOnlyWhenAsked) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background);
        // A new queue for each round keeps the events of the two batches apart. The worker takes
        // the queue when it is built, so this has to come first.
        queue = std::make_shared<EventQueue>();
        BatchOptions options = batch_options(both_to_webp(), log_dir());
        options.jobs = 1;
        options.background_priority = background;
        auto worker = std::make_unique<BatchWorker>(images(1), options, queue, flag);
        std::promise<bool> lowered;
        // The batch has one file, so BeforeConvert comes once and the promise is set once. The
        // question is asked inside the hook because the answer concerns the thread that calls it.
        worker->set_file_hook([&](Stage stage, int) {
            if (stage == Stage::BeforeConvert)
                lowered.set_value(current_thread_priority_is_lowered());
        });
        worker->start();
        EXPECT_EQ(lowered.get_future().get(), background);
        EXPECT_EQ(wait_for_finished(*queue).back().success, 1);
    }
    // The batches ran on threads of their own, so the test's thread must still have its normal
    // priority.
    EXPECT_FALSE(current_thread_priority_is_lowered());
}

TEST(ThreadPriority, LoweredOnceForTheCallingThreadOnly) {
    // Each variable starts with the opposite of what is expected, so a step that did not run would
    // fail the checks at the end.
    bool before = true, after_once = false, after_twice = false, started_thread = false;
    // Done on a thread that ends right after, because the lowered priority would otherwise stay
    // with the test's thread and affect the tests that follow.
    std::thread([&] {
        before = current_thread_priority_is_lowered();
        lower_current_thread_priority();
        after_once = current_thread_priority_is_lowered();
#ifdef __linux__
        errno = 0;
        // On Linux the nice value belongs to the single thread, and PRIO_PROCESS accepts a thread
        // id. Asking for the process id, as below, gives the value of the main thread, so the
        // difference is the step this thread was lowered by.
        const int once = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        lower_current_thread_priority();
        const int twice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        EXPECT_EQ(once, twice) << "a second call lowers no further";
        EXPECT_EQ(once - getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())),
                  BACKGROUND_NICE_STEP);
#else
        lower_current_thread_priority();
#endif
        after_twice = current_thread_priority_is_lowered();
        // A thread this one starts is lowered too once it asks (on Linux it
        // already is, by inheritance).
        std::thread([&] {
            lower_current_thread_priority();
            started_thread = current_thread_priority_is_lowered();
        }).join();
    }).join();
    // Both threads were joined above, so their writes are complete and can be read here without a
    // lock.
    EXPECT_FALSE(before);
    EXPECT_TRUE(after_once);
    EXPECT_TRUE(after_twice);
    EXPECT_TRUE(started_thread);
    EXPECT_FALSE(current_thread_priority_is_lowered()) << "the calling thread is left alone";
}

TEST_F(WorkerTest, WorkerObjectMayGoWhileItsThreadFinishes) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    {
        auto worker = make(images(2));
        // The hook holds a copy of the gate and no reference to anything in this block, because it
        // is still running after the block has ended.
        worker->set_file_hook([gate](Stage stage, int index) {
            if (stage == Stage::BeforeConvert && index == 1) gate.wait();
        });
        worker->start();
    }  // the worker object is gone; its thread waits inside file 1
    // Set only after the worker object has been destroyed. This order shows that the destructor
    // neither waits for the thread, which would hang here, nor stops the batch.
    release.set_value();
    const auto events = wait_for_finished(*queue);
    expect_consistent(events);
    // Both files succeed, so file 2 was begun and finished when the worker object no longer
    // existed. The thread must therefore keep alive for itself the paths, options, hook and queue
    // that it uses.
    EXPECT_EQ(events.back().success, 2);
}

}  // namespace
}  // namespace tarnwick
