#include "core/vocabulary/errors.h"

namespace tarnwick {

const char* error_kind_code(const std::exception& error) noexcept {
    // Most specific kinds first.
    if (dynamic_cast<const NotFoundError*>(&error)) return "not_found";
    if (dynamic_cast<const UnidentifiedImageError*>(&error)) return "unidentified_image";
    if (dynamic_cast<const IoError*>(&error)) return "io";
    if (dynamic_cast<const InvalidValueError*>(&error)) return "invalid_value";
    if (dynamic_cast<const ImageLoadError*>(&error)) return "image_load";
    return "error";
}

}  // namespace tarnwick
