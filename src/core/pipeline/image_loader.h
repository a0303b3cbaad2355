// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "core/vocabulary/models.h"

namespace tarnwick {

// An existing regular file (links followed) with a supported extension.
bool is_supported_image(const std::filesystem::path& path);

// "RGBA"/"LA" always; "P" when metadata has "transparency"; otherwise false.
bool has_transparency(const RasterImage& image);

// Memory. Refusals come before any pixel memory: more than MAX_IMAGE_PIXELS
// (2^28) declared pixels, and input files over MAX_IMAGE_FILE_BYTES.
// Decoding holds the image (width x height x the channels of its layout, at
// the reduced DCT scale a JPEG was asked for) plus what the decoder keeps
// beside it, which ImageHeader::decoder_bytes reports before it is taken:
// nothing for a single-scan JPEG, any PNG (16-bit and interlaced too) and an
// opaque lossy WebP, which stream rows into the image; a byte a pixel for a
// lossy WebP's transparency; four for a lossless WebP or an animation's
// first frame (decoded straight onto our canvas, never through a second
// one); and for a multi-scan (progressive) JPEG libjpeg's coefficient store,
// 2 bytes per coded sample at full size whatever the scale: 3 bytes a pixel
// for 4:2:0 colour, 6 for 4:4:4, 8 for CMYK, 2 for grey. A GIF's first frame
// is decoded a row at a time onto its screen; a BMP's rows and a TIFF's
// strips (row by row) or tiles (one at a time) come from the file held in
// memory, which for an uncompressed file is as large as its samples (twice
// the image at 16 bits), so both report the file with their buffer; a TIFF
// that libtiff's RGBA reader converts (CIE L*a*b*, uncompressed YCbCr)
// holds its raster of 4 bytes a pixel. The upright turn
// adds one copy of the image, the resampler only rows in either order. So one
// file's decoding peaks at twice its image plus a constant, except a
// progressive JPEG, which needs up to three times a full-size image, because
// every scan refines every block, and an uncompressed 16-bit TIFF, whose
// file is twice its image. What a conversion holds in all
// (estimated_working_bytes) is what the batch admits files against;
// bench/bench_memory measures it.
//
// Opens, decodes the first frame completely and applies the EXIF orientation.
// NotFoundError "Image file not found: {path}"; InvalidValueError "Unsupported image
// extension: {suffix}"; ImageLoadError "Cannot identify image file: {path}" or
// "Failed to load image file: {path} ({error})".
ImagePtr load_image(const std::filesystem::path& path);

// The same, with a look at the header before the pixels are decoded (see
// HeaderCallback: planning, a reduced JPEG scale, waiting for memory). The
// orientation is applied after the scaled decode. An exception the callback
// throws that is none of the loader's kinds passes through unchanged.
ImagePtr load_image(const std::filesystem::path& path, const HeaderCallback& on_header,
                    DecodeDepth depth = DecodeDepth::Complete);

LoadedImageInfo read_image_info(const std::filesystem::path& path);
std::vector<LoadedImageInfo> load_image_infos(const std::vector<std::filesystem::path>& paths);

// "jpg", "png", "webp" or nothing, for a decoder format name in any case.
std::optional<std::string> format_name_to_output_format(std::optional<std::string_view> name);

// The original format of a loaded image: the mapped name, WEBP when it maps to
// nothing; nothing for HEIF, AVIF, BMP, GIF and TIFF, which Tarnwick reads but
// never writes ("keep" gives JPG for them).
std::optional<OutputFormat> original_format_of(const RasterImage& image);

}  // namespace tarnwick
