// SPDX-License-Identifier: GPL-3.0-or-later
// JSON forms of the records that the command line prints. Pure; any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/batch/worker.h"
#include "core/vocabulary/models.h"

namespace tarnwick {

// Field names of the record; formats as value texts, the status as its
// stable code ("done") followed by the window's word for it ("status_text":
// "완료"), resolutions as [w, h], absent fields as null, paths as UTF-8
// native text.
nlohmann::ordered_json to_json(const ConversionResult& result);
nlohmann::ordered_json to_json(const LoadedImageInfo& info);
// A worker event: its fields, kind as value text, result as above (or null).
nlohmann::ordered_json to_json(const WorkerEvent& event);

// A failure about one path: {"path", "error" (the error kind's class name), "message"}.
nlohmann::ordered_json error_json(const std::filesystem::path& path, const std::exception& error);

// One line of output: compact, Korean kept as UTF-8; bytes that are not UTF-8
// (a path from a foreign file system) become U+FFFD instead of failing.
std::string to_json_line(const nlohmann::ordered_json& value);

}  // namespace tarnwick
