// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: hostile bytes as a raw EXIF block (what a JPEG's APP1, a PNG's
// eXIf or a WebP's EXIF chunk hands over) through read_exif_orientation and
// exif_for_upright_output (never longer, Orientation 1 when it had one).
//
// Besides crashes and undefined behaviour it checks what the reader promises:
// the "Exif\0\0" prefix is tolerated (the block reads the same with it), and
// a value it gives is a TIFF SHORT. When the block names a real orientation
// (2 to 8), apply_orientation turns a small image whose size and layout come
// from the input, and every output pixel is checked against the EXIF
// definition written out here independently, so the tiled turn is tried at
// many sizes around its tile edges.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/imaging/exif.h"
#include "core/imaging/raster_image.h"
#include "fuzz_report.h"

namespace {

using namespace tarnwick;
using tarnwick::fuzz::finding;

constexpr std::string_view kPrefix{"Exif\0\0", 6};

std::uint8_t sample_at(int x, int y, int c) {
    return static_cast<std::uint8_t>(x * 7 + y * 13 + c * 31 + 1);
}

// The source pixel that EXIF orientation `o` puts at output (x, y), for a
// source of w x h: the definitions of the tag, one by one.
void source_of(int o, int x, int y, int w, int h, int& sx, int& sy) {
    switch (o) {
        case 2:  // mirrored left to right
            sx = w - 1 - x, sy = y;
            break;
        case 3:  // turned half way
            sx = w - 1 - x, sy = h - 1 - y;
            break;
        case 4:  // mirrored top to bottom
            sx = x, sy = h - 1 - y;
            break;
        case 5:  // transposed
            sx = y, sy = x;
            break;
        case 6:  // needs a quarter turn clockwise
            sx = y, sy = h - 1 - x;
            break;
        case 7:  // transversed
            sx = w - 1 - y, sy = h - 1 - x;
            break;
        default:  // 8: needs a quarter turn anticlockwise
            sx = w - 1 - y, sy = x;
            break;
    }
}

void check_turn(int orientation, std::string_view block) {
    static constexpr PixelLayout kLayouts[] = {PixelLayout::Grey,    PixelLayout::GreyAlpha,
                                               PixelLayout::Rgb,     PixelLayout::Rgba,
                                               PixelLayout::Palette, PixelLayout::Cmyk};
    const auto last = static_cast<std::uint8_t>(block.back());
    const int w = 1 + static_cast<int>(block.size() % 67);
    const int h = 1 + last % 71;
    const PixelLayout layout = kLayouts[(block.size() / 67 + last / 71) % 6];

    const ImagePtr image = RasterImage::create(layout, w, h);
    const int channels = image->channels();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) image->row(y)[x * channels + c] = sample_at(x, y, c);
    image->metadata()["exif"] = std::string(block);
    image->metadata()["transparency"] = "palette";
    if (layout == PixelLayout::Palette) image->palette().assign(3, PaletteEntry{1, 2, 3, 4});

    const ImagePtr turned = apply_orientation(*image, orientation);
    const bool swaps = orientation >= 5;
    const int tw = swaps ? h : w;
    const int th = swaps ? w : h;
    const std::string what = "orientation " + std::to_string(orientation) + ", " +
                             std::to_string(w) + "x" + std::to_string(h) + " " + image->mode();
    if (turned->width() != tw || turned->height() != th || turned->layout() != layout)
        finding("apply_orientation", what + ": result is " + std::to_string(turned->width()) + "x" +
                                         std::to_string(turned->height()) + " " + turned->mode());
    // The EXIF block goes along upright (Orientation 1), or not at all when
    // it cannot be read as TIFF.
    const auto upright = exif_for_upright_output(block);
    const auto kept = turned->metadata().find("exif");
    const bool exif_as_documented =
        upright ? kept != turned->metadata().end() && kept->second == *upright
                : kept == turned->metadata().end();
    if (!exif_as_documented || !turned->metadata().contains("transparency") ||
        turned->palette() != image->palette())
        finding("apply_orientation", what + ": metadata or palette not carried over as documented");
    for (int y = 0; y < th; ++y) {
        for (int x = 0; x < tw; ++x) {
            int sx = 0, sy = 0;
            source_of(orientation, x, y, w, h, sx, sy);
            for (int c = 0; c < channels; ++c) {
                if (turned->row(y)[x * channels + c] != sample_at(sx, sy, c))
                    finding("apply_orientation",
                            what + ": output pixel (" + std::to_string(x) + ", " +
                                std::to_string(y) + ") is not source pixel (" + std::to_string(sx) +
                                ", " + std::to_string(sy) + ")");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // libFuzzer's buffer has exactly the input's size, so a read past the
    // block lands outside the allocation, where AddressSanitizer sees it.
    const std::string_view block(reinterpret_cast<const char*>(data), size);
    std::optional<int> orientation;
    try {
        orientation = read_exif_orientation(block);
    } catch (...) {
        tarnwick::fuzz::unexpected_exception("read_exif_orientation");  // documented not to throw
    }
    if (orientation && (*orientation < 0 || *orientation > 0xFFFF))
        finding("read_exif_orientation",
                "value " + std::to_string(*orientation) + " is no TIFF SHORT");
    if (block.substr(0, kPrefix.size()) != kPrefix) {
        // Exact size again (a short std::string would sit in its own object).
        std::vector<char> prefixed(kPrefix.begin(), kPrefix.end());
        prefixed.insert(prefixed.end(), block.begin(), block.end());
        if (read_exif_orientation({prefixed.data(), prefixed.size()}) != orientation)
            finding("read_exif_orientation", "the block reads differently behind \"Exif\\0\\0\"");
    }
    std::optional<std::string> upright;
    try {
        upright = exif_for_upright_output(block);
    } catch (...) {
        tarnwick::fuzz::unexpected_exception("exif_for_upright_output");
    }
    if (upright) {
        if (upright->size() > block.size())
            finding("exif_for_upright_output", "the upright block grew");
        const std::optional<int> after = read_exif_orientation(*upright);
        // (A LONG value beyond a SHORT reads as nothing before and as 1 after.)
        if ((after && *after != 1) || (orientation && after != 1))
            finding("exif_for_upright_output", "the upright block's Orientation is not 1");
    }
    if (orientation && *orientation >= 2 && *orientation <= 8 && !block.empty())
        check_turn(*orientation, block);
    return 0;
}
