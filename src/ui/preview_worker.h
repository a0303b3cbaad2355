// SPDX-License-Identifier: GPL-3.0-or-later
// Computes previews on threads of their own, so that the window only draws.
//
// Each request is delivered in three steps: the original's picture from a
// quick reduced decode; then both pictures, the source as the conversion
// decodes it and the transformed image the encoder will be given; then the
// figures, with the encoded bytes decoded again for the result's picture.
// The pictures come from one thread and the figures from another, so that
// an encoding that takes seconds (a large PNG) never holds back the
// pictures of the next request: the pictures thread makes the pictures and
// hands them to the figures thread, which runs the same pipeline on from
// there (preview_figures).
//
// The newest request wins: a request replaces one that has not started, a
// computation that a newer request has overtaken is abandoned at its next
// stage (an encoding under way runs to its end first), and its outcomes are
// never delivered. Pictures arrive ready for every zoom (DisplayPicture), so
// drawing costs the GUI thread next to nothing. The pictures thread keeps
// its PreviewCache and the figures thread its PreviewEstimates, so a change
// of settings for the same file decodes nothing unless it needs another JPEG
// scale, and going back to settings already seen encodes nothing.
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
    // The comparison's size on screen: how much of the original a quick
    // decode must cover (glance_scale).
    PixelSize canvas;
};

struct PreviewOutcome {
    // A request's deliveries, in this order. Figures is the last and the
    // request's outcome, also when it failed (a failure may come before the
    // others, which then never come).
    enum class Kind { Original, Pictures, Figures };

    std::uint64_t id = 0;
    std::filesystem::path path;
    Kind kind = Kind::Figures;
    // The pixel grid both pictures are compared on: the result's, as far as
    // it is known (before the plan, the original's full size).
    PixelSize frame;
    // The labels over the original and the result as far as they are known
    // (empty: none yet).
    std::string labels[2];
    // New pictures for the original's side and the result's (the
    // transformed image at Pictures, the decoded bytes at Figures); empty:
    // the side keeps what this request delivered before.
    DisplayPicture pictures[2];
    std::optional<PreviewResult> result;  // at Figures, unless it failed
    std::exception_ptr failure;           // what the preview threw, when it failed
    std::string error;                    // its text

    bool last() const { return kind == Kind::Figures; }
};

class PreviewWorker {
  public:
    // Where a computation stands, for the tests' hook: Started, OriginalShown
    // and PicturesShown on the pictures thread, FiguresStarted on the
    // figures thread, Delivering on whichever delivers the last outcome.
    enum class Stage { Started, OriginalShown, PicturesShown, FiguresStarted, Delivering };

    // `deliver` is called on the worker's threads with every outcome that was
    // still the newest when it was ready, one at a time and in order.
    using Deliver = std::function<void(PreviewOutcome)>;
    explicit PreviewWorker(Deliver deliver);
    ~PreviewWorker();  // stop()
    PreviewWorker(const PreviewWorker&) = delete;
    PreviewWorker& operator=(const PreviewWorker&) = delete;

    // Queues a request in place of any waiting one; returns its id (from 1, rising).
    std::uint64_t request(PreviewRequest request);
    // The id of the newest request: an outcome with any other id is stale.
    std::uint64_t newest() const;
    // Nothing more is delivered once this returns (a delivery under way is
    // waited for), and the threads end at their next stage; an encoding under
    // way (which cannot be interrupted) still runs to its end. Does not wait
    // for the threads.
    void cancel();
    // cancel(), then waits for the threads.
    void stop();
    bool is_stopping() const;
    // Whether a thread is computing now (a request or its figures).
    bool working() const;

    // Tests only: called on the worker's threads at each stage, with the request id.
    std::function<void(std::uint64_t id, Stage stage)> stage_hook;

  private:
    struct FiguresJob {
        std::uint64_t id = 0;
        ConversionSettings settings;
        PreviewPictures pictures;
        std::string original_label;
    };

    void pictures_loop();
    void figures_loop();
    bool overtaken(std::uint64_t id) const;
    void end_of_work();
    void stage(std::uint64_t id, Stage stage) const;
    // Delivers `outcome` unless it is stale by now; false when it was.
    bool deliver_if_newest(PreviewOutcome outcome);

    Deliver deliver_;
    mutable std::mutex mutex_;
    std::mutex deliver_mutex_;  // one delivery at a time, in the order the threads make them
    std::condition_variable wake_pictures_;
    std::condition_variable wake_figures_;
    std::optional<PreviewRequest> waiting_;
    std::optional<FiguresJob> figures_waiting_;
    std::uint64_t newest_ = 0;
    bool stopping_ = false;
    int working_ = 0;             // threads computing now
    PreviewCache cache_;          // the pictures thread's alone
    PreviewEstimates estimates_;  // the figures thread's alone
    std::thread pictures_thread_;
    std::thread figures_thread_;
};

// The outcome of one request, computed on the calling thread: the last
// delivery, with the figures, the original's picture as the conversion
// decodes it and the result's from the decoded bytes.
PreviewOutcome compute_preview(const PreviewRequest& request, PreviewCache* cache);

}  // namespace tarnwick
