// SPDX-License-Identifier: GPL-3.0-or-later
// RasterImage: a decoded image in memory, 8 bits per sample, rows top to bottom,
// samples interleaved. Shared through ImagePtr: "the transformation may return
// the very image it was given" is two handles to one image, and the pixels go
// when the last handle does (or earlier, on release()).
// An image is not synchronised: one thread at a time, but different images may
// be used on different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Pixel layouts, named "L", "LA", "RGB", "RGBA", "P", "CMYK" in text (layout_name).
// Palette holds one palette index per pixel; Cmyk holds ink amounts (0 = no ink).
enum class PixelLayout { Grey, GreyAlpha, Rgb, Rgba, Palette, Cmyk };

std::string_view layout_name(PixelLayout layout);

// The decoder that produced an image; Unknown for an image made in memory.
// Heif: HEIC and AVIF. Heif, Bmp, Gif and Tiff are read, never written.
enum class ImageFormat { Unknown, Jpeg, Png, Webp, Heif, Bmp, Gif, Tiff };

// "JPEG"/"JPG", "PNG", "WEBP", "HEIF"/"AVIF", "BMP", "GIF", "TIFF"/"TIF" in
// any letter case; Unknown for anything else.
ImageFormat image_format_from_name(std::string_view name);
int channel_count(PixelLayout layout);  // samples per pixel: P is 1

struct PaletteEntry {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

class RasterImage;
using ImagePtr = std::shared_ptr<RasterImage>;

class RasterImage {
  public:
    // A new image of the given size with every sample 0. Throws InvalidValueError for
    // a size that is not positive or too large to hold.
    static ImagePtr create(PixelLayout layout, int width, int height);

    RasterImage(PixelLayout layout, int width, int height);

    PixelLayout layout() const { return layout_; }
    std::string mode() const { return std::string(layout_name(layout_)); }
    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channel_count(layout_); }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * channels(); }

    std::uint8_t* data() { return pixels_.data(); }
    const std::uint8_t* data() const { return pixels_.data(); }
    std::uint8_t* row(int y) { return pixels_.data() + stride() * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const {
        return pixels_.data() + stride() * static_cast<std::size_t>(y);
    }
    std::size_t byte_size() const { return pixels_.size(); }

    // The decoder's format name ("JPEG", "PNG", "WEBP", "HEIF", "AVIF", "BMP", "GIF",
    // "TIFF"); empty for an image made in memory.
    const std::string& format_name() const { return format_name_; }
    void set_format_name(std::string name) {
        format_ = image_format_from_name(name);
        format_name_ = std::move(name);
    }
    // The same fact, typed.
    ImageFormat format() const { return format_; }

    // Metadata: "transparency" marks a palette image with transparent entries;
    // "exif" holds the raw EXIF block (TIFF header onwards) as read from the file;
    // "frames" the number of frames (an animated GIF or WebP) or pages (a TIFF)
    // the file holds when more than one, of which the image is the first.
    std::map<std::string, std::string>& metadata() { return metadata_; }
    const std::map<std::string, std::string>& metadata() const { return metadata_; }

    // Palette of a P image (up to 256 entries; alpha from the file's tRNS).
    std::vector<PaletteEntry>& palette() { return palette_; }
    const std::vector<PaletteEntry>& palette() const { return palette_; }

    // An independent copy: same layout, size, pixels, palette and metadata.
    // The format name is not copied (a copy carries none by itself).
    ImagePtr copy() const;

    // Frees the pixels now; the image then has no pixels (released() is true).
    void release();
    bool released() const { return released_; }

  private:
    PixelLayout layout_;
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
    std::vector<PaletteEntry> palette_;
    std::string format_name_;
    ImageFormat format_ = ImageFormat::Unknown;
    std::map<std::string, std::string> metadata_;
    bool released_ = false;
};

}  // namespace tarnwick
