// SPDX-License-Identifier: GPL-3.0-or-later
// Computes previews on a thread of its own, so that the window only draws.
//
// The newest request wins: a request replaces one that has not started, a
// computation that a newer request has overtaken is abandoned at its next
// stage, and its outcome is never delivered. Each request is delivered twice:
// first the original's picture from a quick reduced decode, then the figures
// and both pictures. Pictures arrive already scaled to their canvases, so
// drawing costs the GUI thread next to nothing. The worker keeps its own
// PreviewCache, so a change of settings for the same file decodes nothing
// unless it needs another JPEG scale.
//
// Widget-free: the panel hands outcomes over to the GUI thread itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/vocabulary/models.h"
#include "ui/preview_model.h"

namespace tarnwick {

struct PreviewRequest {
    std::filesystem::path path;
    ConversionSettings settings;
    PixelSize canvas_sizes[2];  // the original's canvas, the converted image's canvas
};

struct PreviewOutcome {
    std::uint64_t id = 0;
    std::filesystem::path path;
    // The first of a request's two deliveries: the original's picture alone,
    // from a quick decode (preview_original), long before the figures. No
    // result then; the second delivery brings everything.
    bool original_only = false;
    std::optional<PreviewResult> result;  // nothing when it failed
    ImagePtr pictures[2];                 // fitted to the canvases; null when not made
    std::exception_ptr failure;           // what the preview threw, when it failed
    std::string error;                    // its text
};

class PreviewWorker {
  public:
    // Where a computation stands, for the tests' hook.
    enum class Stage { Started, OriginalShown, Delivering };

    // `deliver` is called on the worker's thread with every outcome that was
    // still the newest when it was ready.
    using Deliver = std::function<void(PreviewOutcome)>;
    explicit PreviewWorker(Deliver deliver);
    ~PreviewWorker();  // stop()
    PreviewWorker(const PreviewWorker&) = delete;
    PreviewWorker& operator=(const PreviewWorker&) = delete;

    // Queues a request in place of any waiting one; returns its id (from 1, rising).
    std::uint64_t request(PreviewRequest request);
    // The id of the newest request: an outcome with any other id is stale.
    std::uint64_t newest() const;
    // Ends the thread: a computation under way is abandoned at its next
    // stage and nothing more is delivered. Waits for the thread.
    void stop();
    bool is_stopping() const;

    // Tests only: called on the worker thread at each stage, with the request id.
    std::function<void(std::uint64_t id, Stage stage)> stage_hook;

  private:
    void loop();
    bool overtaken(std::uint64_t id) const;

    Deliver deliver_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<PreviewRequest> waiting_;
    std::uint64_t newest_ = 0;
    bool stopping_ = false;
    PreviewCache cache_;  // the worker thread's alone
    std::thread thread_;
};

// The outcome of one request, computed on the calling thread: the figures and
// both pictures fitted to their canvases (the original's from the quick
// decode, as the worker shows it).
PreviewOutcome compute_preview(const PreviewRequest& request, PreviewCache* cache);

}  // namespace tarnwick
