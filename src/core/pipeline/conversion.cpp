#include "core/pipeline/conversion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "core/imaging/color_profile.h"
#include "core/imaging/exif.h"
#include "core/imaging/pixel_convert.h"
#include "core/imaging/resample.h"
#include "core/pipeline/image_loader.h"
#include "core/platform/assert.h"
#include "core/platform/paths.h"
#include "core/platform/system_errors.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"

#include "core/platform/windows_api.h"

namespace tarnwick {

namespace {

// Nearest integer, ties to the even neighbour (R(1078.5) = 1078, R(1079.5) = 1080),
// independent of the floating-point rounding mode in force. Results outside the
// int range are clamped; callers clamp further to their box.
int round_half_even(double x) {
    if (std::isnan(x)) return 0;
    const double lower = std::floor(x);
    const double diff = x - lower;
    double r = lower;
    if (diff > 0.5) {
        r = lower + 1.0;
    } else if (diff == 0.5) {
        r = std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
    }
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(r, lo, hi));
}

// Whether anything (a file, a folder, a dangling link) occupies the path.
bool occupied(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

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

PixelSize fit_within(int width, int height, int box_width, int box_height, bool upscale) {
    if (width <= box_width && height <= box_height && !upscale) return {width, height};
    double scale =
        std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
    if (!upscale && scale > 1.0) scale = 1.0;
    const int new_width = std::max(1, std::min(box_width, round_half_even(width * scale)));
    const int new_height = std::max(1, std::min(box_height, round_half_even(height * scale)));
    return {new_width, new_height};
}

PixelSize long_side_size(int width, int height, int long_side, bool upscale) {
    if (long_side <= 0) return {width, height};
    const int current = std::max(width, height);
    if (current <= long_side && !upscale) return {width, height};
    double scale = static_cast<double>(long_side) / current;
    if (!upscale && scale > 1.0) scale = 1.0;
    return {std::max(1, round_half_even(width * scale)),
            std::max(1, round_half_even(height * scale))};
}

PixelSize stretch_into(int width, int height, int box_width, int box_height, bool upscale) {
    const int w = upscale ? box_width : std::min(width, box_width);
    const int h = upscale ? box_height : std::min(height, box_height);
    return {std::max(1, w), std::max(1, h)};
}

PixelSize calculate_target_size(PixelSize source, const ResolutionSettings& settings) {
    const int width = source.width;
    const int height = source.height;
    if (width <= 0 || height <= 0) return {std::max(1, width), std::max(1, height)};
    switch (settings.preset) {
        case ResolutionPreset::Original:
            return source;
        case ResolutionPreset::Fhd:
        case ResolutionPreset::Hd: {
            PixelSize box = resolution_preset_dimensions(settings.preset).value();
            if (height > width) std::swap(box.width, box.height);  // portrait: turn the box
            return fit_within(width, height, box.width, box.height, settings.upscale_small);
        }
        case ResolutionPreset::Custom:
            if (settings.long_side_mode)
                return long_side_size(width, height, settings.long_side, settings.upscale_small);
            if (!settings.keep_aspect_ratio)
                return stretch_into(width, height, settings.max_width, settings.max_height,
                                    settings.upscale_small);
            return fit_within(width, height, settings.max_width, settings.max_height,
                              settings.upscale_small);
    }
    return source;
}

// ---------------------------------------------------------------- transformation

OutputFormat resolve_output_format(OutputFormat requested, std::optional<OutputFormat> original) {
    if (requested != OutputFormat::Keep) return requested;
    if (original == OutputFormat::Webp) return OutputFormat::Webp;
    if (original == OutputFormat::Png) return OutputFormat::Png;
    return OutputFormat::Jpg;
}

ImagePtr composite_white_background(const RasterImage& image) {
    const PixelLayout layout = image.layout();
    const bool transparent =
        layout == PixelLayout::Rgba || layout == PixelLayout::GreyAlpha ||
        (layout == PixelLayout::Palette && image.metadata().contains("transparency"));
    if (!transparent) return convert_layout(image, PixelLayout::Rgb);

    ImagePtr expanded;
    const RasterImage* rgba = &image;
    if (layout != PixelLayout::Rgba) {
        expanded = convert_layout(image, PixelLayout::Rgba);
        rgba = expanded.get();
    }
    ImagePtr flat = new_filled_rgb(image.width(), image.height(), 255, 255, 255);
    paste_with_alpha(*flat, *rgba);
    if (expanded) expanded->release();
    return flat;
}

ImagePtr _prepare_mode(const ImagePtr& image, OutputFormat output_format, bool transparency) {
    if (!image || image->released()) throw InvalidValueError("No image to prepare");
    const PixelLayout layout = image->layout();
    // CMYK with its own profile becomes sRGB through it; without one (or with
    // one Little CMS cannot use) the plain formula below applies.
    if (layout == PixelLayout::Cmyk) {
        const auto icc = image->metadata().find("icc");
        if (icc != image->metadata().end()) {
            if (ImagePtr srgb = cmyk_to_srgb(*image, icc->second)) {
                ImagePtr prepared = _prepare_mode(srgb, output_format, transparency);
                if (prepared != srgb) srgb->release();
                return prepared;
            }
        }
    }
    switch (output_format) {
        case OutputFormat::Png:
            if (transparency) {
                if (layout == PixelLayout::Rgba || layout == PixelLayout::GreyAlpha) return image;
                return convert_layout(*image, PixelLayout::Rgba);
            }
            if (layout == PixelLayout::Cmyk || layout == PixelLayout::Palette ||
                layout == PixelLayout::GreyAlpha || layout == PixelLayout::Rgba)
                return convert_layout(*image, PixelLayout::Rgb);
            return image;
        case OutputFormat::Jpg:
            return composite_white_background(*image);
        case OutputFormat::Webp:
            if (transparency) {
                if (layout == PixelLayout::Rgba) return image;
                return convert_layout(*image, PixelLayout::Rgba);
            }
            if (layout == PixelLayout::Rgb) return image;
            return convert_layout(*image, PixelLayout::Rgb);
        case OutputFormat::Keep:
            break;
    }
    throw InvalidValueError("Output format must be resolved before preparing the image");
}

SaveOptions _build_save_options(OutputFormat output_format, std::optional<int> applied_quality) {
    const int q = applied_quality.value_or(setting::quality.default_value);
    switch (output_format) {
        case OutputFormat::Jpg:
            return {{"format", std::string("JPEG")},
                    {"quality", q},
                    {"optimize", true},
                    {"progressive", true}};
        case OutputFormat::Png:
            return {{"format", std::string("PNG")}, {"optimize", true}};
        case OutputFormat::Webp:
            return {{"format", std::string("WEBP")}, {"quality", q}, {"method", 4}};
        case OutputFormat::Keep:
            break;
    }
    throw InvalidValueError("Output format must be resolved before building encoder options");
}

// ---------------------------------------------------------------- the plan

namespace {

// The layout _prepare_mode gives for a source of this layout: the same table,
// read before any pixel exists.
PixelLayout planned_layout(PixelLayout layout, OutputFormat output_format, bool transparency) {
    switch (output_format) {
        case OutputFormat::Png:
            if (transparency)
                return layout == PixelLayout::GreyAlpha ? PixelLayout::GreyAlpha
                                                        : PixelLayout::Rgba;
            if (layout == PixelLayout::Cmyk || layout == PixelLayout::Palette ||
                layout == PixelLayout::GreyAlpha || layout == PixelLayout::Rgba)
                return PixelLayout::Rgb;
            return layout;
        case OutputFormat::Webp:
            return transparency ? PixelLayout::Rgba : PixelLayout::Rgb;
        case OutputFormat::Jpg:
        case OutputFormat::Keep:
            break;
    }
    return PixelLayout::Rgb;
}

EncoderOptions encoder_options_for(OutputFormat output_format, std::optional<int> applied_quality) {
    const int q = applied_quality.value_or(setting::quality.default_value);
    switch (output_format) {
        case OutputFormat::Jpg:
            return JpegEncodeOptions{.quality = q, .optimize = true, .progressive = true};
        case OutputFormat::Png:
            return PngEncodeOptions{.optimize = true};
        case OutputFormat::Webp:
            return WebpEncodeOptions{.quality = static_cast<float>(q), .method = 4};
        case OutputFormat::Keep:
            break;
    }
    throw InvalidValueError("Output format must be resolved before building encoder options");
}

}  // namespace

int choose_decode_scale(PixelSize source, PixelSize target, double gap) {
    if (target.width <= 0 || target.height <= 0) return 1;
    for (int denominator : {8, 4, 2}) {
        const int w = jpeg_scaled_dimension(source.width, denominator);
        const int h = jpeg_scaled_dimension(source.height, denominator);
        if (w >= gap * target.width && h >= gap * target.height) return denominator;
    }
    return 1;
}

SourceFacts facts_of(const RasterImage& image, std::optional<OutputFormat> original_format) {
    return SourceFacts{.size = {image.width(), image.height()},
                       .original_format = original_format,
                       .layout = image.layout(),
                       .transparency = has_transparency(image),
                       .scalable_decode = false};
}

ConversionPlan plan_conversion(const SourceFacts& facts, const ConversionSettings& settings) {
    // A preset's number was given by QualitySettings::of when the record was
    // made; a record that contradicted its preset would encode at the wrong
    // quality without a word.
    TARNWICK_ASSERT(settings.quality ==
                    QualitySettings::of(settings.quality.preset, settings.quality.quality));
    ConversionPlan plan;
    plan.source_size = facts.size;
    plan.original_format = facts.original_format;
    plan.output_format = resolve_output_format(settings.output_format, facts.original_format);
    if (settings.applies_quality() &&
        (plan.output_format == OutputFormat::Jpg || plan.output_format == OutputFormat::Webp))
        plan.applied_quality = settings.quality.quality;
    plan.target_size = settings.applies_resolution()
                           ? calculate_target_size(facts.size, settings.resolution)
                           : facts.size;
    plan.transparency = facts.transparency;
    plan.output_layout = planned_layout(facts.layout, plan.output_format, facts.transparency);
    plan.encoder = encoder_options_for(plan.output_format, plan.applied_quality);
    if (facts.scalable_decode && plan.target_size != plan.source_size)
        plan.decode_scale = choose_decode_scale(plan.source_size, plan.target_size);
    return plan;
}

SaveOptions ConversionPlan::save_options() const {
    return _build_save_options(output_format, applied_quality);
}

TransformResult execute_plan(const ImagePtr& image, const ConversionPlan& plan) {
    if (!image || image->released()) throw InvalidValueError("No image to transform");
    const PixelSize decoded{image->width(), image->height()};
    const PixelSize target = plan.target_size;

    ImagePtr working = image;
    if (target != decoded) working = resize_lanczos(*image, target.width, target.height);

    // Judged on the source: a resized palette image is already expanded.
    ImagePtr converted = _prepare_mode(working, plan.output_format, plan.transparency);
    if (working != image && working != converted) working->release();

    return TransformResult{std::move(converted), plan.output_format, target, plan.applied_quality,
                           plan.save_options()};
}

TransformResult transform_image(const ImagePtr& image, const ConversionSettings& settings,
                                std::optional<OutputFormat> original_format) {
    if (!image || image->released()) throw InvalidValueError("No image to transform");
    return execute_plan(image, plan_conversion(facts_of(*image, original_format), settings));
}

// ---------------------------------------------------------------- saving

fs::path partial_path_for(const fs::path& output_path) {
    const std::string name = path_text(output_path.filename());
    return output_path.parent_path() /
           path_from_utf8(name_stem(name) + ".partial" + name_suffix(name));
}

fs::path safe_save_image(const RasterImage& image, const fs::path& output_path,
                         const SaveOptions& options) {
    return safe_save_bytes(output_path, [&] { return encode_image(image, options); });
}

fs::path safe_save_bytes(const fs::path& output_path,
                         const std::function<std::vector<std::uint8_t>()>& produce) {
    const fs::path parent = output_path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) throw_io_error(ec, parent);
    }
    const fs::path partial = partial_path_for(output_path);
    try {
        remove_if_present(partial);  // a leftover of an interrupted save
        try {
            write_file_bytes(partial, produce());
        } catch (const fs::filesystem_error& e) {
            throw io_error_from(e);
        }
        std::error_code ec;
        const bool regular = fs::is_regular_file(partial, ec);
        const auto size = regular ? fs::file_size(partial, ec) : 0;
        if (!regular || ec || size == 0)
            throw IoError("Saved file is missing or empty: " + path_text(partial));
        move_replacing(partial, output_path);
    } catch (...) {
        // The failure of the step above is what the caller needs to hear about;
        // a partial file that cannot be removed now is removed by the next save.
        std::error_code ignored;
        if (occupied(partial)) fs::remove(partial, ignored);
        throw;
    }
    remove_if_present(partial);
    return output_path;
}

// ---------------------------------------------------------------- one file

namespace {

std::uintmax_t file_size_or_throw(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) throw_io_error(ec, path);
    return size;
}

// The facts a header gives, upright as far as the header knows.
SourceFacts facts_of_header(const ImageHeader& header) {
    SourceFacts facts;
    facts.size = {header.width, header.height};
    if (header.orientation && *header.orientation >= 5 && *header.orientation <= 8)
        std::swap(facts.size.width, facts.size.height);
    switch (header.format) {
        case ImageFormat::Jpeg:
            facts.original_format = OutputFormat::Jpg;
            break;
        case ImageFormat::Png:
            facts.original_format = OutputFormat::Png;
            break;
        case ImageFormat::Heif:
            facts.original_format = std::nullopt;
            break;
        default:
            facts.original_format = OutputFormat::Webp;
            break;
    }
    facts.layout = header.layout;
    facts.transparency = header.transparency;
    facts.scalable_decode = header.format == ImageFormat::Jpeg;
    return facts;
}

// The plan an admission estimate is made with. A JPEG's header plan is the
// plan itself. For the others the EXIF orientation may only be known once
// the pixels are read (PNG can store it after them), so the larger target of
// both turns counts.
ConversionPlan sizing_plan(const ImageHeader& header, const ConversionSettings& settings) {
    const SourceFacts facts = facts_of_header(header);
    ConversionPlan plan = plan_conversion(facts, settings);
    if (header.format == ImageFormat::Jpeg) return plan;
    SourceFacts turned = facts;
    std::swap(turned.size.width, turned.size.height);
    const ConversionPlan other = plan_conversion(turned, settings);
    const auto area = [](const PixelSize& s) {
        return static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height);
    };
    if (area(other.target_size) > area(plan.target_size)) plan.target_size = other.target_size;
    return plan;
}

}  // namespace

std::optional<ConversionPlan> plan_before_decoding(const ImageHeader& header,
                                                   const ConversionSettings& settings) {
    if (header.format != ImageFormat::Jpeg) return std::nullopt;
    return plan_conversion(facts_of_header(header), settings);
}

ConversionPlan plan_for_decoded(const std::optional<ConversionPlan>& header_plan,
                                const RasterImage& loaded, const ConversionSettings& settings) {
    const std::optional<OutputFormat> original_format = original_format_of(loaded);
    if (header_plan && original_format == OutputFormat::Jpg) return *header_plan;
    return plan_conversion(facts_of(loaded, original_format), settings);
}

std::uint64_t estimated_working_bytes(const ImageHeader& header, const ConversionPlan& plan) {
    const auto scaled = [&](int side) {
        return static_cast<std::uint64_t>(jpeg_scaled_dimension(side, plan.decode_scale));
    };
    const std::uint64_t pixels = scaled(header.width) * scaled(header.height);
    const std::uint64_t image = pixels * static_cast<std::uint64_t>(channel_count(header.layout));
    // Before the resize the most held is the largest of: the image and the
    // decoder's own store while decoding; the image and its upright copy; a
    // palette image and its colours expanded to RGBA for the resampler.
    std::uint64_t before_resize = std::max(image + header.decoder_bytes, 2 * image);
    if (header.layout == PixelLayout::Palette) before_resize = std::max(before_resize, pixels * 5);
    const std::uint64_t target = static_cast<std::uint64_t>(std::max(plan.target_size.width, 1)) *
                                 static_cast<std::uint64_t>(std::max(plan.target_size.height, 1)) *
                                 4;
    // Then the resized image, its copy in the output layout and the encoder's
    // buffers, each at most four bytes a pixel of the target; and the
    // resampler's rows, the codecs' tables and the output bytes.
    return before_resize + 3 * target + (std::uint64_t{16} << 20);
}

PreparedConversion prepare_conversion(const fs::path& path, const ConversionSettings& settings,
                                      const AdmitFile& admit,
                                      std::optional<std::uintmax_t> known_size) {
    PreparedConversion prepared;
    ConversionResult& result = prepared.result;
    result.input_path = path;
    ImagePtr loaded;
    ImagePtr output_image;
    try {
        {
            std::error_code ec;
            prepared.source_time = fs::last_write_time(path, ec);
        }
        prepared.source_size = known_size ? *known_size : file_size_or_throw(path);
        result.original_size = static_cast<std::int64_t>(prepared.source_size);

        // A JPEG is planned from its header, so that it can be decoded at a
        // reduced scale; the others from their decoded pixels.
        std::optional<ConversionPlan> header_plan;
        loaded = load_image(path, [&](const ImageHeader& header) {
            header_plan = plan_before_decoding(header, settings);
            if (admit)
                admit(header,
                      estimated_working_bytes(
                          header, header_plan ? *header_plan : sizing_plan(header, settings)));
            return header_plan ? header_plan->decode_scale : 1;
        });
        const std::optional<OutputFormat> original_format = original_format_of(*loaded);
        prepared.plan = plan_for_decoded(header_plan, *loaded, settings);
        result.original_format = original_format;
        result.original_resolution = prepared.plan->source_size;

        TransformResult transformed = execute_plan(loaded, *prepared.plan);
        output_image = transformed.image;
        const OutputMetadata metadata =
            output_metadata(*loaded, output_image->layout(), settings.keep_metadata);
        result.warning = metadata.warning;
        if (loaded != output_image) {
            loaded->release();
            loaded.reset();
        }
        try {
            prepared.encoded = encode_image(*output_image, prepared.plan->encoder, metadata.embed);
        } catch (...) {
            prepared.encode_failure = std::current_exception();
        }
    } catch (...) {
        prepared.failure = std::current_exception();
    }
    if (output_image && output_image != loaded) output_image->release();
    if (loaded) loaded->release();
    return prepared;
}

void finish_conversion(PreparedConversion& prepared,
                       const std::function<fs::path(const ConversionPlan&)>& choose_output,
                       OutputFacts when) {
    if (prepared.failure) std::rethrow_exception(prepared.failure);
    const ConversionPlan& plan = prepared.plan.value();
    ConversionResult& result = prepared.result;
    const auto record_output_facts = [&] {
        result.output_format = plan.output_format;
        result.output_resolution = plan.target_size;
        result.applied_quality = plan.applied_quality;
    };
    if (when == OutputFacts::BeforeSave) record_output_facts();

    const fs::path output_path = choose_output(plan);
    safe_save_bytes(output_path, [&]() -> std::vector<std::uint8_t> {
        if (prepared.encode_failure) std::rethrow_exception(prepared.encode_failure);
        return std::move(prepared.encoded);
    });

    if (when == OutputFacts::AfterSave) record_output_facts();
    result.mark_success(output_path, static_cast<std::int64_t>(file_size_or_throw(output_path)));
}

OutputMetadata output_metadata(const RasterImage& source, PixelLayout output_layout,
                               bool keep_metadata) {
    OutputMetadata out;
    const auto& metadata = source.metadata();
    if (const auto icc = metadata.find("icc"); icc != metadata.end()) {
        const IccColourSpace space = icc_colour_space(icc->second);
        if (space == IccColourSpace::Damaged) {
            out.warning = "damaged colour profile left out";
        } else if (icc_fits_layout(space, output_layout)) {
            out.embed.icc = icc->second;
        }
    }
    if (!keep_metadata) return out;
    if (const auto exif = metadata.find("exif"); exif != metadata.end()) {
        if (auto upright = exif_for_upright_output(exif->second))
            out.embed.exif = std::move(*upright);
    }
    if (const auto xmp = metadata.find("xmp"); xmp != metadata.end()) out.embed.xmp = xmp->second;
    return out;
}

bool output_would_grow(std::uint64_t output_bytes, std::uint64_t source_bytes) {
    return output_bytes > source_bytes;
}

std::string larger_output_reason(std::uint64_t output_bytes, std::uint64_t source_bytes) {
    return "Output would be larger than the source (" + std::to_string(output_bytes) + " > " +
           std::to_string(source_bytes) + " bytes)";
}

ConversionResult convert_file(const fs::path& input_path, const fs::path& output_path,
                              const ConversionSettings& settings) {
    std::error_code ec;
    if (!fs::is_regular_file(input_path, ec)) {
        ConversionResult result;
        result.input_path = input_path;
        result.mark_failure("Input file not found: " + path_text(input_path));
        return result;
    }
    // A size that cannot be read here is no file outcome: it reaches the caller.
    const auto input_size = file_size_or_throw(input_path);

    PreparedConversion prepared = prepare_conversion(input_path, settings, {}, input_size);
    ConversionResult& result = prepared.result;
    try {
        finish_conversion(
            prepared, [&](const ConversionPlan&) { return output_path; }, OutputFacts::BeforeSave);
    } catch (const ImageLoadError& e) {
        result.mark_failure(e.what());
    } catch (const fs::filesystem_error& e) {
        result.mark_failure(io_error_from(e).what());
    } catch (const IoError& e) {
        result.mark_failure(e.what());
    } catch (const InvalidValueError& e) {
        result.mark_failure(e.what());
    }
    return result;
}

}  // namespace tarnwick
