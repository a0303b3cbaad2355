// SPDX-License-Identifier: GPL-3.0-or-later
// Per-format entry points behind codec.h, and the checks they share. Private
// to src/core/imaging: only the codec files include it. Reentrant; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/raster_image.h"

namespace tarnwick::detail {

// Refuses a declared size before any pixel memory is taken: zero sides,
// sides beyond int, and more than MAX_IMAGE_PIXELS pixels (InvalidValueError).
void check_declared_size(std::uint64_t width, std::uint64_t height, std::string_view codec);

// The bytes after an "Exif\0\0" prefix, or all of them when there is none:
// metadata "exif" always starts at the TIFF header.
std::string exif_without_prefix(const std::uint8_t* data, std::size_t size);

// The signature before an XMP packet in a JPEG APP1 segment.
inline constexpr std::string_view kJpegXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
// The keyword of the iTXt chunk that holds a PNG's XMP packet.
inline constexpr std::string_view kPngXmpKeyword = "XML:com.adobe.xmp";

// Decoders: the first frame, complete. InvalidValueError with the codec's text.
// The JPEG decoder asks `on_header` (may be empty) for its DCT scale.
ImagePtr decode_jpeg(std::span<const std::uint8_t> bytes, const HeaderCallback& on_header = {},
                     DecodeDepth depth = DecodeDepth::Complete);
ImagePtr decode_png(std::span<const std::uint8_t> bytes);

// Headers for the caller's look before decoding (size checked; InvalidValueError).
// Layout and transparency are what the IHDR or VP8X flags say; a tRNS chunk
// is not looked for, so a keyed PNG may still come out with alpha.
ImageHeader probe_png(std::span<const std::uint8_t> bytes);
ImageHeader probe_webp(std::span<const std::uint8_t> bytes);
ImagePtr decode_webp(std::span<const std::uint8_t> bytes);

// BMP, GIF and TIFF: each reads its own header, refuses a declared size
// over the limit and calls `on_header` (may be empty) before any pixel
// memory is taken. The signatures are checked on the first 32 bytes at most.
bool is_bmp_signature(std::span<const std::uint8_t> bytes);
ImagePtr decode_bmp(std::span<const std::uint8_t> bytes, const HeaderCallback& on_header);
ImagePtr decode_gif(std::span<const std::uint8_t> bytes, const HeaderCallback& on_header);
bool is_tiff_signature(std::span<const std::uint8_t> bytes);
ImagePtr decode_tiff(std::span<const std::uint8_t> bytes, const HeaderCallback& on_header);

#ifdef TARNWICK_WITH_HEIF
// HEIF and AVIF: an ISO-BMFF "ftyp" box naming one of their brands first.
bool is_heif_brand(std::span<const std::uint8_t> bytes);
// Upright (the file's transformations applied), format name "HEIF" or "AVIF".
ImagePtr decode_heif(std::span<const std::uint8_t> bytes, const HeaderCallback& on_header);
#endif

using tarnwick::EmbeddedMetadata;
using tarnwick::JpegEncodeOptions;
using tarnwick::PngEncodeOptions;
using tarnwick::WebpEncodeOptions;

// Encoders: InvalidValueError for a layout the format cannot take, IoError when the
// codec itself fails.
std::vector<std::uint8_t> encode_jpeg(const RasterImage& image, const JpegEncodeOptions& options,
                                      const EmbeddedMetadata& embed = {});
std::vector<std::uint8_t> encode_png(const RasterImage& image, const PngEncodeOptions& options,
                                     const EmbeddedMetadata& embed = {});
std::vector<std::uint8_t> encode_webp(const RasterImage& image, const WebpEncodeOptions& options,
                                      const EmbeddedMetadata& embed = {});

}  // namespace tarnwick::detail
