// JSON forms of the records that the command line prints.
#pragma once

#include <nlohmann/json.hpp>

#include "models.h"

namespace tarnwick {

// Field names of the record; status and formats as value texts, resolutions
// as [w, h], absent fields as null, paths as UTF-8 native text.
nlohmann::ordered_json to_json(const ConversionResult& result);
nlohmann::ordered_json to_json(const LoadedImageInfo& info);

}  // namespace tarnwick
