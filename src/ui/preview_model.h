// The preview's rules without widgets: the fitted display size and making a
// PreviewResult (load, transform, encode into memory to learn the size).
// Stateless; GUI thread (and benchmarks).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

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

PreviewResult create_preview(const std::filesystem::path& path,
                             const ConversionSettings& settings);

}  // namespace tarnwick
