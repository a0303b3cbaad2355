// The preview's rules without widgets: the fitted display size, making a
// PreviewResult (load, transform, encode into memory to learn the size), the
// text of its figures, and a one-file cache of the decoded source so that a
// change of settings does not decode the file again.
// Stateless except for PreviewSourceCache; GUI thread (and benchmarks).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "constants.h"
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

// Keeps the last decoded source between refreshes of one preview. Checked at
// every use: the same path whose size and modification time still match the
// decoded file is reused; anything else (another file, a changed or vanished
// file) is loaded anew with load_image, so its errors are exactly the loader's.
// Not synchronised: one thread (the GUI thread) per cache.
class PreviewSourceCache {
  public:
    struct Source {
        ImagePtr image;
        std::int64_t file_size = 0;  // bytes on disk when the file was checked
    };

    Source load(const std::filesystem::path& path);
    void clear();

    // How often load() reused the held image and how often it decoded a file.
    int hits() const { return hits_; }
    int loads() const { return loads_; }

  private:
    std::filesystem::path path_;
    std::int64_t file_size_ = 0;
    std::filesystem::file_time_type modified_{};
    ImagePtr image_;
    int hits_ = 0;
    int loads_ = 0;
};

PreviewResult create_preview(const std::filesystem::path& path, const ConversionSettings& settings);

// The same preview, taking the decoded source from `cache` (nullptr: none).
// On failure the cache is emptied as well.
PreviewResult create_preview(const std::filesystem::path& path, const ConversionSettings& settings,
                             PreviewSourceCache* cache);

// The four lines of figures under the pictures, joined by line feeds.
std::string preview_info_text(const PreviewResult& result);

}  // namespace tarnwick
