// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/json_output.h"

#include <string>

#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

// Builds the JSON values that the command line prints and turns them into text. The type is
// ordered_json, so keys appear in the order of the assignments here, and moving a line changes the
// output. The to_json overload for worker events nests a conversion result by calling the overload
// for it. Optional members keep their key and hold null when empty, so a reader meets the same
// top-level keys for each kind of record.
template <class E>
nlohmann::ordered_json value_or_null(const std::optional<E>& member) {
    if (!member) return nullptr;
    return std::string(to_value(*member));
}

nlohmann::ordered_json size_or_null(const std::optional<PixelSize>& size) {
    if (!size) return nullptr;
    // A size of 1920 by 1080 becomes [1920,1080], width first.
    return nlohmann::ordered_json::array({size->width, size->height});
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    if (!value) return nullptr;
    return *value;
}

}  // namespace

nlohmann::ordered_json to_json(const ConversionResult& result) {
    nlohmann::ordered_json j;
    j["input_path"] = path_text(result.input_path);
    // Wrapping the text makes both arms of the ?: JSON, so nullptr becomes a JSON null; beside a
    // plain std::string it could be taken as a character pointer.
    j["output_path"] =
        result.output_path ? nlohmann::ordered_json(path_text(*result.output_path)) : nullptr;
    j["original_format"] = value_or_null(result.original_format);
    j["output_format"] = value_or_null(result.output_format);
    j["original_resolution"] = size_or_null(result.original_resolution);
    j["output_resolution"] = size_or_null(result.output_resolution);
    j["original_size"] = result.original_size;
    j["output_size"] = result.output_size;
    j["applied_quality"] = or_null(result.applied_quality);
    j["lossless"] = result.lossless;
    // The key differs from the member measured_score; scripts depend on the key, so renaming the
    // member must not change it.
    j["quality_score"] = or_null(result.measured_score);
    if (result.palette) {
        // A braced list whose entries are all pairs starting with a string becomes a JSON object.
        // The key is spelled "colors" although the member is colours.
        j["palette"] = {{"colors", result.palette->colours},
                        {"score", result.palette->score},
                        {"kept", result.palette->kept},
                        {"larger", result.palette->larger}};
    } else {
        j["palette"] = nullptr;
    }
    if (const auto& limit = result.size_limit) {
        // The outer list becomes an object by the same rule, while the inner pair under
        // "resolution" starts with a number and so becomes an array.
        j["size_limit"] = {{"limit", limit->limit},
                           {"fits", limit->fits},
                           {"quality", limit->quality},
                           {"resolution", {limit->resolution.width, limit->resolution.height}},
                           {"bytes", limit->bytes},
                           {"encodes", limit->encodes}};
    } else {
        j["size_limit"] = nullptr;
    }
    j["reduction_rate"] = or_null(result.reduction_rate);
    j["status"] = std::string(status_code(result.status));
    j["status_text"] = std::string(to_value(result.status));
    j["error_message"] = result.error_message;
    // failure_kind is not optional; its None value is mapped to null here, so a reader can test
    // for null instead of knowing a text for "no failure".
    j["reason"] = result.failure_kind == FailureKind::None
                      ? nlohmann::ordered_json(nullptr)
                      : nlohmann::ordered_json(std::string(to_value(result.failure_kind)));
    return j;
}

nlohmann::ordered_json to_json(const LoadedImageInfo& info) {
    nlohmann::ordered_json j;
    j["path"] = path_text(info.path);
    j["format"] = info.format;
    j["width"] = info.width;
    j["height"] = info.height;
    j["mode"] = info.mode;
    j["has_transparency"] = info.has_transparency;
    j["file_size"] = info.file_size;
    return j;
}

nlohmann::ordered_json to_json(const WorkerEvent& event) {
    nlohmann::ordered_json j;
    j["kind"] = std::string(to_value(event.kind));
    j["index"] = event.index;
    j["total"] = event.total;
    j["path"] = event.path ? nlohmann::ordered_json(path_text(*event.path)) : nullptr;
    // No wrapping is needed here, since to_json already returns a JSON value that nullptr can
    // convert to.
    j["result"] = event.result ? to_json(*event.result) : nullptr;
    j["success"] = event.success;
    j["failure"] = event.failure;
    j["skipped"] = event.skipped;
    j["percent"] = event.percent;
    j["elapsed"] = event.elapsed;
    j["cancelled"] = event.cancelled;
    return j;
}

nlohmann::ordered_json error_json(const std::filesystem::path& path, const std::exception& error) {
    nlohmann::ordered_json j;
    j["path"] = path_text(path);
    // The code is for scripts to branch on; the message is the exception's free text.
    j["error"] = error_kind_code(error);
    j["message"] = error.what();
    return j;
}

std::string to_json_line(const nlohmann::ordered_json& value) {
    // An indent of -1 puts everything on one line, and line breaks inside strings are escaped, so
    // one value is one line. The false keeps non-ASCII text unescaped. With the default error
    // handler, dump would throw on invalid UTF-8, and that record would not be printed.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarnwick
