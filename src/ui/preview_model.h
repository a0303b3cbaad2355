// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's rules without widgets: the fitted display size, making a
// preview in two halves (the pictures: the conversion's own pipeline,
// run_pipeline, up to the transformed image; then the figures: the encoded
// bytes, whose size is the estimate, decoded again to show what the output
// will look like), a quick picture of the original, the pictures prepared
// for every zoom, the texts of the figures, the labels and the zoom, and the
// caches that spare a refresh the work already done for the same file.
// Stateless except for the caches; any thread (the preview worker's, tests,
// benchmarks).
#pragma once

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/raster_image.h"
#include "core/pipeline/plan.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/models.h"

namespace tarnwick {

PixelSize fit_preview_size(PixelSize image_size, PixelSize panel_size,
                           int margin = PREVIEW_FIT_MARGIN);

struct PreviewResult {
    std::filesystem::path path;
    // The source as the conversion decodes it: a large JPEG perhaps at a
    // reduced DCT scale (original_resolution is always the full size).
    ImagePtr original_image;
    ImagePtr converted_image;
    // Nothing for a format that is read but never written (HEIF, AVIF):
    // original_format_name then names it.
    std::optional<OutputFormat> original_format = OutputFormat::Webp;
    std::string original_format_name;
    OutputFormat output_format = OutputFormat::Webp;
    std::int64_t original_size = 0;
    std::int64_t estimated_output_size = 0;
    PixelSize original_resolution;
    PixelSize output_resolution;
    std::optional<int> applied_quality;
    bool lossless = false;                       // a lossless WebP: no quality applied
    std::optional<double> measured_score;        // the automatic quality's score of that quality
    std::optional<PaletteTry> palette;           // what "PNG 색상 줄이기" did
    std::optional<SizeLimitOutcome> size_limit;  // where "용량 제한" ended
    // The encoded bytes decoded again: what the output will look like (for
    // a lossy format unlike converted_image, which the encoder was given).
    ImagePtr decoded_image;

    double reduction_rate() const;
    void close();  // releases the images
};

// The encodings measured for transformed images: the size of the bytes and
// those bytes decoded again, so that going back to a setting already seen
// neither encodes nor decodes. Keyed by the very transformed image (held
// elsewhere; an entry whose image is gone is never found again) and by what
// the encoding depends on beyond its pixels. Only plain encodings are kept:
// the automatic quality, a palette's try and a size limit measure anew each
// time (run_pipeline does). Bounded in entries and in decoded bytes.
// Not synchronised: one thread at a time.
class PreviewEstimates {
  public:
    struct Measured {
        std::int64_t size = 0;
        ImagePtr decoded;
    };
    std::optional<Measured> find(const ImagePtr& transformed, const ConversionPlan& plan);
    void remember(const ImagePtr& transformed, const ConversionPlan& plan, Measured measured);
    void clear();
    int hits() const { return hits_; }
    std::size_t size() const { return entries_.size(); }

  private:
    // What an encoding of a transformed image depends on beyond its pixels.
    struct Encoding {
        EncoderOptions encoder;
        bool keep_metadata = false;
        friend bool operator==(const Encoding&, const Encoding&) = default;
    };
    struct Entry {
        std::weak_ptr<RasterImage> image;
        Encoding encoding;
        Measured measured;
    };
    void trim();

    std::vector<Entry> entries_;  // most recently used first
    int hits_ = 0;
};

// Keeps what one preview window computed for its file between refreshes: the
// file's decodes (at the DCT scales asked for, and the quick one for the
// picture), and the last few transformed images. A change of settings then
// decodes nothing unless it needs another scale, and settings that lead to a
// transformation already made (same decode, target size and output format)
// reuse its image. The encodings are PreviewEstimates' (one is kept here for
// a caller that makes both halves of a preview on one thread).
// The file is checked at every use: the same path whose size and
// modification time still match is reused; anything else (another file, a
// changed or vanished file) is loaded anew with load_image, so its errors are
// exactly the loader's, and everything derived from the old file is dropped.
// Not synchronised: one thread per cache.
class PreviewCache {
  public:
    struct Source {
        ImagePtr image;                     // upright, at `scale`
        int scale = 1;                      // the JPEG DCT scale it was decoded at
        std::int64_t file_size = 0;         // bytes on disk when the file was checked
        PixelSize full_size;                // upright, at full scale
        std::optional<ImageHeader> header;  // the file's, as its first decode read it
    };

    // The file decoded at the scale `choose_scale` picks from its header (as
    // load_image's callback; called with the header held when nothing is
    // decoded). A decode held at that scale is reused; a glance takes a
    // complete one too, a complete decode never a partial glance.
    Source load(const std::filesystem::path& path, const HeaderCallback& choose_scale,
                DecodeDepth depth = DecodeDepth::Complete);
    void clear();

    // A transformed image made from the decode at `scale` for a plan of this
    // one's target size and output format, or null.
    ImagePtr find_converted(int scale, const ConversionPlan& plan);
    void remember(int scale, const ConversionPlan& plan, const ImagePtr& image);

    PreviewEstimates& estimates() { return estimates_; }

    // Counters: decodes, reused decodes, reused transformations, reused encodings.
    int loads() const { return loads_; }
    int hits() const { return hits_; }
    int transform_hits() const { return transform_hits_; }
    int estimate_hits() const { return estimates_.hits(); }

  private:
    struct Decoded {
        int scale = 1;
        bool complete = true;  // false: a glance that read only part of the file
        ImagePtr image;
    };
    struct Converted {
        int scale = 1;
        PixelSize size;
        OutputFormat format;
        ImagePtr image;
    };

    void check_file(const std::filesystem::path& path);
    Converted* find_entry(int scale, PixelSize size, OutputFormat format);
    void trim();

    std::filesystem::path path_;
    std::int64_t file_size_ = 0;
    std::filesystem::file_time_type modified_{};
    std::optional<ImageHeader> header_;
    PixelSize full_size_;
    std::vector<Decoded> decoded_;      // most recently used first
    std::vector<Converted> converted_;  // most recently used first
    PreviewEstimates estimates_;
    int loads_ = 0;
    int hits_ = 0;
    int transform_hits_ = 0;
};

// The first half of a preview: the source and the transformed image the
// encoder will be given, with what is known before anything is encoded.
struct PreviewPictures {
    std::filesystem::path path;
    ImagePtr original_image;            // as PreviewResult's
    ImagePtr converted_image;           // the pipeline's transformed image
    std::optional<ImageHeader> header;  // the file's, for the second half's plan
    std::int64_t original_size = 0;
    std::optional<OutputFormat> original_format = OutputFormat::Webp;
    std::string original_format_name;
    // Before the encoding: the automatic quality's and a size limit's
    // choices are still to come (plan.measured_quality, plan.max_bytes).
    ConversionPlan plan;
};

// Runs the pipeline up to the transformed image (nothing is encoded),
// reusing what `cache` holds and remembering the image there. Errors as
// create_preview's; on failure the cache is emptied.
PreviewPictures preview_pictures(const std::filesystem::path& path,
                                 const ConversionSettings& settings, PreviewCache& cache);

// The second half: the same pipeline again from the pictures' own pixels
// (no file is read), as far as the encoded bytes, which are then decoded
// again; the result is the one create_preview gives for the same file and
// settings. `estimates` (nullptr: none) spares an encoding measured before.
PreviewResult preview_figures(const PreviewPictures& pictures, const ConversionSettings& settings,
                              PreviewEstimates* estimates);

// Both halves at once.
PreviewResult create_preview(const std::filesystem::path& path, const ConversionSettings& settings);

// The same, reusing what `cache` holds (nullptr: nothing). The result is the
// one create_preview would give. On failure the cache is emptied too.
PreviewResult create_preview(const std::filesystem::path& path, const ConversionSettings& settings,
                             PreviewCache* cache);

// The original alone, quickly, for the picture shown while the figures are
// computed: decoded at the smallest JPEG scale that still covers what a
// canvas of `canvas` shows of it, and only as a glance (DecodeDepth). Errors
// as create_preview's.
struct PreviewOriginal {
    ImagePtr image;  // for looking at only
    std::optional<OutputFormat> format = OutputFormat::Webp;
    PixelSize resolution;  // upright, full size
    std::int64_t file_size = 0;
    // The output's size as the conversion will plan it, when settings were
    // given and the plan could be made from what was read.
    std::optional<PixelSize> planned_size;
};
PreviewOriginal preview_original(const std::filesystem::path& path, PixelSize canvas,
                                 PreviewCache* cache);
PreviewOriginal preview_original(const std::filesystem::path& path, PixelSize canvas,
                                 PreviewCache* cache, const ConversionSettings& settings);

// The JPEG scale a glance at a file of this header decodes at for `canvas`:
// the largest reduction that still gives at least the fitted size; for a
// progressive JPEG 1/8 (the partial glance) while that gives at least half of it.
int glance_scale(const ImageHeader& header, PixelSize canvas);

// The four lines of figures under the pictures, joined by line feeds. With
// `skip_larger`, the estimate line of an output larger than its source ends
// with " | 원본보다 커서 건너뜀" (the batch will not write it).
std::string preview_info_text(const PreviewResult& result, bool skip_larger = false);

// What the figures say instead when a file cannot be previewed: its name and
// the reason the preview gives ("미리보기 실패: ...").
std::string preview_failure_text(const std::filesystem::path& path, const std::string& reason);

// ---------------------------------------------------------------- the comparison

// An image ready for the screen at every zoom: level 0 in a layout a canvas
// draws as it is (RGB, RGBA or grey; the other layouts converted), then
// halvings of it (averages of 2x2 pixels, alpha premultiplied, so that
// transparent colour does not darken edges) until a side is at most
// DISPLAY_SMALLEST_LEVEL. A view zoomed out then never draws more than
// two pixels into one, which a canvas's bilinear scaling does well.
inline constexpr int DISPLAY_SMALLEST_LEVEL = 256;
struct DisplayPicture {
    std::vector<ImagePtr> levels;  // level 0 first; each half the one before, rounded up
    bool empty() const { return levels.empty(); }
};
DisplayPicture display_picture(const ImagePtr& image);
// One halving as display_picture makes it (RGB, RGBA or grey).
ImagePtr halve_for_display(const RasterImage& image);

// The labels over the two pictures: "원본 3.7 MB", and "결과 WEBP 75 ·
// 30.1 KB" (the quality left out where none applies, "무손실" for lossless
// WebP; "계산 중…" in place of the size until it is measured).
std::string original_label_text(std::int64_t file_size);
std::string result_label_text(OutputFormat format, std::optional<int> quality, bool lossless,
                              std::optional<std::int64_t> size);
std::string result_label_text(const PreviewResult& result);

// The zoom of the comparison: screen pixels per pixel of the result. The
// wheel steps through ZOOM_STEPS (1/8 to 8); fitting may go below.
inline constexpr double ZOOM_STEPS[] = {1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 1.0,
                                        1.5,     2.0,     3.0,     4.0,     6.0,     8.0};
inline constexpr double MIN_ZOOM = ZOOM_STEPS[0];
inline constexpr double MAX_ZOOM = ZOOM_STEPS[std::size(ZOOM_STEPS) - 1];
// `notches` steps from `zoom` (positive: in, negative: out), from the step
// nearest beyond it; at an end it stays there. A zoom between steps (a
// fitted one) goes to the next step on the way.
double next_zoom_step(double zoom, int notches);
// "100%", "12.5%", "33.3%", "800%": at most one decimal, none when whole.
std::string zoom_text(double zoom);

}  // namespace tarnwick
