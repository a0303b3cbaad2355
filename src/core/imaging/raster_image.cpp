// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/raster_image.h"

#include <limits>

#include "core/vocabulary/errors.h"

namespace tarnwick {

// Holds the naming tables for layouts and formats and the life cycle of an image's pixel buffer.
// Construction goes through a size check before any memory is taken, and the buffer's length then
// follows from width, height and channel count. A copy duplicates the pixels but drops the record
// of the source format, and a release empties the buffer while the object lives on.
std::string_view layout_name(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Grey:
            return "L";
        case PixelLayout::GreyAlpha:
            return "LA";
        case PixelLayout::Rgb:
            return "RGB";
        case PixelLayout::Rgba:
            return "RGBA";
        case PixelLayout::Palette:
            return "P";
        case PixelLayout::Cmyk:
            return "CMYK";
    }
    return "?";
}

int channel_count(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Grey:
        case PixelLayout::Palette:
            return 1;
        case PixelLayout::GreyAlpha:
            return 2;
        case PixelLayout::Rgb:
            return 3;
        case PixelLayout::Rgba:
        case PixelLayout::Cmyk:
            return 4;
    }
    // Reached only by a value outside the enum. It must not be 0, as checked_byte_size divides by
    // the result.
    return 1;
}

ImageFormat image_format_from_name(std::string_view name) {
    std::string upper(name);
    // Folds ASCII letters by hand, so the locale plays no part: "Jpg" becomes "JPG" and matches.
    // Other characters stay, so " png" with its space gives Unknown.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "JPEG" || upper == "JPG") return ImageFormat::Jpeg;
    if (upper == "PNG") return ImageFormat::Png;
    if (upper == "WEBP") return ImageFormat::Webp;
    if (upper == "HEIF" || upper == "AVIF") return ImageFormat::Heif;
    if (upper == "BMP") return ImageFormat::Bmp;
    if (upper == "GIF") return ImageFormat::Gif;
    if (upper == "TIFF" || upper == "TIF") return ImageFormat::Tiff;
    return ImageFormat::Unknown;
}

namespace {

std::size_t checked_byte_size(PixelLayout layout, int width, int height) {
    if (width <= 0 || height <= 0) {
        throw InvalidValueError("Invalid image size " + std::to_string(width) + "x" +
                                std::to_string(height));
    }
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    const auto c = static_cast<std::uint64_t>(channel_count(layout));
    // Two positive ints multiply to less than 2^62, so w * h cannot wrap; dividing the limit by c
    // keeps the third factor from wrapping. With a 32-bit size_t, 40000x30000 Rgba is 1200000000
    // pixels against a limit of 1073741823 and is refused.
    if (w * h > std::numeric_limits<std::size_t>::max() / c) {
        throw InvalidValueError("Image too large: " + std::to_string(width) + "x" +
                                std::to_string(height));
    }
    return static_cast<std::size_t>(w * h * c);
}

}  // namespace

// The vector's size constructor zeroes every sample. A size that fails the check throws from the
// initialiser, before the buffer exists.
RasterImage::RasterImage(PixelLayout layout, int width, int height)
    : layout_(layout),
      width_(width),
      height_(height),
      pixels_(checked_byte_size(layout, width, height)) {}

ImagePtr RasterImage::create(PixelLayout layout, int width, int height) {
    return std::make_shared<RasterImage>(layout, width, height);
}

ImagePtr RasterImage::copy() const {
    if (released_) throw InvalidValueError("Operation on a released image");
    auto out = std::make_shared<RasterImage>(*this);
    // The copy constructor brought the name and its typed form along; both are reset together so
    // that they keep agreeing.
    out->format_name_.clear();
    out->format_ = ImageFormat::Unknown;
    return out;
}

void RasterImage::release() {
    // Swapping with an empty temporary gives the memory back at once, where clear() would keep the
    // capacity. Size, layout and metadata stay readable.
    std::vector<std::uint8_t>().swap(pixels_);
    std::vector<PaletteEntry>().swap(palette_);
    released_ = true;
}

}  // namespace tarnwick
