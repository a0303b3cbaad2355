// SPDX-License-Identifier: GPL-3.0-or-later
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

std::string kilobytes_text(std::uint64_t bytes) {
    return fixed_text(static_cast<double>(bytes) / 1024.0, 1) + " KB";
}

}  // namespace tarnwick
