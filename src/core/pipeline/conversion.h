// Safe saving through a ".partial" file and the one-file conversion.
// Stateless; any thread.
//
// Every conversion (the batch, `convert`, the preview) runs one pipeline:
// probe the header -> plan (plan.h, pure) -> decode at the scale the plan
// allows -> execute the plan (execute.h: resize, pixel layout) -> encode
// into memory (prepare_conversion) -> write through the partial file
// (finish_conversion). Everything up to the encoded bytes may run on any
// thread ahead of time; only the last step touches the output folder.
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
#include "core/pipeline/plan.h"
#include "core/vocabulary/models.h"

namespace tarnwick {

// "{stem}.partial{suffix}" beside the output.
std::filesystem::path partial_path_for(const std::filesystem::path& output_path);

// Writes the bytes that `produce` returns through the partial file and moves
// it over the output in one step: folders made first, a leftover partial
// removed, then `produce` runs (an encoder failure raised there leaves
// nothing behind); an empty result is refused.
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

// The skip-when-larger rule: an output of more bytes than its source is not
// written. The reason a skipped result carries, naming both sizes.
bool output_would_grow(std::uint64_t output_bytes, std::uint64_t source_bytes);
std::string larger_output_reason(std::uint64_t output_bytes, std::uint64_t source_bytes);

ConversionResult convert_file(const std::filesystem::path& input_path,
                              const std::filesystem::path& output_path,
                              const ConversionSettings& settings);

}  // namespace tarnwick
