#include "core/platform/number_text.h"

#include <charconv>
#include <system_error>

namespace tarnwick {

std::string fixed_text(double value, int decimals) {
    // Wide enough for the largest double written out in full.
    char buffer[400];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc()) return "?";
    return std::string(buffer, end);
}

}  // namespace tarnwick
