#include "ui/preview_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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

// Ties go to the even integer, as everywhere else in the size arithmetic;
// std::nearbyint follows the default rounding mode, which is exactly that.
int round_half_even(double value) { return static_cast<int>(std::nearbyint(value)); }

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
    if (ec) throw IoError("Cannot read file size: " + path_text(path) + " (" + ec.message() + ")");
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

// Steps shared by both forms of create_preview once the source is decoded.
// The images are never changed after they are made, so the result shares
// them instead of copying: the transformed image (or the source itself, when
// the transformation kept it) is already independent of the file.
PreviewResult build_preview(const fs::path& path, const ImagePtr& source,
                            const ConversionSettings& settings,
                            const std::optional<std::int64_t>& known_file_size) {
    const OutputFormat original_format = original_format_of(*source);
    TransformResult transformed = transform_image(source, settings, original_format);

    // The bytes serve only to measure the output; they are dropped at once.
    const std::int64_t estimated = static_cast<std::int64_t>(
        encode_image(*transformed.image, transformed.save_options).size());

    PreviewResult result;
    result.path = path;
    result.original_image = source;
    result.converted_image = std::move(transformed.image);
    result.original_format = original_format;
    result.output_format = transformed.output_format;
    result.original_size = known_file_size ? *known_file_size : current_file_size(path);
    result.estimated_output_size = estimated;
    result.original_resolution = PixelSize{source->width(), source->height()};
    result.output_resolution = transformed.output_resolution;
    result.applied_quality = transformed.applied_quality;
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
    // Dropping the handles frees the pixels unless a source cache still
    // holds the decoded file for the next refresh.
    original_image.reset();
    converted_image.reset();
}

PreviewSourceCache::Source PreviewSourceCache::load(const fs::path& path) {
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
    if (!key) {
        throw IoError("Cannot read file size: " + path_text(path));
    }
    path_ = path;
    file_size_ = key->size;
    modified_ = key->modified;
    image_ = image;
    return Source{std::move(image), key->size};
}

void PreviewSourceCache::clear() {
    image_.reset();
    path_.clear();
    file_size_ = 0;
    modified_ = {};
}

PreviewResult create_preview(const fs::path& path, const ConversionSettings& settings) {
    return create_preview(path, settings, nullptr);
}

PreviewResult create_preview(const fs::path& path, const ConversionSettings& settings,
                             PreviewSourceCache* cache) {
    if (!cache) {
        ImagePtr source = load_image(path);
        return build_preview(path, source, settings, std::nullopt);
    }
    PreviewSourceCache::Source source = cache->load(path);
    try {
        return build_preview(path, source.image, settings, source.file_size);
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
