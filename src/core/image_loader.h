// Which files are images, opening one upright and complete, and the facts the
// file list shows. Stateless and reentrant: the GUI thread and the worker
// thread call it at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/raster_image.h"
#include "models.h"

namespace tarnwick {

// An existing regular file (links followed) with a supported extension.
bool is_supported_image(const std::filesystem::path& path);

// "RGBA"/"LA" always; "P" when metadata has "transparency"; otherwise false.
bool has_transparency(const RasterImage& image);

// Opens, decodes the first frame completely and applies the EXIF orientation.
// NotFoundError "Image file not found: {path}"; ValueError "Unsupported image
// extension: {suffix}"; ImageLoadError "Cannot identify image file: {path}" or
// "Failed to load image file: {path} ({error})".
ImagePtr load_image(const std::filesystem::path& path);

// The same, with a look at the header before the pixels are decoded (see
// HeaderCallback: planning, a reduced JPEG scale, waiting for memory). The
// orientation is applied after the scaled decode. An exception the callback
// throws that is none of the loader's kinds passes through unchanged.
ImagePtr load_image(const std::filesystem::path& path, const HeaderCallback& on_header);

LoadedImageInfo read_image_info(const std::filesystem::path& path);
std::vector<LoadedImageInfo> load_image_infos(const std::vector<std::filesystem::path>& paths);

// "jpg", "png", "webp" or nothing, for a decoder format name in any case.
std::optional<std::string> format_name_to_output_format(std::optional<std::string_view> name);

// The original format of a loaded image: the mapped name, WEBP when it maps to nothing.
OutputFormat original_format_of(const RasterImage& image);

}  // namespace tarnwick
