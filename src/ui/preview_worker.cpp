// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/preview_worker.h"

#include <exception>
#include <utility>

#include "core/imaging/resample.h"

namespace tarnwick {

namespace {

// Thrown inside a computation that a newer request has overtaken.
struct Overtaken {};

// `image` shown on `canvas` at the size an image of `full_size` is shown at:
// a reduced decode is fitted as the whole image would be, not by its own
// (rounded) proportions.
ImagePtr fitted_picture(const ImagePtr& image, PixelSize full_size, PixelSize canvas) {
    if (!image || image->released()) return nullptr;
    const PixelSize size = fit_preview_size(full_size, canvas);
    if (size == PixelSize{image->width(), image->height()}) return image;
    return resize_lanczos(*image, size.width, size.height);
}

ImagePtr fitted_picture(const ImagePtr& image, PixelSize canvas) {
    if (!image || image->released()) return nullptr;
    return fitted_picture(image, {image->width(), image->height()}, canvas);
}

void record_failure(PreviewOutcome& outcome) {
    outcome.result.reset();
    outcome.pictures[0] = outcome.pictures[1] = nullptr;
    outcome.original_only = false;
    outcome.failure = std::current_exception();
    try {
        throw;
    } catch (const std::exception& error) {
        outcome.error = error.what();
    } catch (...) {
        outcome.error = "unknown error";
    }
}

// `early` receives the original's picture as soon as it is made; `checkpoint`
// throws Overtaken between stages once the request is stale.
PreviewOutcome compute(const PreviewRequest& request, PreviewCache* cache,
                       const std::function<void(const PreviewOutcome&)>& early,
                       const std::function<void()>& checkpoint) {
    PreviewCache once;  // both steps share one decode even without a cache
    if (!cache) cache = &once;
    PreviewOutcome outcome;
    outcome.path = request.path;
    try {
        const PreviewOriginal original =
            preview_original(request.path, request.canvas_sizes[0], cache);
        outcome.pictures[0] =
            fitted_picture(original.image, original.resolution, request.canvas_sizes[0]);
        if (early) {
            PreviewOutcome first = outcome;
            first.original_only = true;
            early(first);
        }
        if (checkpoint) checkpoint();
        outcome.result = create_preview(request.path, request.settings, cache);
        if (checkpoint) checkpoint();
        const PreviewResult& result = *outcome.result;
        // The transformation may have kept the very decode the picture came
        // from: scale it once.
        if (result.converted_image == original.image &&
            request.canvas_sizes[1] == request.canvas_sizes[0]) {
            outcome.pictures[1] = outcome.pictures[0];
        } else {
            outcome.pictures[1] = fitted_picture(result.converted_image, request.canvas_sizes[1]);
        }
    } catch (const Overtaken&) {
        throw;
    } catch (...) {
        record_failure(outcome);
    }
    return outcome;
}

}  // namespace

PreviewOutcome compute_preview(const PreviewRequest& request, PreviewCache* cache) {
    return compute(request, cache, {}, {});
}

PreviewWorker::PreviewWorker(Deliver deliver) : deliver_(std::move(deliver)) {
    thread_ = std::thread([this] { loop(); });
}

PreviewWorker::~PreviewWorker() { stop(); }

std::uint64_t PreviewWorker::request(PreviewRequest request) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        waiting_ = std::move(request);
        id = ++newest_;
    }
    wake_.notify_one();
    return id;
}

std::uint64_t PreviewWorker::newest() const {
    std::lock_guard lock(mutex_);
    return newest_;
}

void PreviewWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.reset();
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

bool PreviewWorker::is_stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool PreviewWorker::overtaken(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    return stopping_ || id != newest_;
}

void PreviewWorker::loop() {
    for (;;) {
        PreviewRequest request;
        std::uint64_t id = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || waiting_; });
            if (stopping_) break;
            request = std::move(*waiting_);
            waiting_.reset();
            id = newest_;
        }
        const auto stage = [&](Stage s) {
            if (stage_hook) stage_hook(id, s);
        };
        try {
            stage(Stage::Started);
            const auto checkpoint = [&] {
                if (overtaken(id)) throw Overtaken{};
            };
            const auto early = [&](const PreviewOutcome& first) {
                checkpoint();
                PreviewOutcome copy = first;
                copy.id = id;
                deliver_(std::move(copy));
                stage(Stage::OriginalShown);
            };
            PreviewOutcome outcome = compute(request, &cache_, early, checkpoint);
            if (overtaken(id)) continue;
            outcome.id = id;
            stage(Stage::Delivering);
            deliver_(std::move(outcome));
        } catch (const Overtaken&) {
            // A newer request is waiting; it is taken at the top of the loop.
        }
    }
    cache_.clear();
}

}  // namespace tarnwick
