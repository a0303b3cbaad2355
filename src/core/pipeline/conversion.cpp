// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/pipeline/conversion.h"

#include <string>
#include <system_error>
#include <utility>

#include "core/pipeline/auto_quality.h"
#include "core/pipeline/execute.h"
#include "core/pipeline/image_loader.h"
#include "core/pipeline/png_colours.h"
#include "core/pipeline/size_limit.h"
#include "core/platform/assert.h"
#include "core/platform/atomic_file.h"
#include "core/platform/paths.h"
#include "core/platform/system_errors.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

// Whether anything (a file, a folder, a dangling link) occupies the path.
bool occupied(const fs::path& path) {
    // symlink_status looks at the path itself and not at what a link points to, so a dangling link
    // counts as occupied. If the status cannot be read, exists() gets an unknown status and
    // answers false, and the path is treated as free.
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A missing path is the normal case and passes quietly. Whatever cannot be removed, such as a
// folder with something in it, ends in an I/O error for this path. If the file vanishes between
// the check and the removal, fs::remove reports no error either.
void remove_if_present(const fs::path& path) {
    if (!occupied(path)) return;
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) throw_io_error(ec, path);
}

std::uintmax_t file_size_or_throw(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) throw_io_error(ec, path);
    return size;
}

// Marked maybe_unused because its one use is inside an assertion in run_pipeline. Size alone would
// not do: an image of the right size in another layout would reach the encoder unconverted.
[[maybe_unused]] bool fits_plan(const RasterImage& image, const ConversionPlan& plan) {
    return !image.released() && image.width() == plan.target_size.width &&
           image.height() == plan.target_size.height && image.layout() == plan.output_layout;
}

}  // namespace

// ---------------------------------------------------------------- the pipeline

PipelineRun run_pipeline(const fs::path& path, const ConversionSettings& settings,
                         const PipelineSeams& seams, const AdmitFile& admit) {
    PipelineRun run;
    PreparedConversion& prepared = run.prepared;
    ConversionResult& result = prepared.result;
    result.input_path = path;
    ImagePtr source;
    ImagePtr transformed;
    try {
        {
            std::error_code ec;
            // A time that cannot be read is no failure here: the error code is dropped and the
            // steps below go on.
            prepared.source_time = fs::last_write_time(path, ec);
        }
        // A JPEG is planned from its header, so that it can be decoded at a
        // reduced scale; the others from their decoded pixels.
        std::optional<ConversionPlan> header_plan;
        // Runs during the decode, between reading the header and taking the pixels. The plan is
        // stored before admit is called, and its decode scale goes back to the decoder; with no
        // header plan the scale is 1, the full size. An admit that throws does so before any scale
        // is returned.
        const HeaderCallback on_header = [&](const ImageHeader& header) {
            header_plan = plan_before_decoding(header, settings);
            if (admit) admit(header, estimated_working_bytes(header, settings));
            return header_plan ? header_plan->decode_scale : 1;
        };
        // With a decode seam the file size arrives together with the pixels, so a decode that
        // throws leaves original_size as it was.
        if (seams.decode) {
            DecodedSource decoded = seams.decode(path, on_header);
            source = std::move(decoded.image);
            prepared.source_size = decoded.file_size;
            result.original_size = static_cast<std::int64_t>(prepared.source_size);
        } else {
            // The size first: a file that fails to load still shows it.
            prepared.source_size =
                seams.source_size ? *seams.source_size : file_size_or_throw(path);
            result.original_size = static_cast<std::int64_t>(prepared.source_size);
            source = load_image(path, on_header);
        }
        result.original_format = original_format_of(*source);
        // header_plan is still empty if the callback never ran or could not plan from the header;
        // the decoded pixels are there to plan from in either case. From here on prepared.plan is
        // set, which finish_conversion and convert_file rely on when no failure is recorded.
        prepared.plan = plan_for_decoded(header_plan, *source, settings);
        // A reference, not a copy: the quality search and the size limit below write to
        // *prepared.plan, and later reads through this name see the new values.
        const ConversionPlan& plan = *prepared.plan;
        result.original_resolution = plan.source_size;

        if (seams.reuse_transformed) {
            transformed = seams.reuse_transformed(plan);
            // Made from this decode for this target and format, it is in the
            // plan's layout too; anything else would be written as it is.
            TARNWICK_ASSERT(!transformed || fits_plan(*transformed, plan));
        }
        // execute_plan may return the source itself when neither size nor layout changes. Both
        // pointers then hold one image, which is why the resets below first compare source with
        // transformed.
        if (!transformed) transformed = execute_plan(source, plan);
        if (seams.transform_only) {
            if (seams.keep_images) {
                run.source = std::move(source);
                run.transformed = std::move(transformed);
            }
            return run;
        }

        // Has to be gathered while the source is still held, since the colour profile, EXIF, XMP
        // and frame count are read from it and it may be let go just below.
        const OutputMetadata metadata =
            output_metadata(*source, transformed->layout(), plan.keep_metadata);
        result.warning = metadata.warning;
        if (metadata.frames > 1) {
            result.source_frames = metadata.frames;
            result.frames_are_pages = metadata.pages;
        }
        // The source is not needed for the encoding: let its pixels go first
        // (unless a size limit may ask for smaller resolutions of it).
        if (!seams.keep_images && source != transformed && !plan.shrink_to_fit) source.reset();

        // The automatic quality searches on this very image; its plan's
        // quality is a starting guess, so no size measured for it counts.
        // A palette's outcome is measured anew too, so that it can be told.
        // So is a size limit's search.
        const std::optional<std::uint64_t> known = seams.known_encoded_size &&
                                                           !plan.measured_quality &&
                                                           !plan.reduce_colours && !plan.max_bytes
                                                       ? seams.known_encoded_size(plan)
                                                       : std::nullopt;
        if (plan.measured_quality) {
            try {
                AutoQualityResult chosen =
                    encode_at_auto_quality(*transformed, plan.output_format, metadata.embed);
                // The plan takes over the quality the search settled on, and the encoder options
                // are rebuilt to match, so that a size limit applied afterwards and the recorded
                // output facts start from the quality of these bytes and not from the guess.
                prepared.plan->applied_quality = chosen.search.quality;
                prepared.plan->encoder =
                    encoder_options_for(plan.output_format, chosen.search.quality);
                prepared.encoded = std::move(chosen.encoded);
                run.encoded_size = prepared.encoded.size();
                result.measured_score = chosen.score;
            } catch (...) {
                prepared.encode_failure = std::current_exception();
            }
        } else if (known) {
            // Only the size is filled in and prepared.encoded stays empty, so a run that took this
            // branch has nothing for finish_conversion to write.
            run.encoded_size = *known;
        } else {
            try {
                if (plan.reduce_colours) {
                    PngColoursOutput written =
                        encode_png_colours(*transformed, plan.encoder, metadata.embed);
                    result.palette = written.outcome;
                    prepared.encoded = std::move(written.encoded);
                } else {
                    prepared.encoded = encode_image(*transformed, plan.encoder, metadata.embed);
                }
                run.encoded_size = prepared.encoded.size();
            } catch (...) {
                // Caught here and not by the outer handler, so that the plan and the images
                // survive and the error stays apart from prepared.failure. It is raised again
                // inside the save, after the output folder exists.
                prepared.encode_failure = std::current_exception();
            }
        }
        // The size limit works on bytes already encoded by one of the branches above. A max_bytes
        // plan never takes a known size, so without an encode failure there are real bytes to hand
        // over.
        if (plan.max_bytes && !prepared.encode_failure) {
            try {
                SizeFit fit = fit_to_size_limit(transformed, plan, metadata.embed,
                                                std::move(prepared.encoded), [&](PixelSize size) {
                                                    // Each smaller picture is made from the source and
                                                    // not from the last smaller one, so resampling
                                                    // losses do not add up. It needs the source alive,
                                                    // as execute_plan throws on a null image; that is
                                                    // why the earlier reset spares plans with
                                                    // shrink_to_fit.
                                                    ConversionPlan smaller = plan;
                                                    smaller.target_size = size;
                                                    return execute_plan(source, smaller);
                                                });
                *prepared.plan = fit.plan;
                // The picture may now differ from the one first encoded; replacing it keeps the
                // plan, the pixels and the bytes in step for a caller that keeps the images.
                transformed = std::move(fit.picture);
                result.size_limit = fit.outcome;
                prepared.encoded = std::move(fit.encoded);
                run.encoded_size = prepared.encoded.size();
                // A limit that cannot be met is the file's outcome, not an encoder error, so it
                // goes into failure and finish_conversion throws it before making any folder. The
                // bytes are dropped, while run.encoded_size still tells how large they were.
                if (!fit.outcome.fits) {
                    prepared.encoded.clear();
                    prepared.failure =
                        std::make_exception_ptr(SizeLimitError(size_limit_failure(fit.outcome)));
                }
            } catch (...) {
                prepared.encode_failure = std::current_exception();
            }
            if (!seams.keep_images && source != transformed) source.reset();
        }
    } catch (...) {
        prepared.failure = std::current_exception();
    }
    // Done after the handlers, so a run that failed later on still hands back the images it got as
    // far as making.
    if (seams.keep_images) {
        run.source = std::move(source);
        run.transformed = std::move(transformed);
    }
    return run;
}

PreparedConversion prepare_conversion(const fs::path& path, const ConversionSettings& settings,
                                      const AdmitFile& admit,
                                      std::optional<std::uintmax_t> known_size) {
    PipelineSeams seams;
    seams.source_size = known_size;
    return run_pipeline(path, settings, seams, admit).prepared;
}

// ---------------------------------------------------------------- saving

fs::path partial_path_for(const fs::path& output_path) {
    // For example, out/photo.webp gives out/photo.partial.webp. Staying in the same folder keeps
    // both names on one file system, where a rename can replace the output in one step, and the
    // fixed name lets the next save find a leftover.
    const std::string name = path_text(output_path.filename());
    return output_path.parent_path() /
           path_from_utf8(name_stem(name) + ".partial" + name_suffix(name));
}

fs::path safe_save_bytes(const fs::path& output_path,
                         const std::function<std::vector<std::uint8_t>()>& produce) {
    const fs::path parent = output_path.parent_path();
    // A bare file name has an empty parent, meaning the current folder, and there is nothing to
    // create. Folders that already exist are no error.
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) throw_io_error(ec, parent);
    }
    const fs::path partial = partial_path_for(output_path);
    remove_if_present(partial);  // a leftover of an interrupted save
    std::vector<std::uint8_t> bytes;
    try {
        // Called only after the folders are made and the leftover is gone, so both have happened
        // even if it throws. A filesystem_error is translated on its way out; other exceptions
        // pass through unchanged.
        bytes = produce();
    } catch (const fs::filesystem_error& e) {
        throw io_error_from(e);
    }
    AtomicWriteOptions how;
    how.temporary = partial;
    how.check = [](const fs::path& written) {
        std::error_code ec;
        const bool regular = fs::is_regular_file(written, ec);
        const auto size = regular ? fs::file_size(written, ec) : 0;
        // The error code must be tested as well as the size: on failure fs::file_size returns the
        // largest possible value, which would pass for a file with content.
        if (!regular || ec || size == 0)
            throw IoError("Saved file is missing or empty: " + path_text(written));
    };
    write_file_atomically(output_path, bytes, how);
    return output_path;
}

// ---------------------------------------------------------------- one file

void record_output_facts(ConversionResult& result, const ConversionPlan& plan) {
    result.output_format = plan.output_format;
    result.output_resolution = plan.target_size;
    result.applied_quality = plan.applied_quality;
    result.lossless = plan.lossless;
}

void finish_conversion(PreparedConversion& prepared,
                       const std::function<fs::path(const ConversionPlan&)>& choose_output) {
    // The failure comes first because a file that failed early may have no plan, and value() would
    // then throw an unrelated error in its place.
    if (prepared.failure) std::rethrow_exception(prepared.failure);
    const ConversionPlan& plan = prepared.plan.value();
    const fs::path output_path = choose_output(plan);
    safe_save_bytes(output_path, [&]() -> std::vector<std::uint8_t> {
        if (prepared.encode_failure) std::rethrow_exception(prepared.encode_failure);
        // The bytes are moved out, so a prepared file can be written only once; a second call
        // would find nothing to save.
        return std::move(prepared.encoded);
    });
    // Reached only when the save went through. The size reported is read back from the file on
    // disk, and an error in reading it is thrown although the output is already in place.
    record_output_facts(prepared.result, plan);
    prepared.result.mark_success(output_path,
                                 static_cast<std::int64_t>(file_size_or_throw(output_path)));
}

bool output_would_grow(std::uint64_t output_bytes, std::uint64_t source_bytes) {
    // Strictly larger: an output of 1000 bytes from a source of 1000 is still written, one of 1001
    // is not.
    return output_bytes > source_bytes;
}

std::string larger_output_reason(std::uint64_t output_bytes, std::uint64_t source_bytes) {
    // Sizes of 1200 and 1000 give "(1200 > 1000 bytes)", the output first.
    return "Output would be larger than the source (" + std::to_string(output_bytes) + " > " +
           std::to_string(source_bytes) + " bytes)";
}

ConversionResult convert_file(const fs::path& input_path, const fs::path& output_path,
                              const ConversionSettings& settings) {
    std::error_code ec;
    // A folder, a missing path and a path whose status cannot be read all end here as NotFound,
    // since the error code is not looked at.
    if (!fs::is_regular_file(input_path, ec)) {
        ConversionResult result;
        result.input_path = input_path;
        result.mark_failure("Input file not found: " + path_text(input_path),
                            FailureKind::NotFound);
        return result;
    }
    // A size that cannot be read here is no file outcome: it reaches the caller.
    const auto input_size = file_size_or_throw(input_path);

    // The empty admit means no memory budget is asked, and passing the size saves reading it
    // again.
    PreparedConversion prepared = prepare_conversion(input_path, settings, {}, input_size);
    ConversionResult& result = prepared.result;
    // `convert` shows what the file was to become even when the save fails.
    if (!prepared.failure) record_output_facts(result, *prepared.plan);
    try {
        // Failures stored during preparation surface here too, as finish_conversion rethrows them.
        // Only the kinds caught below become a failed result; an exception that matches none of
        // them goes on to the caller.
        finish_conversion(prepared, [&](const ConversionPlan&) { return output_path; });
    } catch (const ImageLoadError& e) {
        result.mark_failure(e);
    } catch (const fs::filesystem_error& e) {
        result.mark_failure(io_error_from(e));
    } catch (const IoError& e) {
        result.mark_failure(e);
    } catch (const InvalidValueError& e) {
        result.mark_failure(e);
    }
    return result;
}

}  // namespace tarnwick
