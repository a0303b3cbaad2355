// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/preview_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <exception>
#include <system_error>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/pixel_convert.h"
#include "core/pipeline/conversion.h"
#include "core/pipeline/image_loader.h"
#include "core/platform/assert.h"
#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"
#include "ui/file_list_model.h"
#include "ui/settings_model.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Decodes and transformed images a cache keeps, and the memory those images
// may take beyond the source they come from; the encodings remembered, and
// the memory their decoded bytes may take beyond the newest (a Full HD
// picture takes 6 MiB, so a handful of settings tried go back and forth
// without a new encoding).
constexpr std::size_t kMaxDecodes = 3;
constexpr std::size_t kMaxConvertedImages = 4;
constexpr std::size_t kMaxConvertedBytes = 128u << 20;
constexpr std::size_t kMaxEstimates = 32;
constexpr std::size_t kMaxDecodedBytes = 64u << 20;

std::string upper_value(OutputFormat format) {
    std::string text(to_value(format));
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string fixed_one_decimal(double value) {
    char buffer[64];
    const auto out =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, out.ptr);
}

std::string size_text(PixelSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Whether an encoding is one PreviewEstimates keeps: the automatic quality,
// a palette's try and a size limit search again on every run.
bool plain_encoding(const ConversionPlan& plan) {
    return !plan.measured_quality && !plan.reduce_colours && !plan.max_bytes;
}

bool fits_plan(const RasterImage& image, const ConversionPlan& plan) {
    return !image.released() && image.width() == plan.target_size.width &&
           image.height() == plan.target_size.height && image.layout() == plan.output_layout;
}

}  // namespace

// The conversion's own pipeline (run_pipeline), stopped once the transformed
// image exists; the cache stands in for the steps whose inputs are the same:
// the decode and the transformation. The images are never changed after
// they are made, so the pictures share them instead of copying: the
// transformed image (or the source itself, when the transformation kept it)
// is already independent of the file.
PreviewPictures preview_pictures(const fs::path& path, const ConversionSettings& settings,
                                 PreviewCache& cache) {
    try {
        PreviewCache::Source source;
        PipelineSeams seams;
        seams.decode = [&](const fs::path& file, const HeaderCallback& on_header) {
            source = cache.load(file, on_header);
            return DecodedSource{source.image, static_cast<std::uintmax_t>(source.file_size)};
        };
        seams.reuse_transformed = [&](const ConversionPlan& plan) {
            return cache.find_converted(source.scale, plan);
        };
        seams.keep_images = true;
        seams.transform_only = true;

        PipelineRun run = run_pipeline(path, settings, seams);
        const PreparedConversion& prepared = run.prepared;
        if (prepared.failure) std::rethrow_exception(prepared.failure);
        const ConversionPlan& plan = *prepared.plan;
        cache.remember(source.scale, plan, run.transformed);

        PreviewPictures pictures;
        pictures.path = path;
        pictures.original_image = std::move(run.source);
        pictures.converted_image = std::move(run.transformed);
        pictures.header = source.header;
        pictures.original_size = prepared.result.original_size;
        pictures.original_format = prepared.result.original_format;
        pictures.original_format_name = pictures.original_image->format_name();
        pictures.plan = plan;
        return pictures;
    } catch (...) {
        cache.clear();
        throw;
    }
}

// The same pipeline again, given the pictures' pixels through its seams: the
// plan is made as before (from the same header and pixels), the transformed
// image is taken back instead of made, and only the encoding (and whatever
// the automatic quality, a palette or a size limit do there) runs, so the
// estimate is the size of the very bytes a batch would write.
PreviewResult preview_figures(const PreviewPictures& pictures, const ConversionSettings& settings,
                              PreviewEstimates* estimates) {
    TARNWICK_ASSERT(pictures.original_image && pictures.converted_image && pictures.header);
    std::optional<PreviewEstimates::Measured> measured;
    PipelineSeams seams;
    seams.decode = [&](const fs::path&, const HeaderCallback& on_header) {
        on_header(*pictures.header);
        return DecodedSource{pictures.original_image,
                             static_cast<std::uintmax_t>(pictures.original_size)};
    };
    seams.reuse_transformed = [&](const ConversionPlan& plan) {
        return fits_plan(*pictures.converted_image, plan) ? pictures.converted_image : nullptr;
    };
    seams.known_encoded_size = [&](const ConversionPlan& plan) -> std::optional<std::uint64_t> {
        if (estimates) measured = estimates->find(pictures.converted_image, plan);
        if (measured) return static_cast<std::uint64_t>(measured->size);
        return std::nullopt;
    };
    seams.keep_images = true;

    PipelineRun run = run_pipeline(pictures.path, settings, seams);
    PreparedConversion& prepared = run.prepared;
    // A limit that cannot be met is told as the row would tell it.
    if (prepared.failure && prepared.result.size_limit)
        throw InvalidValueError(failure_text(prepared.result));
    if (prepared.failure) std::rethrow_exception(prepared.failure);
    if (prepared.encode_failure) std::rethrow_exception(prepared.encode_failure);
    const ConversionPlan& plan = *prepared.plan;
    const auto estimate = static_cast<std::int64_t>(run.encoded_size);
    if (!measured) {
        // What the user will get: the bytes as any viewer decodes them.
        measured = PreviewEstimates::Measured{estimate, decode_image(prepared.encoded)};
        prepared.encoded = {};
        if (estimates && plain_encoding(plan) && run.transformed == pictures.converted_image)
            estimates->remember(pictures.converted_image, plan, *measured);
    }

    PreviewResult result;
    result.path = pictures.path;
    result.original_image = pictures.original_image;
    result.converted_image = std::move(run.transformed);
    result.original_format = prepared.result.original_format;
    result.original_format_name = pictures.original_format_name;
    result.output_format = plan.output_format;
    result.original_size = prepared.result.original_size;
    result.estimated_output_size = estimate;
    result.original_resolution = plan.source_size;
    result.output_resolution = plan.target_size;
    result.applied_quality = plan.applied_quality;
    result.lossless = plan.lossless;
    result.measured_score = prepared.result.measured_score;
    result.palette = prepared.result.palette;
    result.size_limit = prepared.result.size_limit;
    result.decoded_image = std::move(measured->decoded);
    return result;
}

PixelSize fit_preview_size(PixelSize image_size, PixelSize panel_size, int margin) {
    const int available_width = std::max(1, panel_size.width - 2 * margin);
    const int available_height = std::max(1, panel_size.height - 2 * margin);
    const double w = image_size.width;
    const double h = image_size.height;
    double scale = 1.0;
    // An image without pixels has nothing to shrink; it still gets one pixel.
    if (w > 0) scale = std::min(scale, available_width / w);
    if (h > 0) scale = std::min(scale, available_height / h);
    return PixelSize{std::max(1, round_half_even(w * scale)),
                     std::max(1, round_half_even(h * scale))};
}

double PreviewResult::reduction_rate() const {
    if (original_size <= 0) return 0.0;
    return (1.0 - static_cast<double>(estimated_output_size) / static_cast<double>(original_size)) *
           100.0;
}

void PreviewResult::close() {
    // Dropping the handles frees the pixels unless a PreviewCache still holds
    // them for the next refresh.
    original_image.reset();
    converted_image.reset();
    decoded_image.reset();
}

void PreviewCache::check_file(const fs::path& path) {
    const std::optional<FileStamp> stamp = stamp_of(path);
    if (stamp && header_ && path == path_ && static_cast<std::int64_t>(stamp->size) == file_size_ &&
        stamp->modified == modified_)
        return;
    // Let go of the old images before decoding the next: they may be large.
    clear();
    // A file that cannot be checked is left to the loader, which reports it.
    if (!stamp) return;
    path_ = path;
    file_size_ = static_cast<std::int64_t>(stamp->size);
    modified_ = stamp->modified;
}

PreviewCache::Source PreviewCache::load(const fs::path& path, const HeaderCallback& choose_scale,
                                        DecodeDepth depth) {
    check_file(path);
    if (header_) {
        const int scale = choose_scale(*header_);
        for (auto it = decoded_.begin(); it != decoded_.end(); ++it) {
            if (it->scale != scale || (!it->complete && depth == DecodeDepth::Complete)) continue;
            if (!it->image || it->image->released()) continue;
            std::rotate(decoded_.begin(), it, it + 1);
            ++hits_;
            return Source{decoded_.front().image, scale, file_size_, full_size_, header_};
        }
    }
    std::optional<ImageHeader> header;
    int scale = 1;
    ImagePtr image = load_image(
        path,
        [&](const ImageHeader& read) {
            header = read;
            scale = choose_scale(read);
            return scale;
        },
        depth);
    ++loads_;
    if (!header) throw InvalidValueError("No image header read: " + path_text(path));
    if (header->format != ImageFormat::Jpeg) scale = 1;  // only JPEG decodes smaller
    if (!header_) {
        if (path_.empty()) {
            // The stamp taken before decoding keys the images, so a file
            // changed while it was read fails the next check; one that could
            // not be taken then is taken now.
            const std::optional<FileStamp> stamp = stamp_of(path);
            if (!stamp) throw IoError("Cannot read file size: " + path_text(path));
            path_ = path;
            file_size_ = static_cast<std::int64_t>(stamp->size);
            modified_ = stamp->modified;
        }
        header_ = header;
        full_size_ = {image->width(), image->height()};
        if (header->format == ImageFormat::Jpeg) {
            full_size_ = upright_size(*header);
        }
    }
    const bool complete = depth == DecodeDepth::Complete || !(header->progressive && scale == 8);
    decoded_.insert(decoded_.begin(), Decoded{scale, complete, image});
    if (decoded_.size() > kMaxDecodes) decoded_.resize(kMaxDecodes);
    return Source{std::move(image), scale, file_size_, full_size_, header_};
}

void PreviewCache::clear() {
    decoded_.clear();
    converted_.clear();
    estimates_.clear();
    header_.reset();
    full_size_ = {};
    path_.clear();
    file_size_ = 0;
    modified_ = {};
}

PreviewCache::Converted* PreviewCache::find_entry(int scale, PixelSize size, OutputFormat format) {
    for (auto it = converted_.begin(); it != converted_.end(); ++it) {
        if (it->scale == scale && it->size == size && it->format == format) {
            std::rotate(converted_.begin(), it, it + 1);
            return &converted_.front();
        }
    }
    return nullptr;
}

ImagePtr PreviewCache::find_converted(int scale, const ConversionPlan& plan) {
    Converted* entry = find_entry(scale, plan.target_size, plan.output_format);
    if (!entry || !entry->image || entry->image->released()) return nullptr;
    ++transform_hits_;
    return entry->image;
}

void PreviewCache::remember(int scale, const ConversionPlan& plan, const ImagePtr& image) {
    if (!header_ || !image) return;
    Converted* entry = find_entry(scale, plan.target_size, plan.output_format);
    if (entry && entry->image == image) return;
    if (entry) converted_.erase(converted_.begin());
    converted_.insert(converted_.begin(),
                      Converted{scale, plan.target_size, plan.output_format, image});
    trim();
}

// A few transformed images at most, and never more than a bound of memory
// beyond the decodes they come from; the newest is always kept.
void PreviewCache::trim() {
    const auto is_decode = [&](const ImagePtr& image) {
        return std::any_of(decoded_.begin(), decoded_.end(),
                           [&](const Decoded& d) { return d.image == image; });
    };
    std::size_t bytes = 0;
    std::size_t keep = 0;
    for (; keep < converted_.size() && keep < kMaxConvertedImages; ++keep) {
        const ImagePtr& image = converted_[keep].image;
        if (!is_decode(image)) bytes += image->byte_size();
        if (keep > 0 && bytes > kMaxConvertedBytes) break;
    }
    converted_.erase(converted_.begin() + static_cast<std::ptrdiff_t>(keep), converted_.end());
}

// ---------------------------------------------------------------- estimates

std::optional<PreviewEstimates::Measured> PreviewEstimates::find(const ImagePtr& transformed,
                                                                 const ConversionPlan& plan) {
    if (!transformed || !plain_encoding(plan)) return std::nullopt;
    const Encoding encoding{plan.encoder, plan.keep_metadata};
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->image.lock() != transformed || !(it->encoding == encoding)) continue;
        std::rotate(entries_.begin(), it, it + 1);
        ++hits_;
        return entries_.front().measured;
    }
    return std::nullopt;
}

void PreviewEstimates::remember(const ImagePtr& transformed, const ConversionPlan& plan,
                                Measured measured) {
    if (!transformed || !measured.decoded || !plain_encoding(plan)) return;
    const Encoding encoding{plan.encoder, plan.keep_metadata};
    std::erase_if(entries_, [&](const Entry& e) {
        return e.image.lock() == transformed && e.encoding == encoding;
    });
    entries_.insert(entries_.begin(), Entry{transformed, encoding, std::move(measured)});
    trim();
}

void PreviewEstimates::clear() { entries_.clear(); }

// Entries whose image is gone can never be found again; of the others a
// bounded number, within a bound of decoded bytes beyond the newest.
void PreviewEstimates::trim() {
    std::erase_if(entries_, [](const Entry& e) { return e.image.expired(); });
    std::size_t bytes = 0;
    std::size_t keep = 0;
    for (; keep < entries_.size() && keep < kMaxEstimates; ++keep) {
        bytes += entries_[keep].measured.decoded->byte_size();
        if (keep > 0 && bytes > kMaxDecodedBytes) break;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(keep), entries_.end());
}

// ---------------------------------------------------------------- making a preview

PreviewResult create_preview(const fs::path& path, const ConversionSettings& settings) {
    return create_preview(path, settings, nullptr);
}

PreviewResult create_preview(const fs::path& path, const ConversionSettings& settings,
                             PreviewCache* cache) {
    PreviewCache once;
    PreviewCache& used = cache ? *cache : once;
    const PreviewPictures pictures = preview_pictures(path, settings, used);
    try {
        return preview_figures(pictures, settings, &used.estimates());
    } catch (...) {
        used.clear();
        throw;
    }
}

int glance_scale(const ImageHeader& header, PixelSize canvas) {
    if (header.format != ImageFormat::Jpeg) return 1;
    const PixelSize upright = upright_size(header);
    const PixelSize shown = fit_preview_size(upright, canvas);
    // A progressive JPEG at 1/8 reads only its first scans, any other scale
    // all of them (several times as long for a large photo): for the moment
    // until the conversion's own decode comes, a glance may be shown up to
    // twice enlarged.
    if (header.progressive && 2 * jpeg_scaled_dimension(upright.width, 8) >= shown.width &&
        2 * jpeg_scaled_dimension(upright.height, 8) >= shown.height)
        return 8;
    for (int denominator : {8, 4, 2}) {
        if (jpeg_scaled_dimension(upright.width, denominator) >= shown.width &&
            jpeg_scaled_dimension(upright.height, denominator) >= shown.height)
            return denominator;
    }
    return 1;
}

namespace {

PreviewOriginal glance_at(const fs::path& path, PixelSize canvas, PreviewCache* cache,
                          const ConversionSettings* settings) {
    PreviewCache once;
    PreviewCache& used = cache ? *cache : once;
    try {
        const PreviewCache::Source source = used.load(
            path, [&](const ImageHeader& header) { return glance_scale(header, canvas); },
            DecodeDepth::Glance);
        PreviewOriginal original{source.image, original_format_of(*source.image), source.full_size,
                                 source.file_size, std::nullopt};
        if (settings && source.header) {
            // The plan the conversion will make: a JPEG's from its header, the
            // others' from their pixels, which a glance has decoded completely.
            try {
                // (A JPEG glanced at is decoded at its own reduced scale,
                // not the conversion's, so its header plan is taken as it is.)
                const std::optional<ConversionPlan> header_plan =
                    plan_before_decoding(*source.header, *settings);
                if (header_plan) {
                    original.planned_size = header_plan->target_size;
                } else if (source.header->format != ImageFormat::Jpeg) {
                    original.planned_size =
                        plan_for_decoded(std::nullopt, *source.image, *settings).target_size;
                }
            } catch (const std::exception&) {
                // Settings the conversion refuses: the figures will say so.
            }
        }
        return original;
    } catch (...) {
        used.clear();
        throw;
    }
}

}  // namespace

PreviewOriginal preview_original(const fs::path& path, PixelSize canvas, PreviewCache* cache) {
    return glance_at(path, canvas, cache, nullptr);
}

PreviewOriginal preview_original(const fs::path& path, PixelSize canvas, PreviewCache* cache,
                                 const ConversionSettings& settings) {
    return glance_at(path, canvas, cache, &settings);
}

std::string preview_info_text(const PreviewResult& result, bool skip_larger) {
    std::string quality = result.applied_quality ? std::to_string(*result.applied_quality)
                          : result.lossless      ? "무손실"
                                                 : "해당 없음";
    if (result.applied_quality && result.measured_score)
        quality += " (자동, 점수 " + fixed_one_decimal(*result.measured_score) + ")";
    std::string text;
    text += "파일명: " + path_text(result.path.filename()) + "\n";
    text += "원본 형식: " +
            (result.original_format ? upper_value(*result.original_format)
                                    : result.original_format_name) +
            " | 출력 형식: " + upper_value(result.output_format) + "\n";
    text += "원본 해상도: " + size_text(result.original_resolution) +
            " | 변환 해상도: " + size_text(result.output_resolution) + "\n";
    text += "원본 용량: " + format_file_size(result.original_size) +
            " | 예상 출력 용량: " + format_file_size(result.estimated_output_size) +
            " | 적용 화질: " + quality +
            " | 예상 감소율: " + fixed_one_decimal(result.reduction_rate()) + "%";
    if (const auto& limit = result.size_limit) {
        text += " | 목표 " + format_file_size(static_cast<std::int64_t>(limit->limit)) +
                " → 품질 " + std::to_string(limit->quality) + ", " +
                format_file_size(static_cast<std::int64_t>(limit->bytes));
        if (limit->resized) text += " (" + size_text(limit->resolution) + ")";
    }
    if (result.palette) {
        const std::string score = fixed_one_decimal(result.palette->score);
        if (result.palette->kept) {
            text +=
                " | 색상: " + std::to_string(result.palette->colours) + "색 (점수 " + score + ")";
        } else if (result.palette->larger) {
            text += " | 색상: 원래 색상 유지 (줄이면 더 큼)";
        } else {
            text += " | 색상: 원래 색상 유지 (줄이면 점수 " + score + ")";
        }
    }
    if (skip_larger && output_would_grow(static_cast<std::uint64_t>(result.estimated_output_size),
                                         static_cast<std::uint64_t>(result.original_size)))
        text += " | 원본보다 커서 건너뜀";
    return text;
}

std::string preview_failure_text(const fs::path& path, const std::string& reason) {
    return "파일명: " + path_text(path.filename()) + "\n미리보기 실패: " + reason;
}

// ---------------------------------------------------------------- the comparison

namespace {

// Averages of 2x2 pixels; a last odd row or column is its own neighbour.
template <int Channels>
void halve_plain(const RasterImage& from, RasterImage& to) {
    const int w = from.width();
    const int h = from.height();
    for (int y = 0; y < to.height(); ++y) {
        const std::uint8_t* top = from.row(2 * y);
        const std::uint8_t* bottom = from.row(std::min(2 * y + 1, h - 1));
        std::uint8_t* out = to.row(y);
        for (int x = 0; x < to.width(); ++x) {
            const int left = 2 * x * Channels;
            const int right = std::min(2 * x + 1, w - 1) * Channels;
            for (int c = 0; c < Channels; ++c) {
                const int sum =
                    top[left + c] + top[right + c] + bottom[left + c] + bottom[right + c];
                *out++ = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
    }
}

// The same for RGBA with the colour weighted by its alpha: a transparent
// pixel's colour, whatever it is, adds nothing.
void halve_rgba(const RasterImage& from, RasterImage& to) {
    const int w = from.width();
    const int h = from.height();
    for (int y = 0; y < to.height(); ++y) {
        const std::uint8_t* rows[2] = {from.row(2 * y), from.row(std::min(2 * y + 1, h - 1))};
        std::uint8_t* out = to.row(y);
        for (int x = 0; x < to.width(); ++x) {
            const int columns[2] = {2 * x * 4, std::min(2 * x + 1, w - 1) * 4};
            int alpha = 0;
            int colour[3] = {0, 0, 0};
            for (const std::uint8_t* row : rows) {
                for (const int column : columns) {
                    const std::uint8_t* px = row + column;
                    alpha += px[3];
                    for (int c = 0; c < 3; ++c) colour[c] += px[c] * px[3];
                }
            }
            for (int c = 0; c < 3; ++c)
                *out++ =
                    alpha == 0 ? 0 : static_cast<std::uint8_t>((colour[c] + alpha / 2) / alpha);
            *out++ = static_cast<std::uint8_t>((alpha + 2) / 4);
        }
    }
}

}  // namespace

ImagePtr halve_for_display(const RasterImage& image) {
    ImagePtr half =
        RasterImage::create(image.layout(), (image.width() + 1) / 2, (image.height() + 1) / 2);
    switch (image.layout()) {
        case PixelLayout::Grey:
            halve_plain<1>(image, *half);
            break;
        case PixelLayout::Rgb:
            halve_plain<3>(image, *half);
            break;
        case PixelLayout::Rgba:
            halve_rgba(image, *half);
            break;
        default:
            throw InvalidValueError("No display halving for " + image.mode());
    }
    return half;
}

DisplayPicture display_picture(const ImagePtr& image) {
    DisplayPicture picture;
    if (!image || image->released()) return picture;
    ImagePtr level = image;
    switch (image->layout()) {
        case PixelLayout::Rgb:
        case PixelLayout::Rgba:
        case PixelLayout::Grey:
            break;
        case PixelLayout::GreyAlpha:
            level = convert_layout(*image, PixelLayout::Rgba);
            break;
        case PixelLayout::Palette:
            level = convert_layout(*image,
                                   has_transparency(*image) ? PixelLayout::Rgba : PixelLayout::Rgb);
            break;
        case PixelLayout::Cmyk:
            level = convert_layout(*image, PixelLayout::Rgb);
            break;
    }
    picture.levels.push_back(level);
    while (std::max(level->width(), level->height()) > DISPLAY_SMALLEST_LEVEL) {
        level = halve_for_display(*level);
        picture.levels.push_back(level);
    }
    return picture;
}

std::string original_label_text(std::int64_t file_size) {
    return "원본 " + format_file_size(file_size);
}

std::string result_label_text(OutputFormat format, std::optional<int> quality, bool lossless,
                              std::optional<std::int64_t> size) {
    std::string text = "결과 " + upper_value(format);
    if (quality) {
        text += ' ';
        text += std::to_string(*quality);
    } else if (lossless) {
        text += " 무손실";
    }
    text += " · ";
    text += size ? format_file_size(*size) : std::string("계산 중…");
    return text;
}

std::string result_label_text(const PreviewResult& result) {
    return result_label_text(result.output_format, result.applied_quality, result.lossless,
                             result.estimated_output_size);
}

double next_zoom_step(double zoom, int notches) {
    // A zoom within a hair of a step counts as that step.
    constexpr double kSame = 1e-6;
    double at = zoom;
    for (; notches > 0; --notches) {
        const double* next = std::find_if(std::begin(ZOOM_STEPS), std::end(ZOOM_STEPS),
                                          [&](double step) { return step > at * (1 + kSame); });
        at = next == std::end(ZOOM_STEPS) ? std::max(at, MAX_ZOOM) : *next;
    }
    for (; notches < 0; ++notches) {
        const auto before = std::find_if(std::rbegin(ZOOM_STEPS), std::rend(ZOOM_STEPS),
                                         [&](double step) { return step < at * (1 - kSame); });
        at = before == std::rend(ZOOM_STEPS) ? std::min(at, MIN_ZOOM) : *before;
    }
    return at;
}

std::string zoom_text(double zoom) {
    const double tenths = std::round(zoom * 1000.0);  // tenths of a percent
    const auto whole = static_cast<long long>(tenths / 10.0);
    const auto tenth = static_cast<long long>(tenths) % 10;
    std::string text = std::to_string(whole);
    if (tenth != 0) {
        text += '.';
        text += std::to_string(tenth);
    }
    text += '%';
    return text;
}

}  // namespace tarnwick
