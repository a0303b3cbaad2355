// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform/unicode.h"

#include <algorithm>
#include <iterator>

namespace tarnwick {

namespace {
#include "core/platform/unicode_tables.inc"
}  // namespace

// Converts between UTF-8 and code points, and builds folding, trimming and character tests on
// that. The folding functions and the space and digit tests work on code points, while
// trim_unicode decodes, trims and encodes again. Characters outside ASCII are looked up by binary
// search in the included tables, which must therefore stay sorted in ascending order.
std::u32string utf8_to_u32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char b0 = byte(i);
        char32_t cp = 0;
        std::size_t length = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            cp = b0, length = 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F, length = 2, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F, length = 3, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07, length = 4, min = 0x10000;
        }
        // A stray continuation byte or a lead byte from 0xF8 up leaves length at 0; the second
        // test keeps the loop from reading past the end.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        // Rejects overlong forms, surrogates and values past the Unicode range: C0 80 decodes to
        // 0, below the two-byte minimum 0x80, and ED A0 80 to 0xD800.
        if (valid && length > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out.push_back(U'\uFFFD');
            // Skips one byte only, so a valid character right after a broken one is still found; a
            // cut-off E2 82 gives two U+FFFD.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

// Picks the shortest form by value: U+20AC takes three bytes, E2 82 AC. Values are not checked, so
// callers pass valid code points.
std::string u32_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    // Re-encoding what was decoded gives the input back exactly when it was valid.
    const auto decoded = utf8_to_u32(text);
    if (std::find(decoded.begin(), decoded.end(), U'\uFFFD') == decoded.end()) return true;
    // A U+FFFD may have been in the input itself: EF BF BD comes back unchanged, while a bad byte
    // FF comes back as those three bytes and differs.
    return u32_to_utf8(decoded) == text;
}

std::u32string case_fold(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp >= 'A' && cp <= 'Z') {
            out.push_back(cp + 32);
            continue;
        }
        if (cp < 0x80) {
            out.push_back(cp);
            continue;
        }
        const auto* end = std::end(kCaseFold);
        const auto* it =
            std::lower_bound(std::begin(kCaseFold), end, cp,
                             [](const CaseFoldEntry& e, char32_t c) { return e.code < c; });
        if (it != end && it->code == cp) {
            // One code point may fold to several, so the result can be longer than the input.
            out.append(it->to, it->length);
        } else {
            out.push_back(cp);
        }
    }
    return out;
}

std::u32string simple_case_fold(std::u32string_view text) {
    // Folding in a copy works because each code point is replaced by exactly one.
    std::u32string out(text);
    for (char32_t& cp : out) {
        if (cp >= 'A' && cp <= 'Z') {
            cp += 32;
            continue;
        }
        if (cp < 0x80) continue;
        const auto* end = std::end(kSimpleCaseFold);
        const auto* it =
            std::lower_bound(std::begin(kSimpleCaseFold), end, cp,
                             [](const SimpleFoldEntry& e, char32_t c) { return e.code < c; });
        if (it != end && it->code == cp) cp = it->to;
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    return std::binary_search(std::begin(kSpaces), std::end(kSpaces), c);
}

std::optional<int> decimal_digit_value(char32_t c) {
    const auto* end = std::end(kDigitZeros);
    const auto* it = std::upper_bound(std::begin(kDigitZeros), end, c);
    // Below the first zero there is no entry before `it` to read.
    if (it == std::begin(kDigitZeros)) return std::nullopt;
    const char32_t zero = *(it - 1);
    // `zero` is at most c, so the unsigned difference cannot wrap. With a zero at U+0660, U+0665
    // gives 5 and U+066A, ten away, gives nothing.
    if (c - zero < 10) return static_cast<int>(c - zero);
    return std::nullopt;
}

// Works on code points because a space may take several bytes. Text of white space alone gives an
// empty string, and invalid bytes come back as U+FFFD.
std::string trim_unicode(std::string_view text) {
    std::u32string chars = utf8_to_u32(text);
    std::size_t begin = 0, end = chars.size();
    while (begin < end && is_unicode_space(chars[begin])) ++begin;
    while (end > begin && is_unicode_space(chars[end - 1])) --end;
    return u32_to_utf8(std::u32string_view(chars).substr(begin, end - begin));
}

}  // namespace tarnwick
