// The size rules, the transformation into the output format's layout with its
// encoder options, safe saving through a ".partial" file, and the one-file
// conversion. Stateless; any thread.
//
// Every conversion (the batch, `convert`, the preview) runs one pipeline:
// probe the header -> plan (plan_conversion, pure) -> decode at the scale the
// plan allows -> execute the plan (resize, pixel layout) -> encode into memory
// (prepare_conversion) -> write through the partial file (finish_conversion).
// Everything up to the encoded bytes may run on any thread ahead of time;
// only the last step touches the output folder.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/raster_image.h"
#include "core/vocabulary/models.h"

namespace tarnwick {

PixelSize calculate_target_size(PixelSize source, const ResolutionSettings& settings);
PixelSize fit_within(int width, int height, int box_width, int box_height, bool upscale);
PixelSize long_side_size(int width, int height, int long_side, bool upscale);
// The custom box with the aspect ratio not kept: each side takes the box's
// side on its own (stretching), a smaller side only with upscale.
PixelSize stretch_into(int width, int height, int box_width, int box_height, bool upscale);

struct TransformResult {
    ImagePtr image;  // may be the very image passed in
    OutputFormat output_format;
    PixelSize output_resolution;
    std::optional<int> applied_quality;
    SaveOptions save_options;
};

// What is known of a source before its pixels are decoded.
struct SourceFacts {
    PixelSize size;                               // upright: the EXIF orientation applied
    std::optional<OutputFormat> original_format;  // nothing: a format never written
    PixelLayout layout = PixelLayout::Rgb;
    bool transparency = false;
    bool scalable_decode = false;  // a JPEG: the decoder can reduce by 2, 4 or 8
};

// Everything decided for one file before a pixel is touched.
struct ConversionPlan {
    PixelSize source_size;
    std::optional<OutputFormat> original_format;      // nothing: a format never written
    OutputFormat output_format = OutputFormat::Webp;  // never KEEP
    PixelSize target_size;
    PixelLayout output_layout = PixelLayout::Rgb;  // what the encoder is given
    bool transparency = false;                     // of the source, before any resize
    std::optional<int> applied_quality;
    EncoderOptions encoder;
    int decode_scale = 1;  // JPEG DCT scale denominator: 1, 2, 4 or 8

    SaveOptions save_options() const;
};

ConversionPlan plan_conversion(const SourceFacts& facts, const ConversionSettings& settings);

// The largest JPEG reduction (1, 2, 4 or 8) after which the image still has
// at least `gap` times the target's pixels along each side, so the Lanczos
// step still does the final, visible part of the reduction. Measured on the
// photo corpus (bench_decode_scale): with a gap of 1.25 or more the result
// stays within 42 dB PSNR of the full decode (most files above 50 dB); at
// 1.0-1.1 the scaled IDCT alone shapes the detail and detailed photos drop
// to about 35 dB.
inline constexpr double DECODE_SCALE_GAP = 1.25;
int choose_decode_scale(PixelSize source, PixelSize target, double gap = DECODE_SCALE_GAP);

// The facts of an image already decoded at full size.
SourceFacts facts_of(const RasterImage& image, std::optional<OutputFormat> original_format);

// How every conversion plans a file, in two steps. Before decoding, from the
// header: only a JPEG, so that it can be decoded at the plan's reduced scale
// (the others may learn their orientation only with their pixels); nothing
// for the others. Once decoded: a JPEG's header plan, else the plan of the
// decoded pixels.
std::optional<ConversionPlan> plan_before_decoding(const ImageHeader& header,
                                                   const ConversionSettings& settings);
ConversionPlan plan_for_decoded(const std::optional<ConversionPlan>& header_plan,
                                const RasterImage& loaded, const ConversionSettings& settings);

OutputFormat resolve_output_format(OutputFormat requested, std::optional<OutputFormat> original);
TransformResult transform_image(const ImagePtr& image, const ConversionSettings& settings,
                                std::optional<OutputFormat> original_format);
// Resizes `image` (the source as decoded, perhaps at a reduced scale) to the
// plan's target and brings it into the output layout. The image passed in is
// only read; the result may be that very image.
TransformResult execute_plan(const ImagePtr& image, const ConversionPlan& plan);
ImagePtr _prepare_mode(const ImagePtr& image, OutputFormat output_format, bool transparency);
ImagePtr composite_white_background(const RasterImage& image);
SaveOptions _build_save_options(OutputFormat output_format, std::optional<int> applied_quality);

// "{stem}.partial{suffix}" beside the output.
std::filesystem::path partial_path_for(const std::filesystem::path& output_path);

// Writes through the partial file and moves it into place in one step.
std::filesystem::path safe_save_image(const RasterImage& image,
                                      const std::filesystem::path& output_path,
                                      const SaveOptions& options);

// Writes bytes that `produce` returns through the partial file, exactly as
// safe_save_image does (folders first, a leftover partial removed, then
// `produce` runs: an encoder failure raised there leaves nothing behind).
std::filesystem::path safe_save_bytes(const std::filesystem::path& output_path,
                                      const std::function<std::vector<std::uint8_t>()>& produce);

// One file taken as far as its encoded bytes, without touching any output.
struct PreparedConversion {
    ConversionResult result;  // input path and the source facts found so far
    std::optional<ConversionPlan> plan;
    std::vector<std::uint8_t> encoded;
    // A failure before the bytes existed (size, load, transform): the file's
    // outcome. A failure of the encoder itself is kept apart, because a save
    // reports it only after the output folder was made (as a direct save does).
    std::exception_ptr failure;
    std::exception_ptr encode_failure;
    // The source as it was read, to tell later whether it changed meanwhile.
    std::uintmax_t source_size = 0;
    std::filesystem::file_time_type source_time{};
};

// Called with the header and the bytes the file's decode will take at most
// (decoded image, resized copy, encoder), before they are taken. It may block
// (a memory budget) or throw to abandon the file.
using AdmitFile = std::function<void(const ImageHeader& header, std::uint64_t bytes)>;

// Size, load at the planned scale, transform, encode into memory. Never
// throws: every failure is kept in the result. `known_size` skips reading the
// size (the caller has done it).
PreparedConversion prepare_conversion(const std::filesystem::path& path,
                                      const ConversionSettings& settings,
                                      const AdmitFile& admit = {},
                                      std::optional<std::uintmax_t> known_size = std::nullopt);

// When the output facts (format, resolution, quality) enter the result:
// before the save, so a failed save still shows them, or only once saved.
enum class OutputFacts { BeforeSave, AfterSave };

// Writes a prepared file to the path `choose_output` gives for its plan and
// marks the result done. Throws the file's failure, if any; the caller decides
// which kinds become a failed result. The result keeps what was set before.
void finish_conversion(
    PreparedConversion& prepared,
    const std::function<std::filesystem::path(const ConversionPlan&)>& choose_output,
    OutputFacts when);

// What an output carries beside its pixels: the source's colour profile when
// it describes the output's pixels (an RGB profile for colour output, a grey
// one for grey; a CMYK source's profile has been applied to the pixels), and
// with keep_metadata the source's EXIF (upright, no thumbnail) and XMP.
// `warning` tells of a damaged profile that was left out.
struct OutputMetadata {
    EmbeddedMetadata embed;
    std::string warning;
};
OutputMetadata output_metadata(const RasterImage& source, PixelLayout output_layout,
                               bool keep_metadata);

// The skip-when-larger rule: an output of more bytes than its source is not
// written. The reason a skipped result carries, naming both sizes.
bool output_would_grow(std::uint64_t output_bytes, std::uint64_t source_bytes);
std::string larger_output_reason(std::uint64_t output_bytes, std::uint64_t source_bytes);

// Bytes of working memory a file of this header takes at most while it is
// prepared (at the given decode scale).
std::uint64_t estimated_working_bytes(const ImageHeader& header, const ConversionPlan& plan);

ConversionResult convert_file(const std::filesystem::path& input_path,
                              const std::filesystem::path& output_path,
                              const ConversionSettings& settings);

}  // namespace tarnwick
