// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's rules without widgets: the fitted display size, making a
// PreviewResult (the conversion's own pipeline, run_pipeline, up to the
// encoded bytes, whose size is the estimate), a quick picture of the
// original, the text of the figures, and a cache that spares a refresh the
// work already done for the same file. Stateless except for PreviewCache; any thread (the preview
// worker's, tests, benchmarks).
#pragma once

#include <cstdint>
#include <filesystem>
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

    double reduction_rate() const;
    void close();  // releases both images
};

// Keeps what one preview window computed for its file between refreshes: the
// file's decodes (at the DCT scales asked for, and the quick one for the
// picture), and the last few transformed images with the sizes their
// encodings gave. A change of settings then decodes nothing unless it needs
// another scale, and settings that lead to a transformation already made
// (same decode, target size and output format) reuse its image; an encoding
// is reused only for the very same encoder options and metadata.
// The file is checked at every use: the same path whose size and
// modification time still match is reused; anything else (another file, a
// changed or vanished file) is loaded anew with load_image, so its errors are
// exactly the loader's, and everything derived from the old file is dropped.
// Not synchronised: one thread per cache.
class PreviewCache {
  public:
    struct Source {
        ImagePtr image;              // upright, at `scale`
        int scale = 1;               // the JPEG DCT scale it was decoded at
        std::int64_t file_size = 0;  // bytes on disk when the file was checked
        PixelSize full_size;         // upright, at full scale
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
    // The encoded size of that image under the plan's encoding (its encoder
    // options, and whether the source's metadata goes along), if measured.
    std::optional<std::int64_t> find_estimate(int scale, const ConversionPlan& plan);
    void remember(int scale, const ConversionPlan& plan, const ImagePtr& image,
                  std::int64_t estimate);

    // Counters: decodes, reused decodes, reused transformations, reused encodings.
    int loads() const { return loads_; }
    int hits() const { return hits_; }
    int transform_hits() const { return transform_hits_; }
    int estimate_hits() const { return estimate_hits_; }

  private:
    struct Decoded {
        int scale = 1;
        bool complete = true;  // false: a glance that read only part of the file
        ImagePtr image;
    };
    // What an encoding of a transformed image depends on beyond its pixels.
    struct Encoding {
        EncoderOptions encoder;
        bool keep_metadata = false;
        bool reduce_colours = false;  // "PNG 색상 줄이기": a palette perhaps written instead
        friend bool operator==(const Encoding&, const Encoding&) = default;
    };
    struct Converted {
        int scale = 1;
        PixelSize size;
        OutputFormat format;
        ImagePtr image;
        std::vector<std::pair<Encoding, std::int64_t>> estimates;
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
    int loads_ = 0;
    int hits_ = 0;
    int transform_hits_ = 0;
    int estimate_hits_ = 0;
};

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
};
PreviewOriginal preview_original(const std::filesystem::path& path, PixelSize canvas,
                                 PreviewCache* cache);

// The JPEG scale a glance at a file of this header decodes at for `canvas`:
// the largest reduction that still gives at least the fitted size.
int glance_scale(const ImageHeader& header, PixelSize canvas);

// The four lines of figures under the pictures, joined by line feeds. With
// `skip_larger`, the estimate line of an output larger than its source ends
// with " | 원본보다 커서 건너뜀" (the batch will not write it).
std::string preview_info_text(const PreviewResult& result, bool skip_larger = false);

}  // namespace tarnwick
