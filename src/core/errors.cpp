/*
 * Finds an exception's reported name by probing its dynamic type; the kinds derived from IoError
 * are tested before it, because they would match it too.
 */
#include "core/errors.h"

namespace tarnwick {

const char* error_kind_name(const std::exception& error) noexcept {
    // Most specific kinds first.
    if (dynamic_cast<const NotFoundError*>(&error)) return "NotFoundError";
    if (dynamic_cast<const UnidentifiedImageError*>(&error)) return "UnidentifiedImageError";
    if (dynamic_cast<const IoError*>(&error)) return "IoError";
    if (dynamic_cast<const ValueError*>(&error)) return "ValueError";
    if (dynamic_cast<const ImageLoadError*>(&error)) return "ImageLoadError";
    return "Error";
}

}  // namespace tarnwick
