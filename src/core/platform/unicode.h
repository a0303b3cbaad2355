// SPDX-License-Identifier: GPL-3.0-or-later
// The few Unicode rules Tarnwick needs without a Unicode library: UTF-8
// decoding and encoding, full case folding, white space and decimal digits of
// every script. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Decodes UTF-8; invalid sequences become U+FFFD.
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);
bool is_valid_utf8(std::string_view text);

// Full case folding (CaseFolding.txt, statuses C and F): "ß" gives "ss".
std::u32string case_fold(std::u32string_view text);

// Simple case folding (statuses C and S): one code point for one, so "ß" and
// "ss" stay apart. The rule for comparing file names without case.
std::u32string simple_case_fold(std::u32string_view text);

// White space as Unicode counts it (the ideographic space included).
bool is_unicode_space(char32_t c);
// The digit value 0-9 of a decimal digit of any script; nothing otherwise.
std::optional<int> decimal_digit_value(char32_t c);

// Removes Unicode white space from both ends.
std::string trim_unicode(std::string_view text);

}  // namespace tarnwick
