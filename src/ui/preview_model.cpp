#include "ui/preview_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <exception>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/image_loader.h"
#include "core/image_processor.h"
#include "core/imaging/codec.h"
#include "core/paths.h"
#include "ui/settings_model.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Transformed images a cache keeps, the encodings it remembers for each, and
// the memory those images may take beyond the source they come from.
constexpr std::size_t kMaxConvertedImages = 4;
constexpr std::size_t kMaxEstimatesPerImage = 32;
constexpr std::size_t kMaxConvertedBytes = 128u << 20;

// Nearest integer, ties to the even neighbour, whatever rounding mode is set.
int round_half_even(double x) {
    const double lower = std::floor(x);
    const double diff = x - lower;
    double r = lower;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(lower, 2.0) != 0.0)) r = lower + 1.0;
    return static_cast<int>(r);
}

struct FileStamp {
    std::int64_t size = 0;
    fs::file_time_type modified{};
};

// Size and modification time of a regular file (links followed), or nothing.
std::optional<FileStamp> stamp_of(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(size), modified};
}

std::int64_t current_file_size(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) throw IoError("Cannot read file size: " + path_text(path) + " (" + system_error_text(ec) + ")");
    return static_cast<std::int64_t>(size);
}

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

std::int64_t encoded_size(const RasterImage& image, const SaveOptions& options) {
    // The bytes serve only to measure the output; they are dropped at once.
    return static_cast<std::int64_t>(encode_image(image, options).size());
}

// The images are never changed after they are made, so the result shares
// them instead of copying: the transformed image (or the source itself, when
// the transformation kept it) is already independent of the file.
PreviewResult assemble(const fs::path& path, const ImagePtr& source, OutputFormat original_format,
                       TransformResult transformed, std::int64_t estimate, std::int64_t file_size) {
    PreviewResult result;
    result.path = path;
    result.original_image = source;
    result.converted_image = std::move(transformed.image);
    result.original_format = original_format;
    result.output_format = transformed.output_format;
    result.original_size = file_size;
    result.estimated_output_size = estimate;
    result.original_resolution = PixelSize{source->width(), source->height()};
    result.output_resolution = transformed.output_resolution;
    result.applied_quality = transformed.applied_quality;
    return result;
}

// The batch plans a JPEG from its header and may decode it at a reduced
// scale; the estimate must come from the very same pixels, so the preview
// makes its converted image the same way (the shown original stays the full
// decode).
TransformResult transform_as_the_batch(const fs::path& path, const ImagePtr& source,
                                       const ConversionSettings& settings,
                                       OutputFormat original_format) {
    SourceFacts facts = facts_of(*source, original_format);
    facts.scalable_decode = source->format() == ImageFormat::Jpeg;
    const ConversionPlan plan = plan_conversion(facts, settings);
    if (plan.decode_scale == 1) return execute_plan(source, plan);
    const ImagePtr reduced =
        load_image(path, [&](const ImageHeader&) { return plan.decode_scale; });
    TransformResult transformed = execute_plan(reduced, plan);
    if (transformed.image != reduced) reduced->release();
    return transformed;
}

PreviewResult build_preview(const fs::path& path, const ImagePtr& source,
                            const ConversionSettings& settings) {
    const OutputFormat original_format = original_format_of(*source);
    TransformResult transformed = transform_as_the_batch(path, source, settings, original_format);
    const std::int64_t estimate = encoded_size(*transformed.image, transformed.save_options);
    const std::int64_t file_size = current_file_size(path);
    return assemble(path, source, original_format, std::move(transformed), estimate, file_size);
}

// What the transformation will give for these settings, short of the image:
// the same rules, asked of the same functions. A cached image is reused only
// under this plan, and the plan is checked against every real transformation.
struct TransformPlan {
    PixelSize target;
    OutputFormat format;
    std::optional<int> quality;
    SaveOptions options;

    bool matches(const TransformResult& actual) const {
        return target == actual.output_resolution && format == actual.output_format &&
               quality == actual.applied_quality && options == actual.save_options;
    }
};

std::optional<TransformPlan> plan_transform(const RasterImage& source,
                                            const ConversionSettings& settings,
                                            OutputFormat original_format) {
    try {
        const PixelSize size{source.width(), source.height()};
        TransformPlan plan;
        plan.format = resolve_output_format(settings.output_format, original_format);
        if (settings.applies_quality() &&
            (plan.format == OutputFormat::JPG || plan.format == OutputFormat::WEBP))
            plan.quality = settings.quality.effective_quality(DEFAULT_QUALITY);
        plan.target =
            settings.applies_resolution() ? calculate_target_size(size, settings.resolution) : size;
        plan.options = _build_save_options(plan.format, plan.quality);
        return plan;
    } catch (const std::exception&) {
        return std::nullopt;  // the real transformation reports it
    }
}

PreviewResult build_cached_preview(const fs::path& path, const PreviewCache::Source& source,
                                   const ConversionSettings& settings, PreviewCache& cache) {
    const OutputFormat original_format = original_format_of(*source.image);
    std::optional<TransformPlan> plan;
    if (cache.reuses_transforms()) plan = plan_transform(*source.image, settings, original_format);

    const ImagePtr known = plan ? cache.find_converted(plan->target, plan->format) : nullptr;
    TransformResult transformed =
        known ? TransformResult{known, plan->format, plan->target, plan->quality, plan->options}
              : transform_as_the_batch(path, source.image, settings, original_format);
    if (!known && plan && !plan->matches(transformed)) cache.stop_reusing_transforms();

    const PixelSize size = transformed.output_resolution;
    const OutputFormat format = transformed.output_format;
    std::int64_t estimate = 0;
    if (auto measured = cache.find_estimate(size, format, transformed.save_options)) {
        estimate = *measured;
    } else {
        estimate = encoded_size(*transformed.image, transformed.save_options);
    }
    cache.remember(size, format, transformed.image, transformed.save_options, estimate);
    return assemble(path, source.image, original_format, std::move(transformed), estimate,
                    source.file_size);
}

}  // namespace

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
}

PreviewCache::Source PreviewCache::load(const fs::path& path) {
    const std::optional<FileStamp> stamp = stamp_of(path);
    if (stamp && image_ && !image_->released() && path == path_ && stamp->size == file_size_ &&
        stamp->modified == modified_) {
        ++hits_;
        return Source{image_, file_size_};
    }
    // Let go of the old image before decoding the next: both may be large.
    clear();
    ImagePtr image = load_image(path);
    ++loads_;
    // The stamp taken before decoding keys the image: a file changed while it
    // was read then fails the next check and is decoded again.
    const std::optional<FileStamp> key = stamp ? stamp : stamp_of(path);
    if (!key) throw IoError("Cannot read file size: " + path_text(path));
    path_ = path;
    file_size_ = key->size;
    modified_ = key->modified;
    image_ = image;
    return Source{std::move(image), key->size};
}

void PreviewCache::clear() {
    image_.reset();
    converted_.clear();
    path_.clear();
    file_size_ = 0;
    modified_ = {};
}

PreviewCache::Converted* PreviewCache::_find(PixelSize size, OutputFormat format) {
    for (auto it = converted_.begin(); it != converted_.end(); ++it) {
        if (it->size == size && it->format == format) {
            std::rotate(converted_.begin(), it, it + 1);
            return &converted_.front();
        }
    }
    return nullptr;
}

ImagePtr PreviewCache::find_converted(PixelSize size, OutputFormat format) {
    if (!reuse_transforms_ || !image_) return nullptr;
    Converted* entry = _find(size, format);
    if (!entry || !entry->image || entry->image->released()) return nullptr;
    ++transform_hits_;
    return entry->image;
}

std::optional<std::int64_t> PreviewCache::find_estimate(PixelSize size, OutputFormat format,
                                                        const SaveOptions& options) {
    if (!reuse_transforms_) return std::nullopt;
    Converted* entry = _find(size, format);
    if (!entry) return std::nullopt;
    for (const auto& [known_options, estimate] : entry->estimates) {
        if (known_options == options) {
            ++estimate_hits_;
            return estimate;
        }
    }
    return std::nullopt;
}

void PreviewCache::remember(PixelSize size, OutputFormat format, const ImagePtr& image,
                            const SaveOptions& options, std::int64_t estimate) {
    if (!reuse_transforms_ || !image_ || !image) return;
    Converted* entry = _find(size, format);
    if (!entry || entry->image != image) {
        if (entry) converted_.erase(converted_.begin());
        converted_.insert(converted_.begin(), Converted{size, format, image, {}});
        entry = &converted_.front();
    }
    for (const auto& known : entry->estimates)
        if (known.first == options) return;
    entry->estimates.emplace_back(options, estimate);
    if (entry->estimates.size() > kMaxEstimatesPerImage)
        entry->estimates.erase(entry->estimates.begin());
    _trim();
}

void PreviewCache::stop_reusing_transforms() {
    reuse_transforms_ = false;
    converted_.clear();
}

// A few transformed images at most, and never more than a bound of memory
// beyond the source they share; the newest is always kept.
void PreviewCache::_trim() {
    std::size_t bytes = 0;
    std::size_t keep = 0;
    for (; keep < converted_.size() && keep < kMaxConvertedImages; ++keep) {
        const ImagePtr& image = converted_[keep].image;
        if (image != image_) bytes += image->byte_size();
        if (keep > 0 && bytes > kMaxConvertedBytes) break;
    }
    converted_.erase(converted_.begin() + static_cast<std::ptrdiff_t>(keep), converted_.end());
}

PreviewResult create_preview(const fs::path& path, const ConversionSettings& settings) {
    return create_preview(path, settings, nullptr);
}

PreviewResult create_preview(const fs::path& path, const ConversionSettings& settings,
                             PreviewCache* cache) {
    if (!cache) {
        return build_preview(path, load_image(path), settings);
    }
    try {
        const PreviewCache::Source source = cache->load(path);
        return build_cached_preview(path, source, settings, *cache);
    } catch (...) {
        cache->clear();
        throw;
    }
}

std::string preview_info_text(const PreviewResult& result) {
    const std::string quality =
        result.applied_quality ? std::to_string(*result.applied_quality) : "해당 없음";
    std::string text;
    text += "파일명: " + path_text(result.path.filename()) + "\n";
    text += "원본 형식: " + upper_value(result.original_format) +
            " | 출력 형식: " + upper_value(result.output_format) + "\n";
    text += "원본 해상도: " + size_text(result.original_resolution) +
            " | 변환 해상도: " + size_text(result.output_resolution) + "\n";
    text += "원본 용량: " + format_file_size(result.original_size) +
            " | 예상 출력 용량: " + format_file_size(result.estimated_output_size) +
            " | 적용 화질: " + quality +
            " | 예상 감소율: " + fixed_one_decimal(result.reduction_rate()) + "%";
    return text;
}

}  // namespace tarnwick
