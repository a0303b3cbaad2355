// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's background worker: the newest request wins (a waiting request
// is replaced, a computation overtaken by a newer request is never delivered),
// stopping abandons the work under way, failures arrive with the loader's
// exception, and the pictures arrive fitted to their canvases. Every race is
// forced with the worker's stage hook, never with sleeps.
#include "ui/preview_worker.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/vocabulary/errors.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Outcomes as the worker delivers them, and a gate that holds the worker at
// the start of a chosen request until the test opens it.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PreviewOutcome> originals;  // the early deliveries
    std::vector<PreviewOutcome> delivered;  // the complete ones
    std::vector<std::uint64_t> started;
    std::uint64_t hold_id = 0;  // the request held at `hold_stage`; 0: none
    PreviewWorker::Stage hold_stage = PreviewWorker::Stage::Started;
    bool held = false;
    bool open = false;

    void deliver(PreviewOutcome outcome) {
        std::lock_guard lock(mutex);
        (outcome.original_only ? originals : delivered).push_back(std::move(outcome));
        changed.notify_all();
    }
    void stage(std::uint64_t id, PreviewWorker::Stage stage) {
        std::unique_lock lock(mutex);
        if (stage == PreviewWorker::Stage::Started) started.push_back(id);
        if (id != hold_id || stage != hold_stage) return;
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void wait_until_held() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void wait_for_deliveries(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return delivered.size() >= count; });
    }
};

PreviewRequest request_for(const fs::path& path, OutputFormat format = OutputFormat::Webp) {
    PreviewRequest request;
    request.path = path;
    request.settings.output_format = format;
    request.canvas_sizes[0] = {300, 200};
    request.canvas_sizes[1] = {300, 200};
    return request;
}

class PreviewWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::write_image(dir / "a.png", "PNG", 640, 480);
        test::write_image(dir / "b.jpg", "JPEG", 320, 240);
        test::write_image(dir / "c.webp", "WEBP", 200, 100);
        worker.stage_hook = [this](std::uint64_t id, PreviewWorker::Stage stage) {
            recorder.stage(id, stage);
        };
    }

    TempDir dir;
    Recorder recorder;
    PreviewWorker worker{[this](PreviewOutcome outcome) { recorder.deliver(std::move(outcome)); }};
};

TEST_F(PreviewWorkerTest, OnlyTheNewestRequestIsComputedToTheEnd) {
    recorder.hold_id = 1;
    EXPECT_EQ(worker.request(request_for(dir / "a.png")), 1u);
    recorder.wait_until_held();
    // While the first is computing, two more come; the second never starts.
    EXPECT_EQ(worker.request(request_for(dir / "b.jpg")), 2u);
    EXPECT_EQ(worker.request(request_for(dir / "c.webp")), 3u);
    EXPECT_EQ(worker.newest(), 3u);
    recorder.release();
    recorder.wait_for_deliveries(1);
    worker.stop();

    ASSERT_EQ(recorder.delivered.size(), 1u);
    const PreviewOutcome& outcome = recorder.delivered[0];
    EXPECT_EQ(outcome.id, 3u);
    EXPECT_EQ(outcome.path, dir / "c.webp");
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->original_resolution, (PixelSize{200, 100}));
    EXPECT_EQ(recorder.started, (std::vector<std::uint64_t>{1, 3}));
    // The overtaken request did not even show its original.
    ASSERT_EQ(recorder.originals.size(), 1u);
    EXPECT_EQ(recorder.originals[0].id, 3u);
}

// The original's picture comes first, on its own; a request overtaken after
// that never delivers its figures, and the newer one delivers both.
TEST_F(PreviewWorkerTest, OriginalComesFirstAndAnOvertakenRequestStopsThere) {
    recorder.hold_id = 1;
    recorder.hold_stage = PreviewWorker::Stage::OriginalShown;
    worker.request(request_for(dir / "a.png"));
    recorder.wait_until_held();
    {
        std::lock_guard lock(recorder.mutex);
        ASSERT_EQ(recorder.originals.size(), 1u);
        EXPECT_TRUE(recorder.delivered.empty());
        const PreviewOutcome& first = recorder.originals[0];
        EXPECT_EQ(first.id, 1u);
        EXPECT_FALSE(first.result);
        EXPECT_FALSE(first.failure);
        ASSERT_TRUE(first.pictures[0]);
        EXPECT_EQ(first.pictures[0]->width(), fit_preview_size({640, 480}, {300, 200}).width);
        EXPECT_FALSE(first.pictures[1]);
    }
    worker.request(request_for(dir / "b.jpg"));
    recorder.release();
    recorder.wait_for_deliveries(1);
    worker.stop();

    ASSERT_EQ(recorder.delivered.size(), 1u);
    EXPECT_EQ(recorder.delivered[0].id, 2u);
    ASSERT_EQ(recorder.originals.size(), 2u);
    EXPECT_EQ(recorder.originals[1].id, 2u);
    EXPECT_EQ(recorder.originals[1].path, dir / "b.jpg");
}

TEST_F(PreviewWorkerTest, StopAbandonsTheWorkUnderWay) {
    recorder.hold_id = 1;
    worker.request(request_for(dir / "a.png"));
    recorder.wait_until_held();
    auto stopped = std::async(std::launch::async, [&] { worker.stop(); });
    // stop() waits for the thread, which waits for the gate: open it once
    // stop() has marked the worker as stopping.
    while (!worker.is_stopping()) std::this_thread::yield();
    recorder.release();
    stopped.get();
    EXPECT_TRUE(recorder.delivered.empty());
    // A request after the stop is never computed.
    worker.request(request_for(dir / "b.jpg"));
    EXPECT_TRUE(recorder.delivered.empty());
}

TEST_F(PreviewWorkerTest, FailureArrivesWithTheLoadersExceptionAndTheNextRequestWorks) {
    test::write_file(dir / "broken.jpg", std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 2});
    worker.request(request_for(dir / "broken.jpg"));
    recorder.wait_for_deliveries(1);
    worker.request(request_for(dir / "b.jpg", OutputFormat::Png));
    recorder.wait_for_deliveries(2);
    worker.stop();

    const PreviewOutcome& failed = recorder.delivered[0];
    EXPECT_FALSE(failed.result);
    ASSERT_TRUE(failed.failure);
    EXPECT_THROW(std::rethrow_exception(failed.failure), ImageLoadError);
    EXPECT_EQ(failed.error.rfind("Failed to load image file: ", 0), 0u) << failed.error;
    EXPECT_FALSE(failed.pictures[0]);

    const PreviewOutcome& good = recorder.delivered[1];
    ASSERT_TRUE(good.result);
    EXPECT_FALSE(good.failure);
    EXPECT_EQ(good.result->output_format, OutputFormat::Png);
}

// Both pictures come fitted to their own canvases; an image the
// transformation kept is scaled once and shared.
TEST(ComputePreview, PicturesAreFittedToTheirCanvases) {
    TempDir dir;
    test::write_image(dir / "a.png", "PNG", 640, 480);
    PreviewRequest request = request_for(dir / "a.png");
    request.canvas_sizes[0] = {300, 300};
    request.canvas_sizes[1] = {120, 400};
    const PreviewOutcome outcome = compute_preview(request, nullptr);
    ASSERT_TRUE(outcome.result);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // A PNG is never decoded smaller: the picture's source is the image itself.
        const ImagePtr& image =
            i == 0 ? outcome.result->original_image : outcome.result->converted_image;
        const PixelSize expected =
            fit_preview_size({image->width(), image->height()}, request.canvas_sizes[i]);
        ASSERT_TRUE(outcome.pictures[i]);
        EXPECT_EQ(outcome.pictures[i]->width(), expected.width);
        EXPECT_EQ(outcome.pictures[i]->height(), expected.height);
    }

    // Quality only: a WebP source at its own size is its own output.
    test::write_image(dir / "c.webp", "WEBP", 700, 500);
    PreviewRequest same = request_for(dir / "c.webp");
    same.settings.mode = ProcessMode::Quality;
    const PreviewOutcome kept = compute_preview(same, nullptr);
    ASSERT_TRUE(kept.result);
    ASSERT_EQ(kept.result->converted_image, kept.result->original_image);
    EXPECT_EQ(kept.pictures[0], kept.pictures[1]);
    EXPECT_LT(kept.pictures[0]->width(), 700);
}

}  // namespace
}  // namespace tarnwick
