// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers as the program writes them into logs, tables and the console:
// fixed-point, correctly rounded (a tie in the binary value goes to the even
// digit) and with a full stop, whatever the process locale. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// `value` with exactly `decimals` digits after the point ("12.346" for
// 12.3456 and 3); "nan" or "inf" for values that are no number.
std::string fixed_text(double value, int decimals);

// A byte count in KB (1024 bytes) with one decimal: "487.0 KB".
std::string kilobytes_text(std::uint64_t bytes);

}  // namespace tarnwick
