// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: hostile bytes through the whole conversion pipeline, the very
// function the batch and the preview run (run_pipeline), with the decode
// seam reading the input from memory instead of a file:
//
//   header check -> decode (a JPEG at the scale its header plan allows)
//   -> EXIF orientation as the loader applies it -> plan -> execute the plan
//   -> metadata -> encode -> decode our own output again.
//
// The first byte picks the settings (output format, mode, size rule, quality);
// the rest is the file. Errors the pipeline is meant to report for a bad file
// (InvalidValueError, IoError and its kinds, ImageLoadError) end the input quietly.
// A finding is a crash, undefined behaviour, any other exception, or a broken
// promise between the stages: a header that does not match the pixels, a
// result that is not the planned size or layout, an encoder that fails on an
// image we prepared for it, or encoder output we cannot read back (a PNG must
// even come back pixel for pixel).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/imaging/codec.h"
#include "core/imaging/exif.h"
#include "core/imaging/pixel_convert.h"
#include "core/pipeline/conversion.h"
#include "core/pipeline/image_loader.h"
#include "core/vocabulary/errors.h"
#include "core/vocabulary/models.h"
#include "fuzz_report.h"
#include "png_repair.h"

namespace {

using namespace tarnwick;
using tarnwick::fuzz::finding;

// Inputs whose header declares more pixels than this are refused before any
// pixel memory is taken: the decoders' own limit (MAX_IMAGE_PIXELS, 2^28)
// would let one input ask for a gigabyte and the fuzzer would stop on its
// memory limit instead of finding faults.
constexpr std::uint64_t kMaxFuzzPixels = 4ULL * 1024 * 1024;

// Thrown by the header callback; nothing in the program knows this type, so
// it can only arrive here if decode_image passes the callback's exception on.
struct TooManyPixels {};

// Settings from one byte. The target box is small so that every input stays
// fast; upscaling and the long-side rule reach the size rules' other branches.
//   bits 0-1  output format: WEBP, JPG, PNG, KEEP
//   bit  2    mode: RESIZE or BOTH (QUALITY alone would keep a 4-megapixel
//             image at full size and make the run slow)
//   bit  3    long-side rule instead of the box
//   bit  4    upscale small images
//   bits 5-7  quality preset; 6 and 7 give CUSTOM at the ends of the range
ConversionSettings settings_from(std::uint8_t bits) {
    static constexpr OutputFormat kFormats[] = {OutputFormat::Webp, OutputFormat::Jpg,
                                                OutputFormat::Png, OutputFormat::Keep};
    static constexpr QualityPreset kQualities[] = {
        QualityPreset::Low,  QualityPreset::Normal, QualityPreset::Recommended,
        QualityPreset::High, QualityPreset::Best,   QualityPreset::Custom};
    ConversionSettings s;
    s.output_format = kFormats[bits & 3];
    s.mode = (bits & 4) ? ProcessMode::Both : ProcessMode::Resize;
    s.resolution.preset = ResolutionPreset::Custom;
    s.resolution.max_width = 64;
    s.resolution.max_height = 48;
    s.resolution.long_side = 64;
    s.resolution.long_side_mode = (bits & 8) != 0;
    s.resolution.upscale_small = (bits & 16) != 0;
    const int q = bits >> 5;
    s.quality = QualitySettings::of(kQualities[q < 6 ? q : 5], q == 6 ? 1 : q == 7 ? 100 : 85);
    return s;
}

std::string size_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// The loader's step (image_loader.cpp): upright by the EXIF orientation.
ImagePtr upright(const ImagePtr& image) {
    const auto exif = image->metadata().find("exif");
    if (exif == image->metadata().end()) return image;
    const std::optional<int> orientation = read_exif_orientation(exif->second);
    if (!orientation || *orientation < 2 || *orientation > 8) return image;
    ImagePtr turned = apply_orientation(*image, *orientation);
    const bool swaps = *orientation >= 5;
    if (turned->width() != (swaps ? image->height() : image->width()) ||
        turned->height() != (swaps ? image->width() : image->height()) ||
        turned->layout() != image->layout())
        finding("orientation",
                "orientation " + std::to_string(*orientation) + " turned " +
                    size_text(image->width(), image->height()) + " " + image->mode() + " into " +
                    size_text(turned->width(), turned->height()) + " " + turned->mode());
    turned->set_format_name(image->format_name());
    return turned;
}

struct Decoded {
    ImagePtr image;
    ImageHeader header;
    int scale = 1;
};

// Decodes with the pipeline's header callback, as load_image does, and checks
// the header against the pixels. Gives nothing for input the decoders are
// meant to refuse.
std::optional<Decoded> decode_input(std::span<const std::uint8_t> bytes,
                                    const HeaderCallback& on_header) {
    Decoded d;
    int header_calls = 0;
    try {
        d.image = decode_image(bytes, [&](const ImageHeader& header) {
            ++header_calls;
            d.header = header;
            if (static_cast<std::uint64_t>(std::max(header.width, 0)) *
                    static_cast<std::uint64_t>(std::max(header.height, 0)) >
                kMaxFuzzPixels)
                throw TooManyPixels{};
            d.scale = on_header(header);
            return d.scale;
        });
    } catch (const TooManyPixels&) {
        return std::nullopt;
    } catch (const IoError&) {  // UnidentifiedImageError and NotFoundError too
        return std::nullopt;
    } catch (const InvalidValueError&) {
        return std::nullopt;
    } catch (const ImageLoadError&) {
        return std::nullopt;
    } catch (...) {
        tarnwick::fuzz::unexpected_exception("decode_image");
    }

    const RasterImage& image = *d.image;
    if (header_calls != 1)
        finding("decode_image", "header callback ran " + std::to_string(header_calls) + " times");
    if (image.released() || image.width() <= 0 || image.height() <= 0 ||
        image.byte_size() != image.stride() * static_cast<std::size_t>(image.height()))
        finding("decode_image", "decoded image of " + size_text(image.width(), image.height()) +
                                    " holds " + std::to_string(image.byte_size()) + " bytes");
    if (image.format() != d.header.format)
        finding("decode_image",
                "format name " + image.format_name() + " differs from the header's format");

    // The header is what the size check and the plan see; the pixels must
    // be what it promised. A header with zero sides (an unreadable one)
    // would let any size past the memory check.
    const int expected_width = jpeg_scaled_dimension(d.header.width, d.scale);
    const int expected_height = jpeg_scaled_dimension(d.header.height, d.scale);
    if (image.width() != expected_width || image.height() != expected_height)
        finding("decode_image", "header declares " + size_text(d.header.width, d.header.height) +
                                    " at scale 1/" + std::to_string(d.scale) + ", pixels are " +
                                    size_text(image.width(), image.height()));
    // A PNG header is read from IHDR alone (tRNS comes later and adds
    // alpha); its plan is made from the pixels, so only JPEG and WebP
    // headers must name the layout exactly.
    if (d.header.format != ImageFormat::Png && image.layout() != d.header.layout)
        finding("decode_image", "header promises layout " +
                                    std::string(layout_name(d.header.layout)) + ", decoder gave " +
                                    image.mode());
    if (const auto frames = image.metadata().find("frames"); frames != image.metadata().end()) {
        // Said only of a file of more than one frame (or page).
        const std::string& text = frames->second;
        if (text.empty() || text.size() > 10 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoll(text) < 2)
            finding("decode_image", "metadata \"frames\" is \"" + text + "\"");
    }
    if (d.header.format == ImageFormat::Jpeg || d.header.format == ImageFormat::Tiff) {
        // The header plan turns the size by the header's orientation, the
        // loader by the pixels' EXIF block: they must agree (a TIFF's
        // Orientation tag goes into the block it makes).
        const auto exif = image.metadata().find("exif");
        const std::optional<int> from_pixels =
            exif == image.metadata().end() ? std::nullopt : read_exif_orientation(exif->second);
        if (from_pixels != d.header.orientation)
            finding("decode_image", image.format_name() + " header orientation " +
                                        std::to_string(d.header.orientation.value_or(-1)) +
                                        " but the EXIF kept with the pixels says " +
                                        std::to_string(from_pixels.value_or(-1)));
    }
    return d;
}

// Same layout, size and bytes: what a lossless round trip must give.
bool same_pixels(const RasterImage& a, const RasterImage& b) {
    if (a.layout() != b.layout() || a.width() != b.width() || a.height() != b.height())
        return false;
    return a.byte_size() == b.byte_size() && std::memcmp(a.data(), b.data(), a.byte_size()) == 0;
}

// What a PNG of `written` must read back as: the same pixels, except that
// the writer may store few colours as a palette and drops the colour alpha
// hides (0 under alpha 0, the premultiplied 8-bit value under the rest).
bool same_visible_pixels(const RasterImage& written, const RasterImage& read) {
    ImagePtr expanded;
    const RasterImage* b = &read;
    if (read.layout() == PixelLayout::Palette && written.layout() != PixelLayout::Palette) {
        expanded = convert_layout(read, written.layout());
        b = expanded.get();
    }
    const bool alpha =
        written.layout() == PixelLayout::Rgba || written.layout() == PixelLayout::GreyAlpha;
    if (!alpha) return same_pixels(written, *b);
    if (b->layout() != written.layout() || b->width() != written.width() ||
        b->height() != written.height())
        return false;
    const auto channels = static_cast<std::size_t>(written.channels());
    for (std::size_t i = 0; i < written.byte_size(); i += channels) {
        const int a = written.data()[i + channels - 1];
        if (b->data()[i + channels - 1] != a) return false;
        for (std::size_t c = 0; c + 1 < channels; ++c) {
            const int before = written.data()[i + c];
            const int after = b->data()[i + c];
            if (a == 0 ? after != 0 : (after * a + 127) / 255 != (before * a + 127) / 255)
                return false;
        }
    }
    return true;
}

// Thrown by the decode seam for input the decoders refused, as they should.
struct Refused {};

void run(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    const ConversionSettings settings = settings_from(data[0]);
    const std::span<const std::uint8_t> file{data + 1, size - 1};

    std::optional<Decoded> decoded;
    PipelineSeams seams;
    seams.decode = [&](const std::filesystem::path&, const HeaderCallback& on_header) {
        decoded = decode_input(file, on_header);
        if (!decoded) throw Refused{};
        return DecodedSource{upright(decoded->image), file.size()};
    };
    seams.keep_images = true;
    const PipelineRun run = run_pipeline("fuzz-input", settings, seams);
    if (!decoded) return;
    if (run.prepared.failure) {
        // The image decoded and is at most kMaxFuzzPixels: turning, planning
        // and resizing it to a 64-pixel box has no reason left to fail.
        try {
            std::rethrow_exception(run.prepared.failure);
        } catch (...) {
            tarnwick::fuzz::unexpected_exception("transform");
        }
    }
    if (run.prepared.encode_failure) {
        try {
            std::rethrow_exception(run.prepared.encode_failure);
        } catch (...) {
            tarnwick::fuzz::unexpected_exception("encode_image");
        }
    }
    const ConversionPlan& plan = *run.prepared.plan;
    const RasterImage& out = *run.transformed;
    if (plan.output_format == OutputFormat::Keep)
        finding("plan_conversion", "the plan kept KEEP as its output format");
    if (out.width() != plan.target_size.width || out.height() != plan.target_size.height)
        finding("execute_plan", "planned " +
                                    size_text(plan.target_size.width, plan.target_size.height) +
                                    ", got " + size_text(out.width(), out.height()));
    if (out.width() > 64 || out.height() > 64)
        finding("execute_plan",
                "target " + size_text(out.width(), out.height()) + " outside the 64-pixel box");
    if (out.layout() != plan.output_layout)
        finding("execute_plan", "planned layout " + std::string(layout_name(plan.output_layout)) +
                                    ", got " + out.mode());

    ImagePtr again;
    try {
        again = decode_image(run.prepared.encoded);
    } catch (...) {
        tarnwick::fuzz::unexpected_exception("decode of our own output");
    }
    if (again->width() != out.width() || again->height() != out.height())
        finding("decode of our own output", "wrote " + size_text(out.width(), out.height()) +
                                                ", read back " +
                                                size_text(again->width(), again->height()));
    switch (plan.output_format) {
        case OutputFormat::Png:
            if (!same_visible_pixels(out, *again))
                finding("decode of our own output", "PNG round trip changed the pixels (" +
                                                        out.mode() + " written, " + again->mode() +
                                                        " read)");
            break;
        case OutputFormat::Jpg:
            if (again->layout() != PixelLayout::Rgb)
                finding("decode of our own output", "JPEG read back as " + again->mode());
            break;
        case OutputFormat::Webp:
            // The encoder may leave out an alpha band that is opaque throughout.
            if (again->layout() != out.layout() &&
                !(out.layout() == PixelLayout::Rgba && again->layout() == PixelLayout::Rgb))
                finding("decode of our own output",
                        "WebP written as " + out.mode() + " read back as " + again->mode());
            break;
        case OutputFormat::Avif:  // lossy; the size read back is what it must keep
        case OutputFormat::Keep:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run(data, size);
    return 0;
}

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

// libFuzzer's own mutations, then, seven times in eight, the PNG checksums
// mended (png_repair.h); the eighth keeps a broken checksum for the reader's
// error path.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, max_size);
    if (size > 1 && seed % 8 != 0) tarnwick::fuzz::repair_png_checksums(data + 1, size - 1);
    return size;
}
