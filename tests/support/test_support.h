// Helpers for the tests: a temporary folder that removes itself, writing and
// reading files, and small images made in memory and encoded on the fly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/raster_image.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder; removed with everything
// inside when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

void write_file(const fs::path& path, std::string_view bytes);
void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const fs::path& path);
std::string read_text(const fs::path& path);

// A gradient test image of the given layout: every pixel differs from its
// neighbours, alpha (where present) runs from 0 to 255 across the width.
ImagePtr make_gradient(PixelLayout layout, int width, int height);

// Encodes `image` with the codec layer: format "JPEG", "PNG" or "WEBP".
std::vector<std::uint8_t> encode_as(const RasterImage& image, const std::string& format,
                                    int quality = 90);
// Writes a gradient of the given size and layout in the given format to `path`.
void write_image(const fs::path& path, const std::string& format, int width, int height,
                 PixelLayout layout = PixelLayout::RGB);

}  // namespace tarnwick::test
