// SPDX-License-Identifier: GPL-3.0-or-later
// The one pipeline every conversion runs (the batch, `convert`, the
// preview), safe saving through a ".partial" file, and the one-file
// conversion. Stateless; any thread.
//
// The steps, each written once: probe the header -> plan (plan.h, pure) ->
// decode at the scale the plan allows -> plan again from the decoded pixels
// where the header could not tell -> execute the plan (execute.h: resize,
// pixel layout) -> the metadata that goes along -> encode into memory
// (run_pipeline) -> write through the partial file (finish_conversion).
// Everything up to the encoded bytes may run on any thread ahead of time;
// only the last step touches the output folder. The preview runs the same
// function with its cache plugged into the seams below.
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

// One file taken as far as its encoded bytes, without touching any output:
// what the batch holds for a file prepared ahead of its turn (no pixels).
struct PreparedConversion {
    ConversionResult result;  // input path, the source facts found so far, the warning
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

// A source's pixels as a decode seam gives them, with the size of the file
// they were read from.
struct DecodedSource {
    ImagePtr image;  // complete and upright; a JPEG perhaps at a reduced scale
    std::uintmax_t file_size = 0;
};

// What a caller already has, so that the pipeline does not make it again.
// Every seam is optional; without any the file is read, decoded, transformed
// and encoded anew.
struct PipelineSeams {
    // Where the pixels come from (the preview's cache of decodes): called
    // with the file and the pipeline's header callback, which must see the
    // header (held or read) before pixels at its scale are given. Its errors
    // are the file's failure. Empty: the file's size is taken, then it is
    // loaded with load_image.
    std::function<DecodedSource(const std::filesystem::path& path, const HeaderCallback& on_header)>
        decode;
    // The file's size, read already by the caller (only without `decode`).
    std::optional<std::uintmax_t> source_size;
    // An image made before from this very decode for a plan of the same
    // target size and output format, or null: the plan is then executed.
    std::function<ImagePtr(const ConversionPlan& plan)> reuse_transformed;
    // The size this plan's encoding of that image was measured at before,
    // if any: the encoder then does not run and no bytes are made.
    std::function<std::optional<std::uint64_t>(const ConversionPlan& plan)> known_encoded_size;
    // Hand back the source and the transformed image (the preview shows
    // them). Otherwise each is let go of as soon as it is no longer needed,
    // which keeps a batch file to what the admission estimate counts.
    bool keep_images = false;
};

// One run of the pipeline.
struct PipelineRun {
    PreparedConversion prepared;
    ImagePtr source;       // with keep_images: the source as decoded
    ImagePtr transformed;  // with keep_images: what the encoder was given
    // The encoded bytes' size, or the size known beforehand.
    std::uint64_t encoded_size = 0;
};

// Probes, plans, decodes, plans again, executes, gathers the metadata and
// encodes one file, each step once, taking from `seams` what the caller
// already has. Never throws: every failure is kept in the result, the
// encoder's apart.
PipelineRun run_pipeline(const std::filesystem::path& path, const ConversionSettings& settings,
                         const PipelineSeams& seams = {}, const AdmitFile& admit = {});

// The pipeline for the batch and `convert`: the file's own decode, no pixels
// kept. `known_size` skips reading the size (the caller has done it).
PreparedConversion prepare_conversion(const std::filesystem::path& path,
                                      const ConversionSettings& settings,
                                      const AdmitFile& admit = {},
                                      std::optional<std::uintmax_t> known_size = std::nullopt);

// The output facts of a plan (format, resolution, quality) entered in a result.
void record_output_facts(ConversionResult& result, const ConversionPlan& plan);

// Writes a prepared file to the path `choose_output` gives for its plan and
// marks the result done with the output facts. Throws the file's failure, if
// any; the caller decides which kinds become a failed result. The result
// keeps what was set before: a failed save adds no output facts (the batch's
// failed results show the source's alone; `convert` records them first).
void finish_conversion(
    PreparedConversion& prepared,
    const std::function<std::filesystem::path(const ConversionPlan&)>& choose_output);

// "{stem}.partial{suffix}" beside the output.
std::filesystem::path partial_path_for(const std::filesystem::path& output_path);

// Writes the bytes that `produce` returns through the partial file and moves
// it over the output in one step (write_file_atomically): folders made
// first, a leftover partial removed, then `produce` runs (an encoder failure
// raised there leaves nothing behind); an empty result is refused.
std::filesystem::path safe_save_bytes(const std::filesystem::path& output_path,
                                      const std::function<std::vector<std::uint8_t>()>& produce);

// The skip-when-larger rule: an output of more bytes than its source is not
// written. The reason a skipped result carries, naming both sizes.
bool output_would_grow(std::uint64_t output_bytes, std::uint64_t source_bytes);
std::string larger_output_reason(std::uint64_t output_bytes, std::uint64_t source_bytes);

ConversionResult convert_file(const std::filesystem::path& input_path,
                              const std::filesystem::path& output_path,
                              const ConversionSettings& settings);

}  // namespace tarnwick
