// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/preview_worker.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace tarnwick {

namespace {

// Thrown inside a computation that a newer request has overtaken.
struct Overtaken {};

// Runs its function when the scope ends, however it ends.
template <class F>
struct AtScopeEnd {
    F run;
    ~AtScopeEnd() { run(); }
};

void record_failure(PreviewOutcome& outcome) {
    outcome.kind = PreviewOutcome::Kind::Figures;
    outcome.result.reset();
    outcome.pictures[0] = outcome.pictures[1] = DisplayPicture{};
    outcome.failure = std::current_exception();
    try {
        throw;
    } catch (const std::exception& error) {
        outcome.error = error.what();
    } catch (...) {
        outcome.error = "unknown error";
    }
}

// The pictures last made, by the image they show: a refresh of the same file
// shows the same decode, and often the same transformed image, again. Holds
// no more than what the window shows anyway.
class PictureMemo {
  public:
    explicit PictureMemo(std::size_t capacity) : capacity_(capacity) {}
    DisplayPicture of(const ImagePtr& image) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first.lock() != image) continue;
            std::rotate(entries_.begin(), it, it + 1);
            return entries_.front().second;
        }
        DisplayPicture picture = display_picture(image);
        if (!image) return picture;
        entries_.insert(entries_.begin(), {image, picture});
        if (entries_.size() > capacity_) entries_.pop_back();
        return picture;
    }
    void clear() { entries_.clear(); }

  private:
    std::size_t capacity_;
    std::vector<std::pair<std::weak_ptr<RasterImage>, DisplayPicture>> entries_;
};

// The result's quality as far as the plan knows it: the automatic quality
// and a size limit choose theirs only while encoding.
std::optional<int> planned_quality(const ConversionPlan& plan) {
    if (plan.measured_quality || plan.max_bytes) return std::nullopt;
    return plan.applied_quality;
}

// The first two deliveries of a request. `deliver` is given each as soon as
// it is ready; `checkpoint` throws Overtaken between stages once the request
// is stale. Returns the pictures for the figures.
PreviewPictures make_pictures(const PreviewRequest& request, PreviewCache& cache, PictureMemo& memo,
                              std::string& original_label,
                              const std::function<void(PreviewOutcome)>& deliver,
                              const std::function<void()>& checkpoint) {
    PreviewOutcome first;
    first.path = request.path;
    first.kind = PreviewOutcome::Kind::Original;
    const PreviewOriginal glance =
        preview_original(request.path, request.canvas, &cache, request.settings);
    first.frame = glance.planned_size.value_or(glance.resolution);
    original_label = original_label_text(glance.file_size);
    first.labels[0] = original_label;
    first.pictures[0] = memo.of(glance.image);
    deliver(std::move(first));
    checkpoint();

    PreviewPictures pictures = preview_pictures(request.path, request.settings, cache);
    checkpoint();
    PreviewOutcome second;
    second.path = request.path;
    second.kind = PreviewOutcome::Kind::Pictures;
    second.frame = pictures.plan.target_size;
    second.labels[0] = original_label;
    second.labels[1] =
        result_label_text(pictures.plan.output_format, planned_quality(pictures.plan),
                          pictures.plan.lossless, std::nullopt);
    // The glance may have been this very decode (a PNG, or a JPEG decoded
    // before): its picture is on its way already.
    if (pictures.original_image != glance.image)
        second.pictures[0] = memo.of(pictures.original_image);
    second.pictures[1] = memo.of(pictures.converted_image);
    deliver(std::move(second));
    return pictures;
}

PreviewOutcome make_figures(const PreviewPictures& pictures, const ConversionSettings& settings,
                            const std::string& original_label, PreviewEstimates* estimates,
                            PictureMemo& memo) {
    PreviewOutcome outcome;
    outcome.path = pictures.path;
    outcome.kind = PreviewOutcome::Kind::Figures;
    outcome.labels[0] = original_label;
    outcome.result = preview_figures(pictures, settings, estimates);
    const PreviewResult& result = *outcome.result;
    outcome.frame = result.output_resolution;
    outcome.labels[1] = result_label_text(result);
    outcome.pictures[1] = memo.of(result.decoded_image);
    return outcome;
}

}  // namespace

PreviewOutcome compute_preview(const PreviewRequest& request, PreviewCache* cache) {
    PreviewCache once;  // the stages share one decode even without a cache
    if (!cache) cache = &once;
    PictureMemo memo(3);
    DisplayPicture original;
    try {
        std::string label;
        const PreviewPictures pictures = make_pictures(
            request, *cache, memo, label,
            [&](PreviewOutcome early) {
                if (!early.pictures[0].empty()) original = std::move(early.pictures[0]);
            },
            [] {});
        PreviewOutcome outcome =
            make_figures(pictures, request.settings, label, &cache->estimates(), memo);
        outcome.pictures[0] = std::move(original);
        return outcome;
    } catch (...) {
        PreviewOutcome failed;
        failed.path = request.path;
        record_failure(failed);
        return failed;
    }
}

PreviewWorker::PreviewWorker(Deliver deliver) : deliver_(std::move(deliver)) {
    pictures_thread_ = std::thread([this] { pictures_loop(); });
    figures_thread_ = std::thread([this] { figures_loop(); });
}

PreviewWorker::~PreviewWorker() { stop(); }

std::uint64_t PreviewWorker::request(PreviewRequest request) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        waiting_ = std::move(request);
        // Figures still waiting for an older request are stale already.
        figures_waiting_.reset();
        id = ++newest_;
    }
    wake_pictures_.notify_one();
    return id;
}

std::uint64_t PreviewWorker::newest() const {
    std::lock_guard lock(mutex_);
    return newest_;
}

void PreviewWorker::cancel() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.reset();
        figures_waiting_.reset();
    }
    wake_pictures_.notify_all();
    wake_figures_.notify_all();
    // A delivery checks for stopping under this lock: once it is free, none
    // is under way and none will start.
    std::lock_guard order(deliver_mutex_);
}

void PreviewWorker::stop() {
    cancel();
    if (pictures_thread_.joinable()) pictures_thread_.join();
    if (figures_thread_.joinable()) figures_thread_.join();
}

bool PreviewWorker::is_stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void PreviewWorker::end_of_work() {
    std::lock_guard lock(mutex_);
    --working_;
}

bool PreviewWorker::working() const {
    std::lock_guard lock(mutex_);
    return working_ > 0;
}

bool PreviewWorker::overtaken(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    return stopping_ || id != newest_;
}

void PreviewWorker::stage(std::uint64_t id, Stage stage) const {
    // After a cancel the hook's owner may be gone.
    if (stage_hook && !is_stopping()) stage_hook(id, stage);
}

bool PreviewWorker::deliver_if_newest(PreviewOutcome outcome) {
    std::lock_guard order(deliver_mutex_);
    if (overtaken(outcome.id)) return false;
    deliver_(std::move(outcome));
    return true;
}

void PreviewWorker::pictures_loop() {
    // The original's picture and the transformed image's, each a moment ago.
    PictureMemo memo(3);
    for (;;) {
        PreviewRequest request;
        std::uint64_t id = 0;
        {
            std::unique_lock lock(mutex_);
            wake_pictures_.wait(lock, [this] { return stopping_ || waiting_; });
            if (stopping_) break;
            request = std::move(*waiting_);
            waiting_.reset();
            id = newest_;
            ++working_;
        }
        // Whichever way this request ends, this thread is free again.
        const AtScopeEnd done{[this] { end_of_work(); }};
        try {
            stage(id, Stage::Started);
            const auto checkpoint = [&] {
                if (overtaken(id)) throw Overtaken{};
            };
            const auto deliver = [&](PreviewOutcome outcome) {
                checkpoint();
                const bool original = outcome.kind == PreviewOutcome::Kind::Original;
                outcome.id = id;
                if (!deliver_if_newest(std::move(outcome))) throw Overtaken{};
                stage(id, original ? Stage::OriginalShown : Stage::PicturesShown);
            };
            FiguresJob job;
            job.id = id;
            try {
                job.pictures =
                    make_pictures(request, cache_, memo, job.original_label, deliver, checkpoint);
            } catch (const Overtaken&) {
                throw;
            } catch (...) {
                PreviewOutcome failed;
                failed.id = id;
                failed.path = request.path;
                record_failure(failed);
                checkpoint();
                stage(id, Stage::Delivering);
                deliver_if_newest(std::move(failed));
                continue;
            }
            job.settings = std::move(request.settings);
            {
                std::lock_guard lock(mutex_);
                if (stopping_ || id != newest_) continue;
                figures_waiting_ = std::move(job);
            }
            wake_figures_.notify_one();
        } catch (const Overtaken&) {
            // A newer request is waiting; it is taken at the top of the loop.
        }
    }
    memo.clear();
    cache_.clear();
}

void PreviewWorker::figures_loop() {
    PictureMemo memo(2);  // decoded bytes come back with an estimate measured before
    for (;;) {
        FiguresJob job;
        {
            std::unique_lock lock(mutex_);
            wake_figures_.wait(lock, [this] { return stopping_ || figures_waiting_; });
            if (stopping_) break;
            job = std::move(*figures_waiting_);
            figures_waiting_.reset();
            ++working_;
        }
        const AtScopeEnd done{[this] { end_of_work(); }};
        if (overtaken(job.id)) continue;
        stage(job.id, Stage::FiguresStarted);
        PreviewOutcome outcome;
        try {
            outcome =
                make_figures(job.pictures, job.settings, job.original_label, &estimates_, memo);
        } catch (...) {
            outcome.path = job.pictures.path;
            record_failure(outcome);
            // What this request showed so far stays; the labels say what is known.
            outcome.labels[0] = job.original_label;
        }
        outcome.id = job.id;
        if (overtaken(job.id)) continue;
        stage(job.id, Stage::Delivering);
        deliver_if_newest(std::move(outcome));
    }
    memo.clear();
    estimates_.clear();
}

}  // namespace tarnwick
