// The size rules, the transformation into the output format's layout with its
// encoder options, safe saving through a ".partial" file, and the one-file
// conversion. Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "core/imaging/codec.h"
#include "core/imaging/raster_image.h"
#include "models.h"

namespace tarnwick {

PixelSize calculate_target_size(PixelSize source, const ResolutionSettings& settings);
PixelSize _fit_within(int width, int height, int box_width, int box_height, bool upscale);
PixelSize _long_side_size(int width, int height, int long_side, bool upscale);

struct TransformResult {
    ImagePtr image;  // may be the very image passed in
    OutputFormat output_format;
    PixelSize output_resolution;
    std::optional<int> applied_quality;
    SaveOptions save_options;
};

OutputFormat resolve_output_format(OutputFormat requested, std::optional<OutputFormat> original);
TransformResult transform_image(const ImagePtr& image, const ConversionSettings& settings,
                                OutputFormat original_format);
ImagePtr _prepare_mode(const ImagePtr& image, OutputFormat output_format, bool transparency);
ImagePtr composite_white_background(const RasterImage& image);
SaveOptions _build_save_options(OutputFormat output_format, std::optional<int> applied_quality);

// "{stem}.partial{suffix}" beside the output.
std::filesystem::path partial_path_for(const std::filesystem::path& output_path);

// Writes through the partial file and moves it into place in one step.
std::filesystem::path safe_save_image(const RasterImage& image,
                                      const std::filesystem::path& output_path,
                                      const SaveOptions& options);

ConversionResult convert_file(const std::filesystem::path& input_path,
                              const std::filesystem::path& output_path,
                              const ConversionSettings& settings);

}  // namespace tarnwick
