// Decoding and encoding: the only door to libjpeg-turbo, libpng and libwebp.
// Every function is reentrant and keeps no state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/imaging/raster_image.h"

namespace tarnwick {

// Largest image a decoder accepts, in pixels (2^28). Checked against the size
// the header declares, before any pixel memory is taken.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 268'435'456ULL;

enum class ImageFormat { Unknown, Jpeg, Png, Webp };

// By signature only.
ImageFormat identify_format(std::span<const std::uint8_t> bytes);

// The whole file. NotFoundError when it is missing, IoError when unreadable.
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);

// Decodes the first frame completely. Format name set ("JPEG", "PNG", "WEBP"),
// raw EXIF kept in metadata "exif"; orientation not applied here.
// UnidentifiedImageError: no decoder recognises the bytes (empty data too).
// ValueError: damaged, truncated or oversized data (message is the codec's text).
ImagePtr decode_image(std::span<const std::uint8_t> bytes);

// Encoder options by name: "format" ("JPEG", "PNG", "WEBP"), "quality" (int),
// "optimize" (bool), "progressive" (bool), "method" (int).
using SaveOptionValue = std::variant<std::string, int, bool>;
using SaveOptions = std::map<std::string, SaveOptionValue>;

// Encodes into memory. ValueError for an unknown format or a layout the
// encoder cannot take; IoError when the codec fails.
std::vector<std::uint8_t> encode_image(const RasterImage& image, const SaveOptions& options);

// Encodes to a file (created or truncated). IoError with the platform's text
// when the file cannot be written.
void encode_image_to_file(const RasterImage& image, const std::filesystem::path& path,
                          const SaveOptions& options);

}  // namespace tarnwick
