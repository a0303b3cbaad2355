// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/quantize.h"

#include <libimagequant.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

// Turns an RGB or RGBA image into a palette image through libimagequant. The arguments are
// checked, the library chooses a palette and writes one index per pixel, and the palette is then
// cut to the entries in use and the indices renumbered to match. The library pulls source rows
// through read_row, so the source must stay alive and unchanged until the remap is done. Library
// handles sit in unique_ptr with these deleters, so a throw at a later step still frees those
// already made.
struct AttrDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct ImageDeleter {
    void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct ResultDeleter {
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};

// Callers carry on with the handle straight after a failed check, so this must not return. `step`
// goes into the message to tell which call failed.
[[noreturn]] void throw_liq_error(const char* step, liq_error error) {
    if (error == LIQ_OUT_OF_MEMORY)
        throw IoError(std::string("Not enough memory to reduce the colours (") + step + ")");
    throw IoError(std::string("Colour reduction failed (") + step + ", libimagequant error " +
                  std::to_string(static_cast<int>(error)) + ")");
}

// The picture's rows as the library reads them, RGBA, straight from the
// image: no RGBA copy of a whole RGB picture is made.
void read_row(liq_color row_out[], int row, int width, void* user_info) {
    const auto& image = *static_cast<const RasterImage*>(user_info);
    const std::uint8_t* p = image.row(row);
    if (image.layout() == PixelLayout::Rgba) {
        // liq_color is four bytes in r, g, b, a order, the same as an Rgba pixel, so the row can
        // be copied whole.
        std::memcpy(row_out, p, static_cast<std::size_t>(width) * 4);
        return;
    }
    // Bytes 10, 20, 30 become {10, 20, 30, 255}: opaque, as RGB has no alpha.
    for (int x = 0; x < width; ++x, p += 3) row_out[x] = liq_color{p[0], p[1], p[2], 255};
}

}  // namespace

ImagePtr quantize_colours(const RasterImage& image, const QuantizeOptions& options) {
    // read_row takes whatever is not Rgba as three bytes a pixel; a Grey row would be read past
    // its end.
    if (image.layout() != PixelLayout::Rgb && image.layout() != PixelLayout::Rgba)
        throw InvalidValueError("Colour reduction takes RGB or RGBA, not " + image.mode());
    // release() leaves width and height as they were, so only the flag tells that there are no
    // rows to read.
    if (image.released()) throw InvalidValueError("Colour reduction of an image without pixels");
    // The dithering test is a negated range so that NaN, which fails both comparisons, is refused
    // too.
    if (options.max_colours < 2 || options.max_colours > 256 || options.speed < 1 ||
        options.speed > 10 || !(options.dithering >= 0.0f && options.dithering <= 1.0f))
        throw InvalidValueError("Colour reduction options out of range");

    const std::unique_ptr<liq_attr, AttrDeleter> attr(liq_attr_create());
    if (!attr) throw_liq_error("setup", LIQ_OUT_OF_MEMORY);
    if (const liq_error e = liq_set_max_colors(attr.get(), options.max_colours); e != LIQ_OK)
        throw_liq_error("colours", e);
    if (const liq_error e = liq_set_speed(attr.get(), options.speed); e != LIQ_OK)
        throw_liq_error("speed", e);

    // Gamma 0: the library's own sRGB approximation.
    const std::unique_ptr<liq_image, ImageDeleter> input(
        liq_image_create_custom(attr.get(), read_row, const_cast<RasterImage*>(&image),
                                image.width(), image.height(), 0.0));
    if (!input) throw_liq_error("image", LIQ_OUT_OF_MEMORY);
    // The library fills a plain pointer; ownership passes to the unique_ptr once the call has
    // succeeded.
    liq_result* raw_result = nullptr;
    if (const liq_error e = liq_image_quantize(input.get(), attr.get(), &raw_result); e != LIQ_OK)
        throw_liq_error("palette", e);
    const std::unique_ptr<liq_result, ResultDeleter> result(raw_result);
    // Dithering is a setting of the result and acts during the remap, so it has to be set before
    // that.
    if (const liq_error e = liq_set_dithering_level(result.get(), options.dithering); e != LIQ_OK)
        throw_liq_error("dithering", e);

    // The remapping writes every index (or fails, and the image goes).
    ImagePtr out =
        RasterImage::create_for_overwrite(PixelLayout::Palette, image.width(), image.height());
    if (const liq_error e =
            liq_write_remapped_image(result.get(), input.get(), out->data(), out->byte_size());
        e != LIQ_OK)
        throw_liq_error("remap", e);
    // Read after the remap, which may still adjust the colours. The palette belongs to `result`
    // and is not freed here.
    const liq_palette* palette = liq_get_palette(result.get());
    if (!palette || palette->count == 0 || palette->count > 256)
        throw_liq_error("palette", LIQ_INVALID_POINTER);

    // Only the entries the remapped pixels use, in the library's order: a
    // smaller palette may need fewer bits an index.
    std::array<bool, 256> used{};
    std::uint8_t* indices = out->data();
    for (std::size_t i = 0; i < out->byte_size(); ++i) used[indices[i]] = true;
    std::array<std::uint8_t, 256> renumbered{};
    bool transparent = false;
    for (unsigned i = 0; i < palette->count; ++i) {
        if (!used[i]) continue;
        // The palette's size before the push is the new index: if entries 0, 2 and 5 are used,
        // they become 0, 1 and 2. With at most 256 entries the highest is 255, which fits a byte.
        renumbered[i] = static_cast<std::uint8_t>(out->palette().size());
        const liq_color c = palette->entries[i];
        out->palette().push_back(PaletteEntry{c.r, c.g, c.b, c.a});
        transparent = transparent || c.a != 255;
    }
    // Needs the finished table, hence a second pass over the pixels.
    for (std::size_t i = 0; i < out->byte_size(); ++i) indices[i] = renumbered[indices[i]];
    if (transparent) out->metadata()["transparency"] = "palette";
    return out;
}

}  // namespace tarnwick
