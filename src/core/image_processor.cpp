/*
 * Turns one image file into another: convert_file loads the source, transform_image settles
 * format, quality and size and yields an image in a layout for the encoder, and safe_save_image
 * encodes it to a partial file and moves that into place. The steps share no global state; what
 * the transformation decides reaches the save through TransformResult. The loaded image itself may
 * come back as the result, so pointers are compared before a release. Failures of the known kinds
 * travel as exceptions up to convert_file, which turns them into a failed ConversionResult.
 */
#include "core/image_processor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "constants.h"
#include "core/errors.h"
#include "core/image_loader.h"
#include "core/imaging/pixel_convert.h"
#include "core/imaging/resample.h"
#include "core/paths.h"

#include "core/windows_api.h"

namespace tarnwick {

namespace {

// Nearest integer, ties to the even neighbour (R(1078.5) = 1078, R(1079.5) = 1080),
// independent of the floating-point rounding mode in force. Results outside the
// int range are clamped; callers clamp further to their box.
int round_half_even(double x) {
    // Converting NaN to int is undefined, so it becomes 0 here; the size rules then raise that to
    // 1.
    if (std::isnan(x)) return 0;
    const double lower = std::floor(x);
    const double diff = x - lower;
    double r = lower;
    if (diff > 0.5) {
        r = lower + 1.0;
    } else if (diff == 0.5) {
        // fmod keeps the sign, so an odd negative value gives -1, which also counts as odd: -2.5
        // has lower -3 and moves up to -2, while -1.5 has lower -2 and stays there.
        r = std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
    }
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    // The clamp must come before the cast, because converting a double outside the int range is
    // undefined behaviour.
    return static_cast<int>(std::clamp(r, lo, hi));
}

// Whether anything (a file, a folder, a dangling link) occupies the path.
bool occupied(const fs::path& path) {
    // symlink_status looks at the link itself, so a link whose target is gone still counts. When
    // the query fails, the status is unknown and the answer is false.
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// An absent path is no error. A link is removed rather than its target, and an empty folder goes
// too; a folder with contents makes the removal fail with an IoError.
void remove_if_present(const fs::path& path) {
    if (!occupied(path)) return;
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) throw_io_error(ec, path);
}

// One-step move that replaces an existing target.
void move_replacing(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    // std::filesystem::rename refuses an existing target on Windows.
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Read at once, before another system call can overwrite the thread's last error.
        const std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
        throw_io_error(ec, from, to);
    }
#else
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) throw_io_error(ec, from, to);
#endif
}

}  // namespace

// ---------------------------------------------------------------- size rules

PixelSize _fit_within(int width, int height, int box_width, int box_height, bool upscale) {
    if (width <= box_width && height <= box_height && !upscale) return {width, height};
    // The tighter side decides, which keeps the proportions: 4000 x 3000 in a 1920 x 1080 box
    // gives 0.48 and 0.36, so 0.36 is used and the result is 1440 x 1080.
    double scale =
        std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
    if (!upscale && scale > 1.0) scale = 1.0;
    // The lower bound keeps very thin images alive: 10000 x 2 in a 1920 x 1080 box scales by
    // 0.192, the height rounds to 0 and is raised to 1.
    const int new_width = std::max(1, std::min(box_width, round_half_even(width * scale)));
    const int new_height = std::max(1, std::min(box_height, round_half_even(height * scale)));
    return {new_width, new_height};
}

PixelSize _long_side_size(int width, int height, int long_side, bool upscale) {
    // Zero or a negative length means no limit, and returning here also keeps the scale below
    // positive.
    if (long_side <= 0) return {width, height};
    const int current = std::max(width, height);
    if (current <= long_side && !upscale) return {width, height};
    // For 3000 x 4000 and a long side of 1000 the scale is 0.25, giving 750 x 1000; orientation
    // needs no special case.
    double scale = static_cast<double>(long_side) / current;
    if (!upscale && scale > 1.0) scale = 1.0;
    return {std::max(1, round_half_even(width * scale)),
            std::max(1, round_half_even(height * scale))};
}

PixelSize calculate_target_size(PixelSize source, const ResolutionSettings& settings) {
    const int width = source.width;
    const int height = source.height;
    // Both sides must be positive from here on, since the rules divide by them.
    if (width <= 0 || height <= 0) return {std::max(1, width), std::max(1, height)};
    switch (settings.preset) {
        case ResolutionPreset::ORIGINAL:
            return source;
        case ResolutionPreset::FHD:
        case ResolutionPreset::HD: {
            PixelSize box = resolution_preset_dimensions(to_value(settings.preset)).value();
            if (height > width) std::swap(box.width, box.height);  // portrait: turn the box
            return _fit_within(width, height, box.width, box.height, settings.upscale_small);
        }
        case ResolutionPreset::CUSTOM:
            if (settings.long_side_mode)
                return _long_side_size(width, height, settings.long_side, settings.upscale_small);
            // Unlike a preset, a custom box is not turned for portrait images: 3000 x 4000 in 1920
            // x 1080 becomes 810 x 1080, where the turned box would give 1080 x 1440.
            return _fit_within(width, height, settings.max_width, settings.max_height,
                               settings.upscale_small);
    }
    return source;
}

// ---------------------------------------------------------------- transformation

OutputFormat resolve_output_format(OutputFormat requested, std::optional<OutputFormat> original) {
    // The result is never KEEP, which the later switches rely on. An absent original compares
    // unequal to both formats and so ends as JPG.
    if (requested != OutputFormat::KEEP) return requested;
    if (original == OutputFormat::WEBP) return OutputFormat::WEBP;
    if (original == OutputFormat::PNG) return OutputFormat::PNG;
    return OutputFormat::JPG;
}

ImagePtr composite_white_background(const RasterImage& image) {
    const PixelLayout layout = image.layout();
    const bool transparent =
        layout == PixelLayout::RGBA || layout == PixelLayout::LA ||
        (layout == PixelLayout::P && image.metadata().contains("transparency"));
    if (!transparent) return convert_layout(image, PixelLayout::RGB);

    ImagePtr expanded;
    const RasterImage* rgba = &image;
    // An image that is already RGBA is pasted directly, without a second buffer.
    if (layout != PixelLayout::RGBA) {
        expanded = convert_layout(image, PixelLayout::RGBA);
        rgba = expanded.get();
    }
    ImagePtr flat = new_filled_rgb(image.width(), image.height(), 255, 255, 255);
    paste_with_alpha(*flat, *rgba);
    // Only the temporary made here is released, and only after the paste has read it; the input
    // stays with the caller.
    if (expanded) expanded->release();
    return flat;
}

// May return the image it was given, so a caller must compare pointers before releasing either
// one. The transparency flag comes from the caller because resizing can change the layout; JPG
// ignores it and judges the image it receives.
ImagePtr _prepare_mode(const ImagePtr& image, OutputFormat output_format, bool transparency) {
    if (!image || image->released()) throw ValueError("No image to prepare");
    const PixelLayout layout = image->layout();
    switch (output_format) {
        case OutputFormat::PNG:
            if (transparency) {
                if (layout == PixelLayout::RGBA || layout == PixelLayout::LA) return image;
                return convert_layout(*image, PixelLayout::RGBA);
            }
            // An RGBA image can arrive here with the flag off, when an opaque palette image was
            // expanded by resizing; its alpha is dropped. Layouts not listed pass through
            // unchanged.
            if (layout == PixelLayout::CMYK || layout == PixelLayout::P ||
                layout == PixelLayout::LA || layout == PixelLayout::RGBA)
                return convert_layout(*image, PixelLayout::RGB);
            return image;
        case OutputFormat::JPG:
            return composite_white_background(*image);
        case OutputFormat::WEBP:
            if (transparency) {
                if (layout == PixelLayout::RGBA) return image;
                return convert_layout(*image, PixelLayout::RGBA);
            }
            if (layout == PixelLayout::RGB) return image;
            return convert_layout(*image, PixelLayout::RGB);
        case OutputFormat::KEEP:
            break;
    }
    throw ValueError("Output format must be resolved before preparing the image");
}

SaveOptions _build_save_options(OutputFormat output_format, std::optional<int> applied_quality) {
    // Without an applied quality the lossy encoders still get the default, though the result
    // reports none. PNG receives no quality at all.
    const int q = applied_quality.value_or(DEFAULT_QUALITY);
    switch (output_format) {
        case OutputFormat::JPG:
            return {{"format", std::string("JPEG")},
                    {"quality", q},
                    {"optimize", true},
                    {"progressive", true}};
        case OutputFormat::PNG:
            return {{"format", std::string("PNG")}, {"optimize", true}};
        case OutputFormat::WEBP:
            return {{"format", std::string("WEBP")}, {"quality", q}, {"method", 4}};
        case OutputFormat::KEEP:
            break;
    }
    throw ValueError("Output format must be resolved before building encoder options");
}

TransformResult transform_image(const ImagePtr& image, const ConversionSettings& settings,
                                OutputFormat original_format) {
    if (!image || image->released()) throw ValueError("No image to transform");
    const PixelSize source{image->width(), image->height()};
    const OutputFormat output_format =
        resolve_output_format(settings.output_format, original_format);

    std::optional<int> applied_quality;
    if (settings.applies_quality() &&
        (output_format == OutputFormat::JPG || output_format == OutputFormat::WEBP))
        applied_quality = settings.quality.effective_quality(DEFAULT_QUALITY);

    const PixelSize target =
        settings.applies_resolution() ? calculate_target_size(source, settings.resolution) : source;

    ImagePtr working = image;
    if (target != source) working = resize_lanczos(*image, target.width, target.height);

    // Judged on the image as loaded: a resized palette image is already expanded.
    const bool transparency = has_transparency(*image);
    ImagePtr converted = _prepare_mode(working, output_format, transparency);
    // Frees just the intermediate resized image. If no resize took place, working is the caller's
    // image; if the layout already fitted, it is the result.
    if (working != image && working != converted) working->release();

    return TransformResult{std::move(converted), output_format, target, applied_quality,
                           _build_save_options(output_format, applied_quality)};
}

// ---------------------------------------------------------------- saving

fs::path partial_path_for(const fs::path& output_path) {
    // For "photo.jpg" this gives "photo.partial.jpg". Staying in the output's folder lets the
    // final move be a rename within one file system.
    const std::string name = path_text(output_path.filename());
    return output_path.parent_path() /
           path_from_utf8(name_stem(name) + ".partial" + name_suffix(name));
}

fs::path safe_save_image(const RasterImage& image, const fs::path& output_path,
                         const SaveOptions& options) {
    const fs::path parent = output_path.parent_path();
    // A bare file name has an empty parent, and there is no folder to create for it.
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) throw_io_error(ec, parent);
    }
    const fs::path partial = partial_path_for(output_path);
    try {
        remove_if_present(partial);  // a leftover of an interrupted save
        try {
            encode_image_to_file(image, partial, options);
        } catch (const fs::filesystem_error& e) {
            throw io_error_from(e);
        }
        std::error_code ec;
        // Checked before the move, so a missing or empty file cannot replace an existing output.
        const bool regular = fs::is_regular_file(partial, ec);
        const auto size = regular ? fs::file_size(partial, ec) : 0;
        if (!regular || ec || size == 0)
            throw IoError("Saved file is missing or empty: " + path_text(partial));
        move_replacing(partial, output_path);
    } catch (...) {
        // The failure of the step above is what the caller needs to hear about;
        // a partial file that cannot be removed now is removed by the next save.
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing, so the rethrow below
        // passes on the original exception.
        if (occupied(partial)) fs::remove(partial, ignored);
        throw;
    }
    remove_if_present(partial);
    return output_path;
}

// ---------------------------------------------------------------- one file

ConversionResult convert_file(const fs::path& input_path, const fs::path& output_path,
                              const ConversionSettings& settings) {
    ConversionResult result;
    result.input_path = input_path;

    std::error_code ec;
    if (!fs::is_regular_file(input_path, ec)) {
        result.mark_failure("Input file not found: " + path_text(input_path));
        return result;
    }
    // This stands before the try block, so an unreadable size leaves as an IoError instead of a
    // failed result.
    const auto input_size = fs::file_size(input_path, ec);
    if (ec) throw_io_error(ec, input_path);
    result.original_size = static_cast<std::int64_t>(input_size);

    ImagePtr loaded;
    ImagePtr output_image;
    // Each image once: the transformation may hand back the loaded image itself.
    const auto release_images = [&] {
        if (loaded) loaded->release();
        if (output_image && output_image != loaded) output_image->release();
    };

    try {
        loaded = load_image(input_path);
        const OutputFormat original_format = original_format_of(*loaded);
        result.original_format = original_format;
        result.original_resolution = PixelSize{loaded->width(), loaded->height()};

        TransformResult transformed = transform_image(loaded, settings, original_format);
        // Held outside the try block, because transformed is gone by the time a handler or the
        // final release runs.
        output_image = transformed.image;
        result.output_format = transformed.output_format;
        result.output_resolution = transformed.output_resolution;
        result.applied_quality = transformed.applied_quality;

        safe_save_image(*output_image, output_path, transformed.save_options);

        const auto output_size = fs::file_size(output_path, ec);
        if (ec) throw_io_error(ec, output_path);
        result.mark_success(output_path, static_cast<std::int64_t>(output_size));
    } catch (const ImageLoadError& e) {
        result.mark_failure(e.what());
    } catch (const fs::filesystem_error& e) {
        // filesystem_error is not derived from IoError, so it needs its own handler and is
        // reworded to the same text form.
        result.mark_failure(io_error_from(e).what());
    } catch (const IoError& e) {
        result.mark_failure(e.what());
    } catch (const ValueError& e) {
        result.mark_failure(e.what());
    } catch (...) {
        // Other exceptions, such as running out of memory, go on to the caller, but the pixels are
        // released first.
        release_images();
        throw;
    }
    release_images();
    return result;
}

}  // namespace tarnwick
