// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's background worker: the newest request wins (a waiting request
// is replaced, a computation overtaken by a newer request is never delivered),
// the pictures come before the figures and a slow encoding never holds back
// the next request's pictures, stopping abandons the work under way, failures
// arrive with the loader's exception, and the pictures arrive ready for every
// zoom. Every race is forced with the worker's stage hook, never with sleeps.
#include "ui/preview_worker.h"

#include <algorithm>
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
    std::vector<PreviewOutcome> originals;  // the first deliveries
    std::vector<PreviewOutcome> pictures;   // the second
    std::vector<PreviewOutcome> delivered;  // the last ones: figures or failures
    std::vector<std::uint64_t> started;
    std::uint64_t hold_id = 0;  // the request held at `hold_stage`; 0: none
    PreviewWorker::Stage hold_stage = PreviewWorker::Stage::Started;
    bool held = false;
    bool open = false;

    void deliver(PreviewOutcome outcome) {
        std::lock_guard lock(mutex);
        switch (outcome.kind) {
            case PreviewOutcome::Kind::Original:
                originals.push_back(std::move(outcome));
                break;
            case PreviewOutcome::Kind::Pictures:
                pictures.push_back(std::move(outcome));
                break;
            case PreviewOutcome::Kind::Figures:
                delivered.push_back(std::move(outcome));
                break;
        }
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
    void wait_for_pictures_of(std::uint64_t id) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
            return std::any_of(pictures.begin(), pictures.end(),
                               [&](const PreviewOutcome& o) { return o.id == id; });
        });
    }
};

PixelSize size_of(const ImagePtr& image) { return {image->width(), image->height()}; }

PreviewRequest request_for(const fs::path& path, OutputFormat format = OutputFormat::Webp) {
    PreviewRequest request;
    request.path = path;
    request.settings.output_format = format;
    request.canvas = {300, 200};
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
// that never delivers its figures, and the newer one delivers all three.
TEST_F(PreviewWorkerTest, OriginalComesFirstAndAnOvertakenRequestStopsThere) {
    recorder.hold_id = 1;
    recorder.hold_stage = PreviewWorker::Stage::OriginalShown;
    worker.request(request_for(dir / "a.png"));
    recorder.wait_until_held();
    {
        std::lock_guard lock(recorder.mutex);
        ASSERT_EQ(recorder.originals.size(), 1u);
        EXPECT_TRUE(recorder.pictures.empty());
        EXPECT_TRUE(recorder.delivered.empty());
        const PreviewOutcome& first = recorder.originals[0];
        EXPECT_EQ(first.id, 1u);
        EXPECT_FALSE(first.result);
        EXPECT_FALSE(first.failure);
        EXPECT_FALSE(first.last());
        ASSERT_FALSE(first.pictures[0].empty());
        // A PNG is never decoded smaller; its levels go down from there.
        EXPECT_EQ(size_of(first.pictures[0].levels[0]), (PixelSize{640, 480}));
        EXPECT_EQ(size_of(first.pictures[0].levels[1]), (PixelSize{320, 240}));
        EXPECT_TRUE(first.pictures[1].empty());
        EXPECT_EQ(first.labels[0], original_label_text(fs::file_size(dir / "a.png")));
        EXPECT_EQ(first.labels[1], "");
        EXPECT_EQ(first.frame, (PixelSize{640, 480}));  // quality mode by default: its own size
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
    ASSERT_EQ(recorder.pictures.size(), 1u);
    EXPECT_EQ(recorder.pictures[0].id, 2u);
}

// The pictures come before anything is encoded: the transformed image, with
// the result's label waiting for its size. Then the figures bring the
// decoded bytes for the result's side and the measured label.
TEST_F(PreviewWorkerTest, PicturesComeBeforeTheFigures) {
    recorder.hold_id = 1;
    recorder.hold_stage = PreviewWorker::Stage::FiguresStarted;
    PreviewRequest request = request_for(dir / "a.png", OutputFormat::Jpg);
    request.settings.mode = ProcessMode::Both;
    request.settings.resolution.preset = ResolutionPreset::Custom;
    request.settings.resolution.max_width = 320;
    request.settings.resolution.max_height = 320;
    request.settings.quality = QualitySettings::of(QualityPreset::Low, 85);
    worker.request(request);
    recorder.wait_until_held();
    {
        std::lock_guard lock(recorder.mutex);
        ASSERT_EQ(recorder.pictures.size(), 1u);
        EXPECT_TRUE(recorder.delivered.empty());
        const PreviewOutcome& pictures = recorder.pictures[0];
        EXPECT_EQ(pictures.frame, (PixelSize{320, 240}));
        EXPECT_EQ(pictures.labels[1], "결과 JPG 75 · 계산 중…");
        // The original's picture came with the glance, which was this very decode.
        EXPECT_TRUE(pictures.pictures[0].empty());
        ASSERT_FALSE(pictures.pictures[1].empty());
        EXPECT_EQ(size_of(pictures.pictures[1].levels[0]), (PixelSize{320, 240}));
    }
    recorder.release();
    recorder.wait_for_deliveries(1);
    worker.stop();

    const PreviewOutcome& figures = recorder.delivered[0];
    ASSERT_TRUE(figures.result);
    EXPECT_EQ(figures.labels[1], result_label_text(*figures.result));
    EXPECT_EQ(figures.frame, figures.result->output_resolution);
    ASSERT_FALSE(figures.pictures[1].empty());
    EXPECT_EQ(figures.pictures[1].levels[0], figures.result->decoded_image);
    EXPECT_NE(figures.result->decoded_image, figures.result->converted_image);
}

// While the figures of one request are still being made (a large PNG's
// encoding takes seconds), the next request's pictures come all the same;
// the overtaken figures are never delivered.
TEST_F(PreviewWorkerTest, SlowFiguresNeverHoldBackTheNextPictures) {
    recorder.hold_id = 1;
    recorder.hold_stage = PreviewWorker::Stage::FiguresStarted;
    worker.request(request_for(dir / "a.png", OutputFormat::Png));
    recorder.wait_until_held();
    worker.request(request_for(dir / "b.jpg"));
    recorder.wait_for_pictures_of(2);  // with the figures thread still held
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_TRUE(recorder.delivered.empty());
        EXPECT_EQ(recorder.pictures.back().path, dir / "b.jpg");
    }
    recorder.release();
    recorder.wait_for_deliveries(1);
    worker.stop();
    ASSERT_EQ(recorder.delivered.size(), 1u);
    EXPECT_EQ(recorder.delivered[0].id, 2u);
    EXPECT_EQ(recorder.delivered[0].path, dir / "b.jpg");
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

// Cancelling does not wait for a computation under way (an encoding cannot
// be interrupted); it tells that one is, and nothing is delivered afterwards.
TEST_F(PreviewWorkerTest, CancelReturnsAtOnceAndNothingComesAfterIt) {
    EXPECT_FALSE(worker.working());
    recorder.hold_id = 1;
    recorder.hold_stage = PreviewWorker::Stage::FiguresStarted;
    worker.request(request_for(dir / "a.png", OutputFormat::Png));
    recorder.wait_until_held();
    EXPECT_TRUE(worker.working());
    worker.cancel();  // returns while the figures thread is still held
    EXPECT_TRUE(worker.is_stopping());
    EXPECT_TRUE(worker.working());
    const std::size_t pictures = recorder.pictures.size();
    recorder.release();
    worker.stop();
    EXPECT_FALSE(worker.working());
    EXPECT_TRUE(recorder.delivered.empty());
    EXPECT_EQ(recorder.pictures.size(), pictures);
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
    EXPECT_TRUE(failed.last());
    EXPECT_TRUE(failed.pictures[0].empty());

    const PreviewOutcome& good = recorder.delivered[1];
    ASSERT_TRUE(good.result);
    EXPECT_FALSE(good.failure);
    EXPECT_EQ(good.result->output_format, OutputFormat::Png);
}

// The synchronous outcome is the last delivery, with both sides' pictures:
// the original as the conversion decodes it and the result's decoded bytes.
TEST(ComputePreview, GivesTheFiguresWithBothPictures) {
    TempDir dir;
    test::write_image(dir / "a.png", "PNG", 640, 480);
    const PreviewOutcome outcome = compute_preview(request_for(dir / "a.png"), nullptr);
    ASSERT_TRUE(outcome.result);
    EXPECT_TRUE(outcome.last());
    ASSERT_FALSE(outcome.pictures[0].empty());
    ASSERT_FALSE(outcome.pictures[1].empty());
    EXPECT_EQ(outcome.pictures[0].levels[0], outcome.result->original_image);
    EXPECT_EQ(outcome.pictures[1].levels[0], outcome.result->decoded_image);
    EXPECT_EQ(outcome.frame, outcome.result->output_resolution);
    EXPECT_EQ(outcome.labels[0], original_label_text(outcome.result->original_size));
    EXPECT_EQ(outcome.labels[1], result_label_text(*outcome.result));

    const PreviewOutcome missing = compute_preview(request_for(dir / "none.png"), nullptr);
    EXPECT_TRUE(missing.last());
    ASSERT_TRUE(missing.failure);
    EXPECT_THROW(std::rethrow_exception(missing.failure), NotFoundError);
}

}  // namespace
}  // namespace tarnwick
