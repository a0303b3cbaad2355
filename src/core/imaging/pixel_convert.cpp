// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/pixel_convert.h"

#include <array>
#include <cstddef>
#include <string>

#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

// ITU-R 601-2 luma in 16-bit fixed point: L = 0.299 R + 0.587 G + 0.114 B, rounded.
// The weights sum to 65536, so a grey pixel keeps its value exactly.
inline std::uint8_t luma(int r, int g, int b) {
    return static_cast<std::uint8_t>((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
}

// round(x * y / 255) for 0 <= x, y <= 255. An exact half cannot occur (255 is odd).
inline std::uint8_t mul_div_255(int x, int y) {
    return static_cast<std::uint8_t>((x * y + 127) / 255);
}

// One pixel as (r, g, b, a), whatever the source layout.
struct Rgba {
    std::uint8_t r, g, b, a;
};

// The palette as a full 256-entry table, so any index is safe: entries a file
// did not define are opaque black. Alpha counts only when the image is marked
// transparent.
std::array<Rgba, 256> palette_table(const RasterImage& image) {
    std::array<Rgba, 256> table{};
    for (auto& entry : table) entry = {0, 0, 0, 255};
    const bool transparent = image.metadata().contains("transparency");
    const auto& palette = image.palette();
    for (std::size_t i = 0; i < palette.size() && i < table.size(); ++i) {
        const auto& e = palette[i];
        table[i] = {e.r, e.g, e.b, transparent ? e.a : std::uint8_t{255}};
    }
    return table;
}

template <class Write>
void for_each_pixel(const RasterImage& image, Write write) {
    const int w = image.width();
    const int h = image.height();
    switch (image.layout()) {
        case PixelLayout::Grey:
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* s = image.row(y);
                for (int x = 0; x < w; ++x) write(y, x, Rgba{s[x], s[x], s[x], 255});
            }
            break;
        case PixelLayout::GreyAlpha:
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* s = image.row(y);
                for (int x = 0; x < w; ++x) {
                    const std::uint8_t v = s[2 * x];
                    write(y, x, Rgba{v, v, v, s[2 * x + 1]});
                }
            }
            break;
        case PixelLayout::Rgb:
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* s = image.row(y);
                for (int x = 0; x < w; ++x)
                    write(y, x, Rgba{s[3 * x], s[3 * x + 1], s[3 * x + 2], 255});
            }
            break;
        case PixelLayout::Rgba:
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* s = image.row(y);
                for (int x = 0; x < w; ++x)
                    write(y, x, Rgba{s[4 * x], s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]});
            }
            break;
        case PixelLayout::Palette: {
            const auto table = palette_table(image);
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* s = image.row(y);
                for (int x = 0; x < w; ++x) write(y, x, table[s[x]]);
            }
            break;
        }
        case PixelLayout::Cmyk:
            // No colour profile: each primary is what its ink and the black ink
            // let through, multiplicatively: R = (255 - C) * (255 - K) / 255.
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* s = image.row(y);
                for (int x = 0; x < w; ++x) {
                    const int k = 255 - s[4 * x + 3];
                    write(y, x,
                          Rgba{mul_div_255(255 - s[4 * x], k), mul_div_255(255 - s[4 * x + 1], k),
                               mul_div_255(255 - s[4 * x + 2], k), 255});
                }
            }
            break;
    }
}

}  // namespace

ImagePtr convert_layout(const RasterImage& image, PixelLayout target) {
    if (image.released()) throw InvalidValueError("Operation on a released image");
    if (target != PixelLayout::Rgb && target != PixelLayout::Rgba && target != PixelLayout::Grey &&
        target != PixelLayout::GreyAlpha) {
        throw InvalidValueError("Conversion from " + image.mode() + " to " +
                                std::string(layout_name(target)) + " is not supported");
    }
    auto out = RasterImage::create(target, image.width(), image.height());
    out->metadata() = image.metadata();
    // Transparency is now either the alpha band or gone; a palette marker would mislead.
    out->metadata().erase("transparency");

    const bool same_layout = image.layout() == target;
    if (same_layout) {
        std::copy(image.data(), image.data() + image.byte_size(), out->data());
        return out;
    }
    RasterImage& dst = *out;
    switch (target) {
        case PixelLayout::Rgb:
            for_each_pixel(image, [&dst](int y, int x, Rgba p) {
                std::uint8_t* d = dst.row(y) + 3 * static_cast<std::size_t>(x);
                d[0] = p.r;
                d[1] = p.g;
                d[2] = p.b;
            });
            break;
        case PixelLayout::Rgba:
            for_each_pixel(image, [&dst](int y, int x, Rgba p) {
                std::uint8_t* d = dst.row(y) + 4 * static_cast<std::size_t>(x);
                d[0] = p.r;
                d[1] = p.g;
                d[2] = p.b;
                d[3] = p.a;
            });
            break;
        case PixelLayout::Grey:
            for_each_pixel(image,
                           [&dst](int y, int x, Rgba p) { dst.row(y)[x] = luma(p.r, p.g, p.b); });
            break;
        default:  // LA
            for_each_pixel(image, [&dst](int y, int x, Rgba p) {
                std::uint8_t* d = dst.row(y) + 2 * static_cast<std::size_t>(x);
                d[0] = luma(p.r, p.g, p.b);
                d[1] = p.a;
            });
            break;
    }
    return out;
}

ImagePtr new_filled_rgb(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto out = RasterImage::create(PixelLayout::Rgb, width, height);
    std::uint8_t* d = out->data();
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < pixels; ++i) {
        d[3 * i] = r;
        d[3 * i + 1] = g;
        d[3 * i + 2] = b;
    }
    return out;
}

void paste_with_alpha(RasterImage& background, const RasterImage& rgba) {
    if (background.released() || rgba.released())
        throw InvalidValueError("Operation on a released image");
    if (background.layout() != PixelLayout::Rgb || rgba.layout() != PixelLayout::Rgba) {
        throw InvalidValueError("Cannot paste " + rgba.mode() + " onto " + background.mode() +
                                " through an alpha band");
    }
    if (background.width() != rgba.width() || background.height() != rgba.height())
        throw InvalidValueError("Images do not match in size");
    const std::size_t pixels = static_cast<std::size_t>(rgba.width()) * rgba.height();
    std::uint8_t* d = background.data();
    const std::uint8_t* s = rgba.data();
    for (std::size_t i = 0; i < pixels; ++i) {
        const int a = s[4 * i + 3];
        const int ia = 255 - a;
        for (int c = 0; c < 3; ++c) {
            // Exact rounding to nearest: the sum over 255 never lands on a half.
            const int v = s[4 * i + c] * a + d[3 * i + c] * ia;
            d[3 * i + c] = static_cast<std::uint8_t>((v + 127) / 255);
        }
    }
}

namespace {

// round(c * a / 255) for every alpha a and colour c, and back: the colour an
// 8-bit premultiplied image gives for it, round(255 * p / a). With p the
// premultiplied value, round(back * a / 255) == p again, so compositing
// sees the same colour.
struct VisibleColour {
    std::uint8_t table[256][256];
    VisibleColour() {
        for (int a = 0; a < 256; ++a) {
            for (int c = 0; c < 256; ++c) {
                if (a == 0) {
                    table[a][c] = 0;
                    continue;
                }
                const int premultiplied = (c * a + 127) / 255;
                table[a][c] = static_cast<std::uint8_t>((2 * 255 * premultiplied + a) / (2 * a));
            }
        }
    }
};

}  // namespace

ImagePtr with_visible_colour_only(const RasterImage& image) {
    static const VisibleColour visible;
    ImagePtr out = image.copy();
    const auto channels = static_cast<std::size_t>(image.channels());
    const std::size_t colours = channels - 1;
    for (int y = 0; y < out->height(); ++y) {
        std::uint8_t* p = out->row(y);
        for (int x = 0; x < out->width(); ++x, p += channels) {
            const std::uint8_t alpha = p[colours];
            if (alpha == 255) continue;
            for (std::size_t c = 0; c < colours; ++c) p[c] = visible.table[alpha][p[c]];
        }
    }
    return out;
}

}  // namespace tarnwick
