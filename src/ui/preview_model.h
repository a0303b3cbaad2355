// The preview's rules without widgets: the fitted display size, making a
// PreviewResult (load, transform, encode into memory to learn the size), the
// text of its figures, and a cache that spares a refresh the work already done
// for the same file.
// Stateless except for PreviewCache; GUI thread (and benchmarks).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "constants.h"
#include "core/imaging/codec.h"
#include "core/imaging/raster_image.h"
#include "models.h"

namespace tarnwick {

PixelSize fit_preview_size(PixelSize image_size, PixelSize panel_size,
                           int margin = PREVIEW_FIT_MARGIN);

struct PreviewResult {
    std::filesystem::path path;
    ImagePtr original_image;
    ImagePtr converted_image;
    OutputFormat original_format = OutputFormat::WEBP;
    OutputFormat output_format = OutputFormat::WEBP;
    std::int64_t original_size = 0;
    std::int64_t estimated_output_size = 0;
    PixelSize original_resolution;
    PixelSize output_resolution;
    std::optional<int> applied_quality;

    double reduction_rate() const;
    void close();  // releases both images
};

// Keeps what one preview window computed for its file between refreshes: the
// decoded source, and the last few transformed images with the sizes their
// encodings gave. A change of settings then decodes nothing, and settings that
// lead to a transformation already made (same target size and output format)
// reuse its image; an encoding is reused only for the very same options.
// The source is checked at every use: the same path whose size and
// modification time still match is reused; anything else (another file, a
// changed or vanished file) is loaded anew with load_image, so its errors are
// exactly the loader's, and everything derived from the old source is dropped.
// Not synchronised: one thread (the GUI thread) per cache.
class PreviewCache {
  public:
    struct Source {
        ImagePtr image;
        std::int64_t file_size = 0;  // bytes on disk when the file was checked
    };

    Source load(const std::filesystem::path& path);
    void clear();

    // A transformed image of the held source, or null.
    ImagePtr find_converted(PixelSize size, OutputFormat format);
    // The encoded size of that image under these options, if measured.
    std::optional<std::int64_t> find_estimate(PixelSize size, OutputFormat format,
                                              const SaveOptions& options);
    void remember(PixelSize size, OutputFormat format, const ImagePtr& image,
                  const SaveOptions& options, std::int64_t estimate);

    // Turned off for good once a transformation did not come out as planned.
    bool reuses_transforms() const { return reuse_transforms_; }
    void stop_reusing_transforms();

    // Counters: decodes, reused sources, reused transformations, reused encodings.
    int loads() const { return loads_; }
    int hits() const { return hits_; }
    int transform_hits() const { return transform_hits_; }
    int estimate_hits() const { return estimate_hits_; }

  private:
    struct Converted {
        PixelSize size;
        OutputFormat format;
        ImagePtr image;
        std::vector<std::pair<SaveOptions, std::int64_t>> estimates;
    };

    Converted* _find(PixelSize size, OutputFormat format);
    void _trim();

    std::filesystem::path path_;
    std::int64_t file_size_ = 0;
    std::filesystem::file_time_type modified_{};
    ImagePtr image_;
    std::vector<Converted> converted_;  // most recently used first
    bool reuse_transforms_ = true;
    int loads_ = 0;
    int hits_ = 0;
    int transform_hits_ = 0;
    int estimate_hits_ = 0;
};

PreviewResult create_preview(const std::filesystem::path& path, const ConversionSettings& settings);

// The same preview, reusing what `cache` holds (nullptr: nothing). The result
// is the one create_preview would give. On failure the cache is emptied too.
PreviewResult create_preview(const std::filesystem::path& path, const ConversionSettings& settings,
                             PreviewCache* cache);

// The four lines of figures under the pictures, joined by line feeds.
std::string preview_info_text(const PreviewResult& result);

}  // namespace tarnwick
