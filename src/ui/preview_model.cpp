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
#include "core/pipeline/conversion.h"
#include "core/pipeline/image_loader.h"
#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"
#include "ui/file_list_model.h"
#include "ui/settings_model.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Transformed images a cache keeps, the encodings it remembers for each, and
// the memory those images may take beyond the source they come from.
constexpr std::size_t kMaxDecodes = 3;
constexpr std::size_t kMaxConvertedImages = 4;
constexpr std::size_t kMaxEstimatesPerImage = 32;
constexpr std::size_t kMaxConvertedBytes = 128u << 20;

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

// The conversion's own pipeline (run_pipeline), so the estimate is the size
// of the very bytes a batch would write; the cache only stands in for the
// steps whose inputs are the same: the decode, the transformation and the
// encoding. The images are never changed after they are made, so the result
// shares them instead of copying: the transformed image (or the source
// itself, when the transformation kept it) is already independent of the file.
PreviewResult build_preview(const fs::path& path, const ConversionSettings& settings,
                            PreviewCache& cache) {
    PreviewCache::Source source;
    PipelineSeams seams;
    seams.decode = [&](const fs::path& file, const HeaderCallback& on_header) {
        source = cache.load(file, on_header);
        return DecodedSource{source.image, static_cast<std::uintmax_t>(source.file_size)};
    };
    seams.reuse_transformed = [&](const ConversionPlan& plan) {
        return cache.find_converted(source.scale, plan);
    };
    seams.known_encoded_size = [&](const ConversionPlan& plan) -> std::optional<std::uint64_t> {
        if (const auto measured = cache.find_estimate(source.scale, plan))
            return static_cast<std::uint64_t>(*measured);
        return std::nullopt;
    };
    seams.keep_images = true;

    PipelineRun run = run_pipeline(path, settings, seams);
    const PreparedConversion& prepared = run.prepared;
    // A limit that cannot be met is told as the row would tell it.
    if (prepared.failure && prepared.result.size_limit)
        throw InvalidValueError(failure_text(prepared.result));
    if (prepared.failure) std::rethrow_exception(prepared.failure);
    if (prepared.encode_failure) std::rethrow_exception(prepared.encode_failure);
    const ConversionPlan& plan = *prepared.plan;
    const auto estimate = static_cast<std::int64_t>(run.encoded_size);
    cache.remember(source.scale, plan, run.transformed, estimate);

    PreviewResult result;
    result.path = path;
    result.original_image = std::move(run.source);
    result.converted_image = std::move(run.transformed);
    result.original_format = prepared.result.original_format;
    result.original_format_name = result.original_image->format_name();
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
    return result;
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
            return Source{decoded_.front().image, scale, file_size_, full_size_};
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
    return Source{std::move(image), scale, file_size_, full_size_};
}

void PreviewCache::clear() {
    decoded_.clear();
    converted_.clear();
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

std::optional<std::int64_t> PreviewCache::find_estimate(int scale, const ConversionPlan& plan) {
    Converted* entry = find_entry(scale, plan.target_size, plan.output_format);
    if (!entry) return std::nullopt;
    const Encoding encoding{plan.encoder, plan.keep_metadata, plan.reduce_colours};
    for (const auto& [known, estimate] : entry->estimates) {
        if (known == encoding) {
            ++estimate_hits_;
            return estimate;
        }
    }
    return std::nullopt;
}

void PreviewCache::remember(int scale, const ConversionPlan& plan, const ImagePtr& image,
                            std::int64_t estimate) {
    if (!header_ || !image) return;
    Converted* entry = find_entry(scale, plan.target_size, plan.output_format);
    if (!entry || entry->image != image) {
        if (entry) converted_.erase(converted_.begin());
        converted_.insert(converted_.begin(),
                          Converted{scale, plan.target_size, plan.output_format, image, {}});
        entry = &converted_.front();
    }
    const Encoding encoding{plan.encoder, plan.keep_metadata, plan.reduce_colours};
    for (const auto& known : entry->estimates)
        if (known.first == encoding) return;
    entry->estimates.emplace_back(encoding, estimate);
    if (entry->estimates.size() > kMaxEstimatesPerImage)
        entry->estimates.erase(entry->estimates.begin());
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

PreviewResult create_preview(const fs::path& path, const ConversionSettings& settings) {
    return create_preview(path, settings, nullptr);
}

PreviewResult create_preview(const fs::path& path, const ConversionSettings& settings,
                             PreviewCache* cache) {
    PreviewCache once;
    PreviewCache& used = cache ? *cache : once;
    try {
        return build_preview(path, settings, used);
    } catch (...) {
        used.clear();
        throw;
    }
}

int glance_scale(const ImageHeader& header, PixelSize canvas) {
    if (header.format != ImageFormat::Jpeg) return 1;
    const PixelSize upright = upright_size(header);
    const PixelSize shown = fit_preview_size(upright, canvas);
    for (int denominator : {8, 4, 2}) {
        if (jpeg_scaled_dimension(upright.width, denominator) >= shown.width &&
            jpeg_scaled_dimension(upright.height, denominator) >= shown.height)
            return denominator;
    }
    return 1;
}

PreviewOriginal preview_original(const fs::path& path, PixelSize canvas, PreviewCache* cache) {
    PreviewCache once;
    PreviewCache& used = cache ? *cache : once;
    try {
        const PreviewCache::Source source = used.load(
            path, [&](const ImageHeader& header) { return glance_scale(header, canvas); },
            DecodeDepth::Glance);
        return PreviewOriginal{source.image, original_format_of(*source.image), source.full_size,
                               source.file_size};
    } catch (...) {
        used.clear();
        throw;
    }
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
        text += result.palette->kept ? " | 색상: " + std::to_string(result.palette->colours) +
                                           "색 (점수 " + score + ")"
                                     : " | 색상: 원래 색상 유지 (줄이면 점수 " + score + ")";
    }
    if (skip_larger && output_would_grow(static_cast<std::uint64_t>(result.estimated_output_size),
                                         static_cast<std::uint64_t>(result.original_size)))
        text += " | 원본보다 커서 건너뜀";
    return text;
}

}  // namespace tarnwick
